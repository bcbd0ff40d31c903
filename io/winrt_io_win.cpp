/*
 * Opens a Windows storage file from a path or an object address and moves bytes through an IStream
 * laid over it. A URL change first drops the old item and stream, then obtains an IStorageFile and
 * hands its reference to openFile, which fills item_ and stream_ only when the whole chain
 * succeeds. The asynchronous steps are waited for by polling on the calling thread. Read, write,
 * seek and size then work on stream_ alone, and a null stream_ means closed.
 */
#include <windows.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <utility>

#include "core/platform/platform.h"
#include "core/winrt_functions.h"
#include "io/winrt_io.h"
#include "io/winrt_io_sites.h"
#include "io/winrt_storage_functions.h"
#include "io/winrt_storage_interfaces.h"
#include "zel/log.h"

namespace zel {

namespace {

using abi::LogLevel;
using namespace storage;

// Logs a failed call with its check text; the result is whether hr succeeded.
bool check(HRESULT hr, const FailureSite& site) {
  // Success codes other than S_OK pass too, such as the S_FALSE a stream may return for a short
  // read.
  if (SUCCEEDED(hr)) return true;
  logSystemFailure(LogLevel::Warning, site, static_cast<uint32_t>(hr));
  return false;
}

template <typename T>
void releaseInto(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

IStream* streamOf(void* p) { return static_cast<IStream*>(p); }

// This is 0x800704C7, a failing code, so a canceled operation cannot be taken for a success.
constexpr HRESULT kCanceled = HRESULT_FROM_WIN32(ERROR_CANCELLED);

// Polls the operation on this thread until it leaves Started; its error code when it did not complete.
HRESULT awaitOperation(IAsyncOperation* operation) {
  IAsyncInfo* info = nullptr;
  HRESULT hr = operation->QueryInterface(kAsyncInfoIid, reinterpret_cast<void**>(&info));
  if (!check(hr, winrt_io::kAsyncInfo)) return hr;
  // Started is the initial value, so the loop must also test hr: if get_Status failed without
  // setting status, testing status alone would spin for ever.
  AsyncStatus status = Started;
  while (SUCCEEDED(hr = info->get_Status(&status)) && status == Started) platform::yieldThread();
  if (SUCCEEDED(hr) && status == Completed) {
    info->Release();
    return S_OK;
  }
  // A failed get_Status skips the error query and is returned itself. After Error or Canceled the
  // operation's own code is fetched, and if that fetch fails its hr is returned instead.
  HRESULT code = hr;
  if (SUCCEEDED(hr) && check(hr = info->get_ErrorCode(&code), winrt_io::kErrorCode)) {
    check(info->Close(), winrt_io::kCloseInfo);
    // A canceled operation may carry no error code; it still has no result.
    if (SUCCEEDED(code)) code = kCanceled;
  } else if (FAILED(hr)) {
    code = hr;
  }
  info->Release();
  return code;
}

// Waits for the operation, then takes its result (one reference); the operation is released.
HRESULT awaitResult(IAsyncOperation* operation, IUnknown** result) {
  // Takes over the caller's reference to the operation, which must not be null. Results are
  // fetched only after completion; on an earlier failure *result is left untouched, so callers
  // start it at null.
  HRESULT hr = awaitOperation(operation);
  if (check(hr, winrt_io::kAwait)) hr = operation->GetResults(result);
  operation->Release();
  return hr;
}

// A UTF-16 string of the Windows Runtime that the caller deletes.
HRESULT makeString(const std::string& utf8, HSTRING* out) {
  // The first call only counts UTF-16 units, without a terminator because the length is explicit:
  // "C:\é" is 5 bytes and gives 4 units. Empty text gives 0 and skips the second call.
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::u16string text(static_cast<size_t>(n), u'\0');
  if (n > 0)
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), reinterpret_cast<wchar_t*>(text.data()), n);
  return winrt::WindowsCreateString(text.c_str(), static_cast<uint32_t>(text.size()),
                                    reinterpret_cast<winrt::StringHandle*>(out));
}

}  // namespace

