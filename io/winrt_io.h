// WinRTIO ("WinRT", URL "winrt:"): reads and writes a file of the Windows storage API, for applications that
// hold only brokered storage items (file pickers, app containers). The text after "winrt:" is
//   "IStorageFile@" + decimal address  an IStorageFile* of the application,
//   "IStorageItem@" + decimal address  an IStorageItem* that must also be an IStorageFile,
//   anything else                      a UTF-8 path, opened with StorageFile.GetFileFromPathAsync.
// The file is opened as a random-access stream and wrapped into an IStream, through which every byte goes.
// Failed Windows calls are logged with their fixed check texts (winrt_io_sites.h) and fail the operation.
// Without the Windows Runtime (Linux) no URL opens.
//
// Safety: the address forms dereference a raw pointer, so, like "mem:", only the application's own URL may
// carry them; URLs from media, playlists or options must never reach this back-end. An address of 0 or
// below never opens.
//
// Threads: one thread at a time, which has joined COM itself (this io does not initialise COM); the
// asynchronous storage operations are awaited on that thread by polling.
// Ownership: the io adds its own reference to the application's object while it uses it, and holds the
// storage item and the stream until a close (setUrl("")), the next open or its destruction.
#pragma once

#include <cstdint>

#include "zel/media_io.h"

namespace zel {

class WinRTIO final : public abi::MediaIO {
 public:
  WinRTIO() = default;
  ~WinRTIO() override;
  WinRTIO(const WinRTIO&) = delete;
  WinRTIO& operator=(const WinRTIO&) = delete;

  const char* name() const override { return "WinRT"; }
  std::set<std::string> protocols() const override { return {"winrt"}; }
  bool isSeekable() const override { return stream_ != nullptr; }
  bool isWritable() const override { return stream_ != nullptr; }
  // Counts above 0x7FFFFFFF are cut to it (the stream takes 32-bit counts).
  int64_t read(uint8_t* data, int64_t maxSize) override;
  int64_t write(const uint8_t* data, int64_t size) override;
  bool seek(int64_t offset, int whence) override;
  int64_t position() const override { return position_; }
  int64_t size() const override;

 protected:
  bool onUrlChanged() override;

 private:
  void release();  // per-OS: gives back the item and the stream

  void* item_ = nullptr;    // IStorageItem*, one reference
  void* stream_ = nullptr;  // IStream*, one reference
  int64_t position_ = 0;
};

// The largest count handed to the stream in one call.
constexpr int64_t kWinRTMaxTransfer = 0x7FFFFFFF;

// The address of "IStorageFile@"/"IStorageItem@" forms: a signed decimal int64 (leading white space and a
// sign allowed, digits up to the first other character); false when there is no number, it is out of range
// or not above 0.
bool parseWinRTAddress(const std::string& text, int64_t* address);

}  // namespace zel
