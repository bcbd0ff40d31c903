// A scripted byte IO for tests: serves a fixed byte string for the schemes it is given and counts the
// live instances, so tests can see which candidates the registry created and deleted.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>

#include "zel/media_io.h"

namespace zel::test {

class FakeMediaIO : public abi::MediaIO {
 public:
  FakeMediaIO(const char* name, std::set<std::string> protocols, std::atomic<int>* live = nullptr)
      : name_(name), protocols_(std::move(protocols)), live_(live) {
    if (live_) ++*live_;
  }
  ~FakeMediaIO() override {
    if (live_) --*live_;
  }
  const char* name() const override { return name_; }
  std::set<std::string> protocols() const override { return protocols_; }
  bool isSeekable() const override { return true; }
  int64_t read(uint8_t* data, int64_t maxSize) override {
    const int64_t n = std::min<int64_t>(maxSize, static_cast<int64_t>(content.size()) - position_);
    if (n <= 0) return 0;
    std::memcpy(data, content.data() + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
  }
  bool seek(int64_t offset, int) override {
    position_ = offset;
    return true;
  }
  int64_t position() const override { return position_; }
  int64_t size() const override { return static_cast<int64_t>(content.size()); }
  bool abort() override {
    ++aborts;
    return true;
  }
  bool setTimeout(int64_t ms, std::function<bool(int64_t)>) override {
    timeoutMs = ms;
    return true;
  }

  std::string content;
  bool openResult = true;
  int urlChanges = 0;
  int aborts = 0;
  int64_t timeoutMs = -1;
  std::string lastPropertyKey, lastPropertyValue;
  std::function<void()> onOpen;  // runs inside every open

 protected:
  bool onUrlChanged() override {
    ++urlChanges;
    if (!url().empty() && onOpen) onOpen();
    return url().empty() || openResult;
  }
  void onPropertyChanged(const std::string& key, const std::string& value) override {
    lastPropertyKey = key;
    lastPropertyValue = value;
  }

 private:
  const char* name_;
  std::set<std::string> protocols_;
  std::atomic<int>* live_;
  int64_t position_ = 0;
};

inline std::atomic<int>& liveA() {
  static std::atomic<int> n{0};
  return n;
}
inline std::atomic<int>& liveB() {
  static std::atomic<int> n{0};
  return n;
}
inline std::atomic<int>& liveDefault() {
  static std::atomic<int> n{0};
  return n;
}
// The URL the disk cache stand-in was last asked about.
inline std::string& lastDiskCacheUrl() {
  static std::string url;
  return url;
}

class FakeDiskCacheIO : public FakeMediaIO {
 public:
  FakeDiskCacheIO() : FakeMediaIO("TestDiskCache", {"diskcache"}) {}

 protected:
  bool isUrlSupported(const std::string& url) const override {
    lastDiskCacheUrl() = url;
    return FakeMediaIO::isUrlSupported(url);
  }
};

// The scripted byte IOs of the io test program: "FFmpeg" stands in for the default back-end (it opens
// every URL), "TestA" and "TestB" take the schemes a and b/bb, "TestDiskCache" (registered as "DiskCache")
// the scheme diskcache.
inline void registerFakeMediaIOs() {
  static const bool once = [] {
    abi::MediaIO::registered();  // the built-in back-ends first, as at library load
    abi::MediaIO::registerOnce("FFmpeg", [] { return new FakeMediaIO("FFmpeg", {"file"}, &liveDefault()); });
    abi::MediaIO::registerOnce("TestA", [] { return new FakeMediaIO("TestA", {"a"}, &liveA()); });
    abi::MediaIO::registerOnce("TestB", [] { return new FakeMediaIO("TestB", {"b", "bb"}, &liveB()); });
    // Takes the place of the built-in disk cache, which would otherwise answer "diskcache" first.
    abi::MediaIO::registerOnce("DiskCache", [] { return new FakeDiskCacheIO; });
    return true;
  }();
  (void)once;
}

}  // namespace zel::test
