// The Windows.Storage and Windows.Foundation interfaces the "WinRT" byte IO calls, declared here because the
// MinGW headers have none of them. Each keeps the binary slot order of the published interface (IUnknown,
// IInspectable, then its own methods in their published order); slots the io never calls are placeholders.
//
// Threads: plain COM interfaces; the objects behind them say where they may be called.
// Ownership: COM reference counting; an interface received through an out parameter carries one reference.
// Windows build only.
#pragma once

#include <windows.h>

#include <inspectable.h>
#include <objidl.h>

#include "core/com_slots.h"

namespace zel::storage {

using com::Skip;

constexpr GUID kStorageFileIid = {0xFA3F6186, 0x4214, 0x428C, {0xA6, 0x4C, 0x14, 0xC9, 0xAC, 0x73, 0x15, 0xEA}};
constexpr GUID kStorageFileStaticsIid = {
    0x5984C710, 0xDAF2, 0x43C8, {0x8B, 0xB4, 0xA4, 0xD3, 0xEA, 0xCF, 0xD0, 0x3F}};
constexpr GUID kStorageItemIid = {0x4207A996, 0xCA2F, 0x42F7, {0xBD, 0xE8, 0x8B, 0x10, 0x45, 0x7A, 0x7F, 0x30}};
constexpr GUID kAsyncInfoIid = {0x00000036, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

constexpr char16_t kStorageFileClass[] = u"Windows.Storage.StorageFile";

// Windows.Foundation.AsyncStatus and Windows.Storage.FileAccessMode.
enum AsyncStatus : int32_t { Started = 0, Completed = 1, Canceled = 2, Error = 3 };
enum FileAccessMode : int32_t { FileAccessMode_Read = 0, FileAccessMode_ReadWrite = 1 };

// Windows.Foundation.IAsyncInfo: Id, Status, ErrorCode, Cancel, Close.
struct IAsyncInfo : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Id(UINT32* id) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Status(AsyncStatus* status) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ErrorCode(HRESULT* code) = 0;
  virtual HRESULT STDMETHODCALLTYPE Cancel() = 0;
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
};

// Windows.Foundation.IAsyncOperation<T> for an interface T: Completed (put, get), GetResults. Every
// instantiation has this layout; the io only reads the result.
struct IAsyncOperation : Skip<IInspectable, 2> {
  virtual HRESULT STDMETHODCALLTYPE GetResults(IUnknown** result) = 0;
};

// Windows.Storage.IStorageItem: RenameAsync (2), DeleteAsync (2), GetBasicPropertiesAsync, Name, Path,
// Attributes, DateCreated, IsOfType.
struct IStorageItem : Skip<IInspectable, 6> {
  virtual HRESULT STDMETHODCALLTYPE get_Path(HSTRING* path) = 0;
};

// Windows.Storage.IStorageFile: FileType, ContentType, OpenAsync, then the transacted-write, copy, move and
// replace operations.
struct IStorageFile : Skip<IInspectable, 2> {
  virtual HRESULT STDMETHODCALLTYPE OpenAsync(FileAccessMode mode, IAsyncOperation** operation) = 0;
};

// Windows.Storage.IStorageFileStatics: GetFileFromApplicationUriAsync, GetFileFromPathAsync, then the
// streamed-file factories.
struct IStorageFileStatics : Skip<IInspectable, 1> {
  virtual HRESULT STDMETHODCALLTYPE GetFileFromPathAsync(HSTRING path, IAsyncOperation** operation) = 0;
};

}  // namespace zel::storage
