// Helpers of the disk cache tests: content made from its offsets (so any process can check any byte), a
// scripted source byte IO with faults, a cache directory and configuration of the test's own, and reading
// a whole io while checking every byte.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/config.h"
#include "io/disk_cache.h"
#include "support/scratch_directory.h"

namespace zel::test {

inline std::string utf8(const std::filesystem::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}
inline std::filesystem::path fromUtf8(const std::string& s) {
  return std::filesystem::path(std::u8string(s.begin(), s.end()));
}

// The byte of the test content at an offset.
inline uint8_t patternByte(int64_t offset) {
  const uint64_t x = static_cast<uint64_t>(offset) * 2654435761u;
  return static_cast<uint8_t>((x >> 13) ^ (x >> 24));
}
inline std::string patternContent(int64_t size) {
  std::string s(static_cast<size_t>(size), '\0');
  for (int64_t i = 0; i < size; ++i) s[static_cast<size_t>(i)] = static_cast<char>(patternByte(i));
  return s;
}
inline bool matchesPattern(const uint8_t* data, int64_t offset, int64_t n) {
  for (int64_t i = 0; i < n; ++i)
    if (data[i] != patternByte(offset + i)) return false;
  return true;
}

// What the sources of one test saw; shared by every source a test's cache makes.
struct SourceLog {
  std::mutex mutex;
  std::vector<int64_t> readsAt;  // position of each read
  std::atomic<int> opens{0};
  std::atomic<int> aborts{0};
  void record(int64_t at) {
    std::lock_guard<std::mutex> lock(mutex);
    readsAt.push_back(at);
  }
  std::vector<int64_t> reads() {
    std::lock_guard<std::mutex> lock(mutex);
    return readsAt;
  }
};

struct SourceScript {
  int64_t size = 1 << 20;         // content length
  int64_t reportedSize = 0;       // what size() says: 0 = the content length; -1 = live
  bool sizeUnknown = false;       // size() says 0
  int64_t failAt = -1;            // reads at or past this offset fail (-1); a read is cut to end there
  bool poisoned = false;          // wrong bytes of the right length
  bool writable = false;
  std::function<void(int64_t at)> beforeRead;  // runs in every read, before it copies
};

// Serves the pattern content; thread-compatible (one thread per instance).
class PatternSource : public abi::MediaIO {
 public:
  PatternSource(SourceScript script, SourceLog* log) : script_(std::move(script)), log_(log) {}
  const char* name() const override { return "TestSource"; }
  std::set<std::string> protocols() const override { return {"http"}; }
  bool isSeekable() const override { return true; }
  bool isWritable() const override { return script_.writable; }
  int64_t read(uint8_t* data, int64_t maxSize) override {
    if (log_) log_->record(position_);
    if (script_.beforeRead) script_.beforeRead(position_);
    if (script_.failAt >= 0 && position_ >= script_.failAt) return -1;
    int64_t n = std::min(maxSize, script_.size - position_);
    if (script_.failAt >= 0) n = std::min(n, script_.failAt - position_);
    if (n <= 0) return 0;
    for (int64_t i = 0; i < n; ++i)
      data[i] = static_cast<uint8_t>(patternByte(position_ + i) ^ (script_.poisoned ? 0x5A : 0));
    position_ += n;
    return n;
  }
  bool seek(int64_t offset, int whence) override {
    const int64_t base = whence == 1 ? position_ : whence == 2 ? script_.size : 0;
    if (base + offset < 0) return false;
    position_ = base + offset;
    return true;
  }
  int64_t position() const override { return position_; }
  bool abort() override {
    if (log_) ++log_->aborts;
    return aborted_ = true;
  }
  int64_t size() const override {
    if (script_.sizeUnknown) return 0;
    return script_.reportedSize != 0 ? script_.reportedSize : script_.size;
  }

 protected:
  bool onUrlChanged() override {
    if (log_ && !url().empty()) ++log_->opens;
    position_ = 0;
    return true;
  }

 private:
  SourceScript script_;
  SourceLog* log_;
  int64_t position_ = 0;
  std::atomic<bool> aborted_{false};
};

inline DiskCache::SourceFactory patternSources(SourceScript script, SourceLog* log = nullptr) {
  return [script, log](const std::string& url, abi::MediaIO::AccessMode mode, const abi::Property&) {
    auto* io = new PatternSource(script, log);
    io->setAccessMode(mode);
    io->setUrl(url);
    return static_cast<abi::MediaIO*>(io);
  };
}

// A cache directory of the test's own (removed with it) and the cache settings, put back at the end.
class CacheSettings {
 public:
  explicit CacheSettings(const std::string& name, int32_t expirySeconds = -1, int32_t metaSaveBytes = 262144)
      : dir_(scratch().path() / name) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    std::filesystem::create_directories(dir_, ignored);
    auto& c = globalConfig();
    savedDir_ = c.cacheDir.get();
    savedExpiry_ = c.diskCacheExpirySeconds;
    savedMetaSave_ = c.diskCacheMetaSaveBytes;
    c.cacheDir.set(utf8(dir_));
    c.diskCacheExpirySeconds = expirySeconds;
    c.diskCacheMetaSaveBytes = metaSaveBytes;
  }
  ~CacheSettings() {
    auto& c = globalConfig();
    c.cacheDir.set(savedDir_);
    c.diskCacheExpirySeconds = savedExpiry_;
    c.diskCacheMetaSaveBytes = savedMetaSave_;
  }
  const std::filesystem::path& dir() const { return dir_; }
  static ScratchDirectory& scratch() {
    static ScratchDirectory d("zel-disk-cache-");
    return d;
  }

 private:
  std::filesystem::path dir_;
  std::string savedDir_;
  int32_t savedExpiry_ = -1;
  int32_t savedMetaSave_ = 262144;
};

inline std::string fileText(const std::string& path) {
  std::ifstream in(fromUtf8(path), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
inline void writeFileText(const std::string& path, const std::string& text) {
  std::ofstream out(fromUtf8(path), std::ios::binary | std::ios::trunc);
  out << text;
}

struct ReadResult {
  int64_t bytes = 0;       // bytes read before the end or the failure
  bool failed = false;     // a read returned a negative count
  bool allCorrect = true;  // every byte equalled the content
};
// Reads the io from its position to the end in chunks of `chunk`.
inline ReadResult readAll(abi::MediaIO& io, int64_t chunk = 32768) {
  ReadResult r;
  std::vector<uint8_t> buffer(static_cast<size_t>(chunk));
  int64_t at = io.position();
  for (;;) {
    const int64_t n = io.read(buffer.data(), chunk);
    if (n < 0) {
      r.failed = true;
      break;
    }
    if (n == 0) break;
    if (!matchesPattern(buffer.data(), at, n)) r.allCorrect = false;
    at += n;
    r.bytes += n;
  }
  return r;
}

}  // namespace zel::test
