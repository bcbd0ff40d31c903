#include "io/packet_io_wrapper.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <sstream>
#include <utility>

#include "core/ascii_text.h"
#include "core/clock.h"
#include "core/config.h"
#include "core/format_string.h"
#include "core/parse_number.h"
#include "core/thread_name.h"
#include "core/time_units.h"
#include "core/url_text.h"
#include "io/packet_io_private.h"
#include "zel/log.h"

namespace zel {

using abi::LogLevel;
using abi::MediaInfo;
using abi::MediaIO;
using abi::MediaStatus;
using abi::Packet;
using abi::PacketIO;
using abi::SeekFlag;

namespace {

// A property parsed as a base-10 integer; text that is not a number counts as the default.
int32_t intProperty(const abi::Property& p, const char* key, const char* fallback) {
  int32_t v = 0;
  if (!parseInt32(p.get_or(key, fallback), &v)) parseInt32(fallback, &v);
  return v;
}

// The scheme the disk cache is chosen by; a "diskcache:" URL is judged by the scheme it wraps.
std::string diskCacheScheme(const std::string& url) {
  const auto colon = url.find(':');
  std::string scheme = url.substr(0, colon);
  if (scheme == "diskcache" && colon != std::string::npos) {
    const auto next = url.find(':', colon + 1);
    scheme = url.substr(colon + 1, next == std::string::npos ? std::string::npos : next - colon - 1);
  }
  return scheme;
}

template <typename Streams>
bool codecsAccepted(const Streams& streams, const std::set<std::string>& codecs) {
  for (const auto& s : streams)
    if (!s.codec.codec.empty() && codecs.count(s.codec.codec) == 0) return false;
  return true;
}

bool acceptsAllStreams(const abi::MediaFormat& f, const MediaInfo& info) {
  return codecsAccepted(info.video, f.videoCodecs) && codecsAccepted(info.audio, f.audioCodecs) &&
         codecsAccepted(info.subtitle, f.subtitleCodecs);
}

PacketCacheFactory& packetCacheFactory() {
  static auto& factory = *new PacketCacheFactory();  // never destroyed: threads may outlive exit
  return factory;
}

}  // namespace

PacketCacheFactory setPacketCacheFactory(PacketCacheFactory factory) {
  return std::exchange(packetCacheFactory(), std::move(factory));
}

std::unique_ptr<PacketCache> makePacketCache() {
  auto& factory = packetCacheFactory();
  return factory ? factory() : nullptr;
}

// Sits first in the inner's filter chain and consumes every packet: it feeds the cache and the
// statistics, then hands the packet to the wrapper's own read path. Runs on the reading thread.
class PacketIOWrapper::CacheFilter final : public abi::PacketFilter {
 public:
  explicit CacheFilter(PacketIOWrapper* wrapper) : wrapper_(wrapper) {}

  bool push(const Packet& packet, bool fromCache) override {
    PacketIOWrapper& w = *wrapper_;
    w.lastReadPts_ = packet.pts;
    if (fromCache) return true;
    if (w.cache_) {
      int changed = 0;
      const double r = w.cache_->add(packet, &changed);
      if (changed != 0) {
        abi::MediaEvent e;
        e.error = w.cache_->rangeCount();
        e.category = "cache.ranges";
        w.dispatchEvent(e);
      }
      if (r > 0) w.requestDemuxSeek(zel::secondsToMs(r));
      if (r < 0) return true;  // already cached: dropped
    }
    if (packet.buffer && packet.buffer->size() > 0) w.statistics_.add(static_cast<int64_t>(packet.buffer->size()));
    w.packetRead(Packet(packet), false);
    return true;
  }
  int take(Packet*) override { return 0; }

