// MediaIO base: URL and access-mode handling, and the registry of back-ends by name and by scheme.
#include "zel/media_io.h"

#include <atomic>
#include <iostream>
#include <mutex>

#include "core/format_string.h"
#include "core/platform/platform.h"
#include "core/url_text.h"
#include "io/builtin_media_io.h"
#include "zel/log.h"
#include "zel/registry.h"

namespace zel::abi {

namespace {

FactoryRegistry<MediaIO::Factory>& registry() {
  static auto& r = *new FactoryRegistry<MediaIO::Factory>();  // never destroyed: threads may outlive exit
  return r;
}

// Whole milliseconds, rounded down: 1999999 ns gives 1.
int64_t elapsedMs(int64_t startNs) { return (platform::monotonicNs() - startNs) / 1000000; }

}  // namespace

class MediaIO::Private {
 public:
  // One open or close at a time: an io shared by its owner and a reader is closed by either of them.
  std::mutex urlMutex;
  // Atomic because isOpen reads it without urlMutex. It is true only after a non-empty URL has
  // opened, and false while a change is under way.
  std::atomic<bool> open{false};
  AccessMode accessMode = AccessMode::Read;
  int64_t bufferSize = 32768;
  std::string url;
};

bool MediaIO::registerOnce(const char* name, Factory&& factory) {
  return registry().registerOnce(name, std::move(factory));
}

bool MediaIO::supportsRandomAcess() const { return isSeekable(); }

}  // namespace zel::abi

namespace zel {

// A name that is already registered keeps its factory, so a back-end registered earlier under a
// built-in name is not replaced.
void registerBuiltinMediaIO(const char* name, abi::MediaIO::Factory&& factory) {
  if (!abi::registry().find(name)) abi::registry().registerOnce(name, std::move(factory));
}

}  // namespace zel

namespace zel::abi {

const std::vector<std::string>& MediaIO::registered() {
  static std::once_flag once;
  // The built-ins are registered on first use, whichever thread comes first; others wait until the
  // list is complete. Code run in here must not call registered() again, as re-entering the same
  // call_once would deadlock.
  std::call_once(once, [] { zel::registerBuiltinMediaIOs(); });
  return registry().names();
}

MediaIO* MediaIO::create(const char* name) {
  // Called for its side effect: without it a lookup made before any listing would miss the
  // built-ins.
  registered();
  const Factory* factory = registry().find(name ? name : "FFmpeg");
  return factory && *factory ? (*factory)() : nullptr;
}

// Which schemes a back-end takes is asked of an instance, so each candidate is created, questioned
// and deleted if it declines. The first match in the order of registered() wins. When none
// matches, the default back-end is returned without asking it, so a result does not mean the
// scheme is supported. The caller owns the returned io.
MediaIO* MediaIO::createForProtocol(const std::string& url) {
  for (const auto& name : registered()) {
    MediaIO* io = create(name.c_str());
    if (!io) continue;
    if (io->isUrlSupported(url)) {
      std::clog << LogLevel::Debug << formatString("Trying MediaIO %s", name.c_str()) << std::endl;
      return io;
    }
    std::clog << LogLevel::Debug << formatString("url is not supported by MediaIO %s", name.c_str())
              << std::endl;
    delete io;
  }
  std::clog << LogLevel::Debug << "Try to use default MediaIO" << std::endl;
  return create("FFmpeg");
}

// The mode is set before the URL because setUrl does the opening. The io is deleted when that
// fails, so the caller never has to clean up. An empty URL equals the one a fresh io starts with,
// so setUrl succeeds at once and the io comes back unopened.
MediaIO* MediaIO::createForUrl(const std::string& url, AccessMode mode) {
  MediaIO* io = createForProtocol(url);
  if (!io) return nullptr;
  io->setAccessMode(mode);  // a back-end that refuses Write before it is open stays in Read
  if (io->setUrl(url)) return io;
  delete io;
  return nullptr;
}

MediaIO::MediaIO() : d_(std::make_unique<Private>()) {}
MediaIO::~MediaIO() = default;

// These defaults are for back-ends without the feature: no bytes written, and false for an abort
// or a timeout that is not supported.
int64_t MediaIO::write(const uint8_t*, int64_t) { return 0; }
bool MediaIO::abort() { return false; }
bool MediaIO::setTimeout(int64_t, std::function<bool(int64_t)>) { return false; }

const std::string& MediaIO::url() const { return d_->url; }
bool MediaIO::isOpen() const { return d_->open; }
int64_t MediaIO::bufferSize() const { return d_->bufferSize; }
void MediaIO::setBufferSize(int64_t n) { d_->bufferSize = n; }
MediaIO::AccessMode MediaIO::accessMode() const { return d_->accessMode; }

bool MediaIO::setAccessMode(AccessMode mode) {
  if (mode == d_->accessMode) return true;
  // Only a change to Write can be refused; going back to Read is accepted without asking the
  // back-end.
  if (mode == AccessMode::Write && !isWritable()) {
    std::clog << LogLevel::Warning << formatString("%p Can not set MediaIO::Write", static_cast<void*>(this))
              << std::endl;
    return false;
  }
  d_->accessMode = mode;
  return true;
}

bool MediaIO::setUrl(const std::string& url) {
  // Held through onUrlChanged as well, so a second open or close waits for the running one. For
  // the same reason a back-end must not call setUrl on itself from there: the mutex is not
  // recursive.
  std::lock_guard lock(d_->urlMutex);
  if (url == d_->url) return true;
  if (!url.empty())
    std::clog << LogLevel::Debug << formatString("%p open url: %s", static_cast<void*>(this), urlForLog(url).c_str())
              << std::endl;
  else
    std::clog << LogLevel::Debug
              << formatString("%p close url: %s", static_cast<void*>(this), urlForLog(d_->url).c_str()) << std::endl;
  // Stored before the hook runs, because back-ends read the new value through url(), as MemIO
  // does. The close message above needs the old URL and so has to come first.
  d_->url = url;
  d_->open = false;
  const int64_t t0 = platform::monotonicNs();
  if (!onUrlChanged()) {
    std::clog << LogLevel::Warning
              << formatString("%p url %s error. elapsed: %lldms", static_cast<void*>(this),
                              url.empty() ? "close" : "open", static_cast<long long>(elapsedMs(t0)))
              << std::endl;
    return false;
  }
  // An empty URL is a close: it succeeds, but open stays false.
  if (!url.empty()) {
    std::clog << LogLevel::Debug
              << formatString("%p url opened. elapsed: %lldms", static_cast<void*>(this),
                              static_cast<long long>(elapsedMs(t0)))
              << std::endl;
    d_->open = true;
  }
  return true;
}

// The scheme is the text before the first ':', compared exactly as written: "mem:0x1000 64" looks
// up "mem", while "MEM:" would not match it.
bool MediaIO::isUrlSupported(const std::string& url) const {
  const auto colon = url.find(':');
  if (colon == std::string::npos) return false;
  return protocols().count(url.substr(0, colon)) > 0;
}

// A back-end has to override this to open anything; the base reports each change of URL as failed.
bool MediaIO::onUrlChanged() { return false; }

}  // namespace zel::abi