WinRTIO::~WinRTIO() { release(); }

// Both members end up null, so a second call, such as the destructor's after a close, does
// nothing.
void WinRTIO::release() {
  IUnknown* item = static_cast<IUnknown*>(item_);
  IStream* stream = streamOf(stream_);
  releaseInto(stream);
  releaseInto(item);
  item_ = stream_ = nullptr;
}

int64_t WinRTIO::read(uint8_t* data, int64_t maxSize) {
  if (!stream_) return 0;
  if (!data || maxSize <= 0) return 0;
  ULONG bytesRead = 0;
  // The cut comes before the cast: 0x100000000 would otherwise become a ULONG of 0, while here it
  // asks for 0x7FFFFFFF bytes.
  const ULONG count = static_cast<ULONG>(std::min(maxSize, kWinRTMaxTransfer));
  if (!check(streamOf(stream_)->Read(data, count, &bytesRead), winrt_io::kRead)) return -1;
  position_ += bytesRead;
  return bytesRead;
}

int64_t WinRTIO::write(const uint8_t* data, int64_t size) {
  if (!stream_) return 0;
  if (!data || size <= 0) return 0;
  ULONG bytesWritten = 0;
  const ULONG count = static_cast<ULONG>(std::min(size, kWinRTMaxTransfer));
  if (!check(streamOf(stream_)->Write(data, count, &bytesWritten), winrt_io::kWrite)) return -1;
  // Advances by what the stream took, which may be less than asked; the caller compares the
  // returned count.
  position_ += bytesWritten;
  return bytesWritten;
}

bool WinRTIO::seek(int64_t offset, int whence) {
  if (!stream_) return false;
  DWORD from = STREAM_SEEK_SET;
  if (whence == 1) from = STREAM_SEEK_CUR;
  else if (whence == 2) from = STREAM_SEEK_END;
  else if (whence != 0) return false;
  LARGE_INTEGER in;
  in.QuadPart = offset;
  ULARGE_INTEGER out{};
  if (!check(streamOf(stream_)->Seek(in, from, &out), winrt_io::kSeek)) return false;
  // The stream reports the resulting absolute offset, so seeks from the current position or the
  // end need no arithmetic here.
  position_ = static_cast<int64_t>(out.QuadPart);
  return true;
}

int64_t WinRTIO::size() const {
  if (!stream_) return 0;
  STATSTG st{};
  if (!check(streamOf(stream_)->Stat(&st, STATFLAG_DEFAULT), winrt_io::kStat)) return 0;
  // STATFLAG_DEFAULT makes Stat allocate the name, which the caller must free.
  if (st.pwcsName) CoTaskMemFree(st.pwcsName);
  return static_cast<int64_t>(st.cbSize.QuadPart);
}