 private:
  PacketIOWrapper* wrapper_;
};

PacketIOWrapper::PacketIOWrapper(PacketIO* inner)
    : d_(&Private::of(*this)), inner_(inner), statistics_(static_cast<float>(std::pow(0.5, 1.0 / 16.0)), MovingStats::KeepRate) {
  inner_->installFilter(new CacheFilter(this), 2147483647);
  inner_->onEvent(
      [this](const abi::MediaEvent& e) {
        if (e.category == "metadata") inner_->updateMediaInfo(&d_->mediaInfo);
        dispatchEvent(e);
        return true;
      },
      nullptr);
}

PacketIOWrapper::~PacketIOWrapper() {
  uninstallFilter(nullptr);
  inner_->onEvent(nullptr, nullptr);
  inner_->uninstallFilter(nullptr);
  inner_->close();
  // The deleter of create closes first; these only matter for a wrapper that was never closed.
  d_->stopMuxWriter();
  stopDemuxWorker();
  cache_.reset();
  timeoutCallback_ = nullptr;
  delete inner_;
  ownedIo_.reset();
}

void PacketIOWrapper::onPropertyChanged(const std::string& key, const std::string& value) {
  inner_->set(key, value);
  if (MediaIO* appIo = io()) appIo->set(key, value);
}

bool PacketIOWrapper::abort() {
  {
    std::lock_guard lock(abortMutex_);
    aborted_ = true;
  }
  abortSignal_.notify_all();
  const bool r = inner_->abort();
  if (MediaIO* appIo = io()) appIo->abort();
  std::lock_guard lock(ioMutex_);
  if (ownedIo_) ownedIo_->abort();
  return r;
}

bool PacketIOWrapper::setTimeout(int64_t ms, std::function<bool(int64_t)> callback) {
  {
    std::lock_guard lock(ioMutex_);
    timeout_ = ms;
    timeoutCallback_ = callback;
    if (MediaIO* used = inner_->io()) used->setTimeout(ms, callback);
  }
  return inner_->setTimeout(ms, std::move(callback));
}

std::vector<abi::TimeRange> PacketIOWrapper::bufferedTimeRanges() {
  return cache_ ? cache_->bufferedTimeRanges() : std::vector<abi::TimeRange>{};
}

void PacketIOWrapper::updateMediaInfo(MediaInfo* info) {
  if (!info) return;
  *info = MediaInfo();
  inner_->updateMediaInfo(info);
}

bool PacketIOWrapper::completeFormat(MediaInfo& info, const std::string& url,
                                     const std::vector<abi::MediaFormat>& formats) {
  if (!info.format.empty()) return true;
  if (startsWith(url, "rtmp")) {
    info.format = "flv";
    return true;
  }
  if (startsWith(url, "rtsp")) {
    info.format = "rtsp";
    return true;
  }
  const auto dot = url.rfind('.');
  const std::string ext = dot == std::string::npos ? url : url.substr(dot + 1);
  if (!ext.empty()) {
    for (const auto& f : formats) {
      if (f.extensions.count(ext) == 0) continue;
      // The muxer picks this format from the extension itself.
      if (acceptsAllStreams(f, info)) return true;
      break;
    }
  }
  if (info.audio.empty() && info.video.empty() && info.subtitle.empty()) return false;
  for (const auto& f : formats) {
    if (!acceptsAllStreams(f, info)) continue;
    info.format = f.name;
    std::clog << LogLevel::Info << formatString("format %s is used for %s", f.name.c_str(), urlForLog(url).c_str())
              << std::endl;
    return true;
  }
  return false;
}

void PacketIOWrapper::refreshMediaInfo() {
  MediaInfo& info = d_->mediaInfo;
  updateMediaInfo(&info);
  abi::fillProgramStreams(info);
  if (info.size <= 0 && io()) info.size = io()->size();
  Private::of(*inner_).mediaInfo = info;
  std::ostringstream text;
  text << info;
  std::clog << LogLevel::Info << text.str() << std::endl;
}

void PacketIOWrapper::setRateFromStatistics() {
  // The statistics count bytes per second; the media info holds bits per second.
  const double bits = statistics_.rate * 8.0;
  if (std::isfinite(bits)) d_->mediaInfo.bitRate = std::llround(bits);
}

bool PacketIOWrapper::open() {
  const int64_t t0 = nowNs();
  if (test(mediaStatus(), MediaStatus::Loaded)) return true;
  closeAll();
  // An abort that came before this open (the owner stopping at once) cancels it.
  if (takeAbort()) {
    std::clog << LogLevel::Info << "open cancelled by an earlier abort" << std::endl;
    return false;
  }

  MediaIO* io = this->io();
  if (!io) {
    if (url().empty()) return false;
    if (PacketIO::supportsIO(url())) {
      MediaIO* made = nullptr;
      const GlobalConfig& config = globalConfig();
      if (config.diskCacheEnabled && !config.cacheDir.get().empty() &&
          config.diskCacheProtocols.get().count(diskCacheScheme(url())) > 0) {
        // A URL that already names the disk cache is not wrapped twice.
        made = MediaIO::createForProtocol(startsWith(url(), "diskcache:") ? url() : "diskcache:" + url());
      }
      if (!made) made = MediaIO::createForProtocol(url());
      std::lock_guard lock(ioMutex_);
      ownedIo_.reset(made);
      io = made;
      // An abort that found no owned io yet reaches it here (abort raises the flag before it takes the mutex).
      if (made && aborted_) made->abort();
    }
  }
  if (io) {
    {
      std::lock_guard lock(ioMutex_);
      if (timeout_ >= 0) io->setTimeout(timeout_, timeoutCallback_);
    }
    forEach([io](const std::string& key, const std::string& value) {
      io->set(key, value);
      return true;
    });
    if (accessMode() == AccessMode::Write && !io->setAccessMode(MediaIO::AccessMode::Write))
      io->setUrl("");
    else
      io->setUrl(url());
  }
  if (!io || !io->isOpen()) {
    std::clog << LogLevel::Warning
              << formatString("Failed to create io for url. io: %p, open: %d", static_cast<void*>(io),
                              io && io->isOpen() ? 1 : 0)
              << std::endl;
    std::lock_guard lock(ioMutex_);
    ownedIo_.reset();
    io = nullptr;
  }
  if (takeAbort()) return false;

  inner_->setAccessMode(accessMode());
  inner_->setMedia(url());
  {
    std::lock_guard lock(ioMutex_);
    inner_->setMedia(io);
  }
  d_->boundedInput = false;
  Private::of(*inner_).boundedInput = false;
  Private::setMediaStatus(*inner_, MediaStatus::Loading);
  MediaInfo described = d_->mediaInfo;
  completeFormat(described, url(), inner_->outputFormats());
  inner_->setMediaInfo(&described);
  setMediaStatus(MediaStatus::Loading);
  if (!inner_->open()) {
    Private::setMediaStatus(*inner_, MediaStatus::Invalid);
    setMediaStatus(MediaStatus::Invalid);
    return false;
  }
  refreshMediaInfo();
  {
    // A file is never live: a corrupt time past its end must not make every end of input wait.
    const bool bounded = io ? io->isSeekable() && io->size() > 0 : inner_->isSeekable() && d_->mediaInfo.size > 0;
    d_->boundedInput = bounded;
    Private::of(*inner_).boundedInput = bounded;
  }

  if (accessMode() == AccessMode::Read) {
    const int32_t ranges = intProperty(*this, "buffer.ranges", "0");
    bool cached = false;
    if (ranges > 0) {
      std::stringstream protocols(get_or("buffer.protocols", "http,https"));
      std::string scheme;
      while (!cached && std::getline(protocols, scheme, ','))
        cached = !scheme.empty() && startsWith(url(), scheme + ":");
    }
    if (cached) {
      if (auto cache = makePacketCache()) {
        stopDemuxWorker();
        cache_ = std::move(cache);
        cache_->setMaxRanges(ranges);
        const std::string maxBytes = get_or("buffer.bytes", "");
        int64_t n = 0;
        if (parseInt64(maxBytes, &n))
          cache_->setMaxBytes(n);
        else if (!maxBytes.empty())
          std::clog << LogLevel::Warning
                    << formatString("buffer.bytes \"%s\" is not a number; the packet cache keeps its cap",
                                    maxBytes.c_str())
                    << std::endl;
        startDemuxWorker();
      }
    }
  } else {
    inner_->onMediaStatusChanged(nullptr, nullptr);
    inner_->onMediaStatusChanged([this](MediaStatus oldValue, MediaStatus newValue) {
      if (test(newValue, MediaStatus::End) && !test(oldValue, MediaStatus::End)) refreshMediaInfo();
      return true;
    });
  }

  statistics_.reset();
  d_->resetMuxWriter(intProperty(*this, "copyts", "-1"));
  Private::setMediaStatus(*inner_, MediaStatus::Loaded);
  setMediaStatus(MediaStatus::Loaded);
  std::clog << LogLevel::Info
            << formatString("%p PacketIO open. elapsed: %lldms", static_cast<void*>(this),
                            static_cast<long long>((nowNs() - t0) / 1000000))
            << std::endl;
  return true;
}

bool PacketIOWrapper::close() {
  const bool r = closeAll();
  takeAbort();  // it ended the use it came in; the next open starts afresh
  return r;
}

bool PacketIOWrapper::takeAbort() {
  std::lock_guard lock(abortMutex_);
  return aborted_.exchange(false);
}

bool PacketIOWrapper::closeAll() {
  d_->stopMuxWriter();
  stopDemuxWorker();
  const MediaStatus status = mediaStatus();
  bool r = inner_->close();
  inner_->setMedia(std::string());
  {
    std::lock_guard lock(ioMutex_);
    // Closing a written byte IO stores its last bytes; their loss fails the close.
    if (ownedIo_ && !ownedIo_->setUrl("") && accessMode() == AccessMode::Write) r = false;
    ownedIo_.reset();
    inner_->setMedia(static_cast<MediaIO*>(nullptr));
  }
  if (!test(status, MediaStatus::Loaded)) return true;
  const MediaStatus closed = test(status, MediaStatus::End) || accessMode() == AccessMode::Write
                                 ? MediaStatus::End | MediaStatus::Unloaded
                                 : MediaStatus::Unloaded;
  setMediaStatus(closed);
  Private::setMediaStatus(*inner_, closed);
  // Packets queued by writeAsync are written after it returned: a failure among them fails the close.
  return r && !(accessMode() == AccessMode::Write && d_->writeFailed);
}

bool PacketIOWrapper::read() {
  Private& d = *d_;
  if (!test(d.status, MediaStatus::Loaded)) return false;
  if (!d.readQueue.empty()) return true;
  if (cache_) {
    Packet cached;
    if (cache_->read(&cached)) {
      packetRead(std::move(cached), true);
      return true;
    }
  }
  bool ok = false;
  {
    // Only the back-end's read is serialised with the demux worker's seeks: a status callback below
    // may close the wrapper, which joins that worker.
    std::lock_guard lock(readMutex_);
    ok = inner_->read();
  }
  if (ok) {
    d.readErrorCount = 0;
    setRateFromStatistics();
    d.lastReadSucceeded = true;
    return true;
  }
  const int32_t failures = d.readErrorCount++;
  if (failures < d.maxReadErrors) return true;
  const int64_t timeout = d.liveEosTimeout;
  if (timeout > 0 && timeout < d.mediaInfo.duration && !aborted_ && !d.boundedInput) {
    // A stream that grew (live): wait for more data up to the time-out before reporting the end.
    if (d.lastReadSucceeded) {
      d.firstFailureNs = nowNs();
      d.lastReadSucceeded = false;
      return true;
    }
    const int64_t waited = (nowNs() - d.firstFailureNs) / 1000000;
    if (waited < timeout) {
      // One packet duration at a time (a corrupt one is cut to the time-out), never a zero wait that
      // would spin through the last millisecond; an abort ends the wait.
      const int64_t step = std::clamp<int64_t>(d.largestPacketDuration, 1, timeout - waited);
      if (!waitForAbort(step)) return true;
    }
  }
  setMediaStatus((d.status & ~MediaStatus::Buffering) | MediaStatus::End);
  return false;
}

int64_t PacketIOWrapper::seek(int64_t ms, SeekFlag flags) {
  Private& d = *d_;
  d.lastReadSucceeded = true;
  const int64_t from = test(flags, SeekFlag::FromStart) ? std::max<int64_t>(d.mediaInfo.startTime, 0) : 0;
  std::clog << LogLevel::Info
            << formatString("%s@%d seek target(from %lld): %lldms, flags: %s. now: %f", __func__, __LINE__,
                            static_cast<long long>(from), static_cast<long long>(ms),
                            abi::seekFlagString(flags).c_str(), lastReadPts_)
            << std::endl;
  if (!test(d.status, MediaStatus::Loaded)) return -1;
  std::deque<Packet> setAside;
  setAside.swap(d.readQueue);
  setMediaStatus(d.status | MediaStatus::Seeking);
  int64_t result = -1;
  bool served = false;
  if (cache_) {
    double x = static_cast<double>(ms) / 1000.0;
    const bool keyFrame = !(test(flags, SeekFlag::Fast) && !test(flags, SeekFlag::Backward));
    const double r = cache_->seek(&x, keyFrame);
    const int64_t t = zel::secondsToMs(r, -1);
    if (t >= 0) {
      requestDemuxSeek(t);
      // A key frame before the media's start resumes at 0: a negative result would read as a failure.
      result = std::max<int64_t>(0, zel::secondsToMs(x));
      served = true;
    }
  }
  if (!served) {
    std::lock_guard lock(readMutex_);
    result = inner_->seek(ms, flags);
    if (result < 0) d.readQueue.swap(setAside);
  }
  setMediaStatus(d.status & ~(MediaStatus::End | MediaStatus::Seeking));
  return result;
}

bool PacketIOWrapper::write(const Packet& packet) {
  if (packet.streamIndex < 0) return true;
  const MediaInfo& info = d_->mediaInfo;
  bool described = false;
  auto find = [&](const auto& streams) {
    for (const auto& s : streams)
      if (s.index == packet.streamIndex) return true;
    return false;
  };
  switch (packet.type) {
    case abi::MediaType::Video: described = find(info.video); break;
    case abi::MediaType::Audio: described = find(info.audio); break;
    case abi::MediaType::Subtitle: described = find(info.subtitle); break;
    default: break;
  }
  if (!described) return true;  // not a stream of this muxer: accepted, not written
  if (packet.buffer && packet.buffer->size() > 0) {
    statistics_.add(static_cast<int64_t>(packet.buffer->size()));
    setRateFromStatistics();
  }
  return inner_->write(packet);
}

bool PacketIOWrapper::waitForAbort(int64_t ms) {
  // Beyond this the deadline would overflow the clock: wait for the abort alone.
  constexpr int64_t kForeverMs = int64_t{1} << 40;
  std::unique_lock lock(abortMutex_);
  const auto aborted = [this] { return aborted_.load(); };
  if (ms >= kForeverMs) {
    abortSignal_.wait(lock, aborted);
    return true;
  }
  return abortSignal_.wait_for(lock, std::chrono::milliseconds(std::max<int64_t>(ms, 0)), aborted);
}

void PacketIOWrapper::requestDemuxSeek(int64_t ms) {
  std::lock_guard lock(demuxMutex_);
  pendingSeekTarget_ = ms;
  demuxCondition_.notify_one();
}

void PacketIOWrapper::startDemuxWorker() {
  demuxRunning_ = true;
  demuxThread_ = std::thread([this] { demuxWorker(); });
}

void PacketIOWrapper::stopDemuxWorker() {
  if (demuxRunning_) {
    std::lock_guard lock(demuxMutex_);
    demuxRunning_ = false;
    demuxCondition_.notify_all();
  }
  if (demuxThread_.joinable()) demuxThread_.join();
}

void PacketIOWrapper::demuxWorker() {
  setThreadName("zel.demux");
  for (;;) {
    int64_t t = pendingSeekTarget_.exchange(INT64_MIN);
    if (t == INT64_MIN) {
      std::unique_lock lock(demuxMutex_);
      // Checked under the mutex the requester holds, so a wake-up is never lost.
      if (demuxRunning_ && pendingSeekTarget_ == INT64_MIN) demuxCondition_.wait(lock);
      t = pendingSeekTarget_.exchange(INT64_MIN);
    }
    if (!demuxRunning_) return;
    std::lock_guard lock(readMutex_);
    if (t >= 0) inner_->seek(t, SeekFlag::Fast | SeekFlag::Backward);
  }
}

}  // namespace zel
