// The check texts the "WinRT" byte IO logs a failed Windows call with: the call's text, a fixed line number
// and the operation, in the form "%s ERROR@%d %s: (%#X) %s". Applications match on them, so they stay as
// they are whatever the code around them becomes.
#pragma once

#include "core/log.h"

namespace zel::winrt_io {

inline constexpr FailureSite kRead{"stream_->Read(data, (ULONG)maxSize, &bytesRead)", 69, "read"};
inline constexpr FailureSite kWrite{"stream_->Write(data, (ULONG)maxSize, &bytesWritten)", 80, "write"};
inline constexpr FailureSite kSeek{"stream_->Seek(in, from, &out)", 93, "seek"};
inline constexpr FailureSite kStat{"stream_->Stat(&st, STATFLAG_DEFAULT)", 103, "size"};
inline constexpr FailureSite kItemAsFile{"item.As(&ifile)", 128, "onUrlChanged"};
inline constexpr FailureSite kAsyncInfo{"(hr = asyncOp.As(&asyncInfo))", 142, "_await_impl"};
inline constexpr FailureSite kErrorCode{"(hr = asyncInfo->get_ErrorCode(&ec))", 149, "_await_impl"};
inline constexpr FailureSite kCloseInfo{"(hr = asyncInfo->Close())", 150, "_await_impl"};
inline constexpr FailureSite kAwait{"(hr = _await_impl(asyncOp))", 168, "yield_await"};
inline constexpr FailureSite kFactory{
    "RoGetActivationFactory(HString::MakeReference(RuntimeClass_Windows_Storage_StorageFile).Get(), "
    "__uuidof(**(&fileFactory)), IID_PPV_ARGS_Helper(&fileFactory))",
    180, "openFromPath"};
inline constexpr FailureSite kFromPath{"fileFactory->GetFileFromPathAsync(p.Get(), &op)", 182, "openFromPath"};
inline constexpr FailureSite kAwaitFile{"yield_await(op, file.GetAddressOf())", 184, "openFromPath"};
inline constexpr FailureSite kFileAsItem{"file.As(&item_)", 190, "open"};
inline constexpr FailureSite kItemPath{"item_->get_Path(path.GetAddressOf())", 192, "open"};
inline constexpr FailureSite kOpenAsync{
    "file->OpenAsync(accessMode() == AccessMode::Read ? FileAccessMode_Read : FileAccessMode_ReadWrite, &op)", 196,
    "open"};
inline constexpr FailureSite kAwaitStream{"yield_await(op, ras.GetAddressOf())", 198, "open"};
inline constexpr FailureSite kStreamOverRas{
    "CreateStreamOverRandomAccessStream(reinterpret_cast<IUnknown*>(ras.Get()), __uuidof(**(&stream_)), "
    "IID_PPV_ARGS_Helper(&stream_))",
    200, "open"};

}  // namespace zel::winrt_io
