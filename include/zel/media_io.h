// MediaIO: a byte stream named by a URL (readable, optionally writable and seekable). Demuxers read media
// through it, muxers and frame savers write through it; applications may implement their own subclass.
//
// Back-ends are chosen by name (create) or by the URL's scheme (createForProtocol). The built-in ones are
// "Mem" (a block of the application's memory, URL "mem:" address and size separated by white space),
// "Stream" (bytes appended by the application), "DiskCache", "WinRT" and "FFmpeg".
//
// Results: read returns the bytes read, 0 at the end, negative on failure; seek whence 0, 1, 2 = from the
// start, the current position, the end (any other whence fails); a negative size marks a live source.
// An io whose URL did not open is closed: it reads nothing and its size is 0.
//
// Threads: one thread at a time uses an instance, except abort(), which any thread may call to interrupt
// a blocking read, and setUrl and isOpen: an io that its owner and a reader share may be opened or closed by
// either, setUrl calls run one at a time (a back-end's onUrlChanged is never entered twice at once).
// setUrl and setAccessMode are not synchronised with reads. The registry takes no lock:
// it is filled at load and under the one-time initialisation of registered().
// Ownership: the caller owns (deletes) what create, createForProtocol and createForUrl return; the
// registry owns the factories, and registered() lives as long as the library.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "zel/export.h"
#include "zel/property.h"

namespace zel::abi {

class ZEL_API MediaIO : public Property {
 public:
  enum class AccessMode : uint8_t { Read = 0, Write = 1 };
  using Factory = std::function<MediaIO*()>;

  // A new name is appended to the name list (true); an existing name gets its factory replaced (false).
  // Either way the factory stays: the built-in back-ends never replace one registered under their name.
  static bool registerOnce(const char* name, Factory&& factory);
  // Names in registration order; the built-in back-ends are registered before the first answer.
  static const std::vector<std::string>& registered();
  // A null name means "FFmpeg"; the whole text is the name. Unknown names give null. The caller owns the
  // result.
  static MediaIO* create(const char* name = nullptr);
  // The first registered back-end that accepts the URL's scheme, else "FFmpeg". Declined candidates are
  // deleted.
  static MediaIO* createForProtocol(const std::string& url);
  // createForProtocol, then the access mode and setUrl; null when the URL does not open.
  static MediaIO* createForUrl(const std::string& url, AccessMode mode = AccessMode::Read);

  ~MediaIO() override;

  virtual const char* name() const = 0;
  // URL schemes the back-end accepts, without ':'.
  virtual std::set<std::string> protocols() const = 0;
  virtual bool isSeekable() const = 0;
  virtual bool isWritable() const { return false; }
  virtual int64_t read(uint8_t* data, int64_t maxSize) = 0;
  virtual int64_t write(const uint8_t* data, int64_t size);
  virtual bool seek(int64_t offset, int whence) = 0;
  virtual int64_t position() const = 0;
  virtual int64_t size() const = 0;
  // Interrupts a blocking read; any thread. The base supports nothing.
  virtual bool abort();
  // Read time-out in ms and the callback asked when it expires (true = give up with an error). The
  // callback runs on the thread blocked in read, inside that read, with no lock of the io held: it may
  // call position, size, setTimeout, abort and write of the same io, but not read. A callback replaced
  // while it runs finishes that call.
  virtual bool setTimeout(int64_t ms, std::function<bool(int64_t elapsedMs)> callback);

  const std::string& url() const;
  bool isOpen() const;
  int64_t bufferSize() const;
  void setBufferSize(int64_t n);
  AccessMode accessMode() const;
  bool setAccessMode(AccessMode mode);
  // Opens a non-empty URL, closes on an empty one; the same URL again does nothing. Closing an io that
  // was written to returns false when the back-end could not store every byte it took.
  bool setUrl(const std::string& url);
  bool supportsRandomAcess() const;  // isSeekable()

 protected:
  MediaIO();
  // True when the URL's scheme (text before the first ':') is one of protocols().
  virtual bool isUrlSupported(const std::string& url) const;
  // Opens url(), or closes when it is empty.
  virtual bool onUrlChanged();

 private:
  class Private;
  std::unique_ptr<Private> d_;
};

}  // namespace zel::abi
