// Disk cache cost. Served reads: a 256 MiB cached entry read through DiskCache in 32 KiB (the read buffer
// of the packet IO) and 1 MiB reads, against fread of its data file in the same run (goal: at most 1.3x and
// 1.05x). Write-back: the first read through the cache of a file from a local HTTP server, against FFmpeg's
// http byte IO alone (goal: at most 1.2x; Linux, where FFmpeg is installed); the cache's close, which waits
// for its writer to have written everything, is inside the timed run. Medians of 5 runs, wall time and the
// process's CPU time (the server's thread included, in both runs).
// Usage: zel_disk_cache_bench [served|write-back]   (one part alone, e.g. for a profile; both by default)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/run_cost.h"
#include "core/config.h"
#include "core/platform/platform.h"
#include "io/disk_cache.h"
#include "support/range_http_server.h"
#include "zel/media_io.h"

namespace {

using zel::abi::MediaIO;

constexpr int64_t kMiB = 1 << 20;
constexpr int64_t kCachedSize = 256 * kMiB;
constexpr int64_t kNetworkSize = 64 * kMiB;
constexpr int kRuns = 5;

using zel::bench::measureRun;
using zel::bench::RunCost;

void printCosts(const char* what, const RunCost& cache, const char* anchorName, const RunCost& anchor,
                const char* goal) {
  std::printf("%s: cache %.1f ms (CPU %.1f ms), %s %.1f ms (CPU %.1f ms, anchor), ratio %.2fx (CPU %.2fx; goal %s)\n",
              what, cache.wall * 1e3, cache.cpu * 1e3, anchorName, anchor.wall * 1e3, anchor.cpu * 1e3,
              cache.wall / anchor.wall, cache.cpu / anchor.cpu, goal);
}

// A source of zero-cost bytes, to fill the entry.
class FillSource final : public MediaIO {
 public:
  const char* name() const override { return "Fill"; }
  std::set<std::string> protocols() const override { return {"http"}; }
  bool isSeekable() const override { return true; }
  int64_t read(uint8_t* data, int64_t maxSize) override {
    const int64_t n = std::min(maxSize, kCachedSize - position_);
    if (n <= 0) return 0;
    for (int64_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>((position_ + i) * 31);
    position_ += n;
    return n;
  }
  bool seek(int64_t offset, int) override {
    position_ = offset;
    return true;
  }
  int64_t position() const override { return position_; }
  int64_t size() const override { return kCachedSize; }

 protected:
  bool onUrlChanged() override {
    position_ = 0;
    return true;
  }

 private:
  int64_t position_ = 0;
};

MediaIO* fillSource(const std::string& url, MediaIO::AccessMode, const zel::abi::Property&) {
  auto* io = new FillSource;
  io->setUrl(url);
  return io;
}

int64_t drain(MediaIO& io, int64_t chunk) {
  std::vector<uint8_t> b(static_cast<size_t>(chunk));
  int64_t total = 0, n = 0;
  while ((n = io.read(b.data(), chunk)) > 0) total += n;
  return total;
}

int64_t drainFile(const std::string& path, int64_t chunk) {
  FILE* f = zel::platform::openFile(path, "rb");
  if (!f) return 0;
  std::vector<uint8_t> b(static_cast<size_t>(chunk));
  int64_t total = 0;
  size_t n = 0;
  while ((n = std::fread(b.data(), 1, b.size(), f)) > 0) total += static_cast<int64_t>(n);
  std::fclose(f);
  return total;
}

void servedReads(const std::string& dir) {
  zel::globalConfig().cacheDir.set(dir);
  std::string data;
  {
    zel::DiskCache fill(fillSource);
    fill.setUrl("http://bench/cached.bin");
    data = fill.dataPath();
    drain(fill, kMiB);
  }
  for (const int64_t chunk : {int64_t(32768), kMiB}) {
    std::vector<RunCost> cache, anchor;
    for (int run = 0; run < kRuns; ++run) {
      int64_t got = 0;
      anchor.push_back(measureRun([&] { got = drainFile(data, chunk); }));
      if (got != kCachedSize) std::printf("  anchor read %lld bytes\n", static_cast<long long>(got));
      cache.push_back(measureRun([&] {
        zel::DiskCache io(fillSource);
        io.setUrl("http://bench/cached.bin");
        got = drain(io, chunk);
      }));
      if (got != kCachedSize) std::printf("  cache read %lld bytes\n", static_cast<long long>(got));
    }
    const std::string what = "served " + std::to_string(chunk / 1024) + " KiB reads of 256 MiB";
    printCosts(what.c_str(), zel::bench::medianCost(cache), "fread", zel::bench::medianCost(anchor),
               chunk == kMiB ? "<= 1.05x" : "<= 1.3x");
  }
}

void writeBack(const std::string& dir) {
  std::string content(static_cast<size_t>(kNetworkSize), '\0');
  for (int64_t i = 0; i < kNetworkSize; ++i) content[static_cast<size_t>(i)] = static_cast<char>(i * 7);
  zel::test::RangeHttpServer server(content);
  if (!server.start()) {
    std::printf("write-back: no local HTTP server on this platform, skipped\n");
    return;
  }
  std::vector<RunCost> cache, anchor;
  for (int run = 0; run < kRuns; ++run) {
    const std::string url = server.url("/run" + std::to_string(run) + ".bin");
    int64_t got = 0;
    anchor.push_back(measureRun([&] {
      std::unique_ptr<MediaIO> io(MediaIO::createForUrl(url));
      got = io ? drain(*io, 32768) : 0;
    }));
    if (got != kNetworkSize) {
      std::printf("write-back: FFmpeg's http did not read the server (%lld bytes), skipped\n", static_cast<long long>(got));
      return;
    }
    zel::globalConfig().cacheDir.set(dir + "/net" + std::to_string(run));
    cache.push_back(measureRun([&] {
      std::unique_ptr<MediaIO> io(MediaIO::createForUrl("diskcache:" + url));
      got = io ? drain(*io, 32768) : 0;
    }));
    if (got != kNetworkSize) std::printf("  cache read %lld bytes\n", static_cast<long long>(got));
  }
  printCosts("first read of 64 MiB over local http", zel::bench::medianCost(cache), "FFmpeg byte IO",
             zel::bench::medianCost(anchor), "<= 1.2x");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  const auto dir = std::filesystem::temp_directory_path() / ("zel-disk-cache-bench-" + std::to_string(
                       std::chrono::steady_clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(dir);
  if (only != "write-back") servedReads(dir.string());
  if (only != "served") writeBack(dir.string());
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return 0;
}