namespace {

// Opens the file as the io's stream; the file reference passed in is released in every case.
bool openFile(IStorageFile* file, abi::MediaIO::AccessMode mode, void** itemOut, void** streamOut) {
  IStream* stream = nullptr;
  IStorageItem* item = nullptr;
  HSTRING path = nullptr;
  IUnknown* ras = nullptr;
  IAsyncOperation* op = nullptr;
  bool ok = check(file->QueryInterface(kStorageItemIid, reinterpret_cast<void**>(&item)), winrt_io::kFileAsItem) &&
            check(item->get_Path(&path), winrt_io::kItemPath);
  if (path) winrt::WindowsDeleteString(path);  // read only to prove the item is a file of the system
  ok = ok && check(file->OpenAsync(mode == abi::MediaIO::AccessMode::Read ? FileAccessMode_Read : FileAccessMode_ReadWrite, &op),
                   winrt_io::kOpenAsync);
  // awaitResult releases the operation, so op is nulled as it is handed over; otherwise the
  // clean-up below would release it twice.
  ok = ok && check(awaitResult(std::exchange(op, nullptr), &ras), winrt_io::kAwaitStream);
  ok = ok && check(winrtStorageFunctions().createStreamOverRandomAccessStream(ras, reinterpret_cast<void**>(&stream)),
                   winrt_io::kStreamOverRas);
  releaseInto(op);
  releaseInto(ras);
  file->Release();
  if (!ok) {
    releaseInto(stream);
    releaseInto(item);
    return false;
  }
  *itemOut = item;
  *streamOut = stream;
  return true;
}

IStorageFile* fileFromPath(const std::string& pathText) {
  winrt::StringHeader header{};
  winrt::StringHandle classId = nullptr;
  IStorageFileStatics* statics = nullptr;
  // The length excludes the terminator: 56 bytes / 2 - 1 = 27 units. The string reference lives in
  // header and is not deleted, so header must outlive the use of classId.
  HRESULT hr = winrt::WindowsCreateStringReference(kStorageFileClass, sizeof(kStorageFileClass) / 2 - 1, &header,
                                                   &classId);
  if (SUCCEEDED(hr))
    hr = winrtStorageFunctions().getActivationFactory(classId, &kStorageFileStaticsIid,
                                                      reinterpret_cast<void**>(&statics));
  if (!check(hr, winrt_io::kFactory)) return nullptr;
  HSTRING path = nullptr;
  IAsyncOperation* op = nullptr;
  hr = makeString(pathText, &path);
  if (SUCCEEDED(hr)) hr = statics->GetFileFromPathAsync(path, &op);
  if (path) winrt::WindowsDeleteString(path);
  statics->Release();
  if (!check(hr, winrt_io::kFromPath)) return nullptr;
  IUnknown* file = nullptr;
  if (!check(awaitResult(op, &file), winrt_io::kAwaitFile)) return nullptr;
  IStorageFile* storageFile = nullptr;
  // The result arrives as a plain IUnknown, so the file interface is queried and the first
  // reference given back. The caller owns the one returned.
  hr = file->QueryInterface(kStorageFileIid, reinterpret_cast<void**>(&storageFile));
  file->Release();
  return SUCCEEDED(hr) ? storageFile : nullptr;
}

}  // namespace

bool WinRTIO::onUrlChanged() {
  position_ = 0;
  release();  // a close gives the file back at once
  const std::string& u = url();
  if (u.empty()) return true;
  static constexpr char kScheme[] = "winrt:";
  if (u.compare(0, 6, kScheme) != 0) return false;
  const std::string rest = u.substr(6);
  static constexpr char kItemForm[] = "IStorageItem@";
  static constexpr char kFileForm[] = "IStorageFile@";
  const bool itemForm = rest.compare(0, 13, kItemForm) == 0;
  const bool fileForm = rest.compare(0, 13, kFileForm) == 0;
  IStorageFile* file = nullptr;
  // Both prefixes are 13 characters and case-sensitive: "winrt:IStorageFile@4096" leaves "4096",
  // hence address 4096. Other text is taken as a path.
  if (itemForm || fileForm) {
    int64_t address = 0;
    if (!parseWinRTAddress(rest.substr(13), &address)) {
      std::clog << LogLevel::Warning << "WinRT URL has no object address above 0: " << u << std::endl;
      return false;
    }
    IUnknown* object = reinterpret_cast<IUnknown*>(static_cast<intptr_t>(address));
    if (itemForm) {
      object->AddRef();
      const HRESULT hr = object->QueryInterface(kStorageFileIid, reinterpret_cast<void**>(&file));
      object->Release();
      if (!check(hr, winrt_io::kItemAsFile)) return false;
    } else {
      file = reinterpret_cast<IStorageFile*>(object);
      // openFile releases the file it is given, so this reference keeps the application's own
      // count unchanged. In the item form QueryInterface supplies that reference.
      file->AddRef();
    }
  } else {
    file = fileFromPath(rest);
    if (!file) return false;
  }
  return openFile(file, accessMode(), &item_, &stream_);
}

}  // namespace zel
