// PacketIO base: registry and wrapping, media source, status and events, the filter chain and the read
// queue.
#include "zel/packet_io.h"

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstdio>
#include <iostream>

#include "core/ascii_text.h"
#include "core/config.h"
#include "core/format_string.h"
#include "core/log.h"
#include "core/parse_number.h"
#include "core/time_units.h"
#include "io/packet_io_private.h"
#include "io/packet_io_wrapper.h"
#include "zel/log.h"
#include "zel/registry.h"

namespace zel::abi {

namespace {

// Built on first use, so a back-end that registers from its own static initializer finds the
// registry ready in whatever order those initializers run.
FactoryRegistry<PacketIO::Factory>& registry() {
  static auto& r = *new FactoryRegistry<PacketIO::Factory>();  // never destroyed: threads may outlive exit
  return r;
}


}  // namespace

PacketFilter::~PacketFilter() = default;

// The limits are copied from the global configuration here; a later change there reaches only
// instances built afterwards, while onPropertyChanged adjusts this one.
PacketIO::Private::Private()
    : liveEosTimeout(zel::globalConfig().liveEosTimeoutMs.load()),
      maxReadErrors(zel::globalConfig().maxReadErrors.load()) {}

bool PacketIO::registerOnce(const char* name, Factory&& factory) {
  return registry().registerOnce(name, std::move(factory));
}

const std::vector<std::string>& PacketIO::registered() { return registry().names(); }

// A null name selects "FFmpeg". An unknown name, an empty factory or a factory that returns null
// gives an empty Ptr.
PacketIO::Ptr PacketIO::create(const char* name) {
  const Factory* factory = registry().find(name ? name : "FFmpeg");
  if (!factory || !*factory) return Ptr();
  PacketIO* inner = (*factory)();
  if (!inner) return Ptr();
  // The wrapper owns inner from here on and deletes it in its destructor.
  auto* wrapper = new zel::PacketIOWrapper(inner);
  return Ptr(wrapper, [](PacketIO* p) {
    // Closing comes before delete, while the object is still a complete wrapper: its destructor no
    // longer reports the closing status to callbacks.
    p->close();
    delete p;
  });
}

// Modes of 0 or less refuse and 2 or more accept whatever the URL is; only the mode between looks
// at it. There a URL without a dot is accepted before its scheme is compared.
bool PacketIO::supportsIO(const std::string& url) {
  const int32_t mode = zel::globalConfig().packetIOSupportMode.load();
  if (mode <= 0) return false;
  if (mode >= 2) return true;
  if (url.empty() || url.find('.') == std::string::npos) return true;
  for (const char* scheme : {"rtsp:", "rtsps:", "rtp:", "srtp:"})
    if (startsWith(url, scheme)) return false;
  return true;
}

PacketIO::PacketIO() : d_(std::make_unique<Private>()) {}
// Defined here because destroying d_ needs the complete Private type.
PacketIO::~PacketIO() = default;

// A back-end that overrides none of these four is read-only: it offers no output formats and
// refuses packets.
std::vector<MediaFormat> PacketIO::outputFormats() { return {}; }
bool PacketIO::write(const Packet&) { return false; }
void PacketIO::pause(bool) {}
std::vector<TimeRange> PacketIO::bufferedTimeRanges() { return {}; }

void PacketIO::setMedia(const std::string& url) {
  if (url != d_->url) d_->url = url;
}
const std::string& PacketIO::url() const { return d_->url; }
void PacketIO::setMedia(MediaIO* io) {
  if (io != d_->io) d_->io = io;
}
MediaIO* PacketIO::io() const { return d_->io; }
void PacketIO::setAccessMode(AccessMode mode) { d_->accessMode = mode; }
PacketIO::AccessMode PacketIO::accessMode() const { return d_->accessMode; }
MediaStatus PacketIO::mediaStatus() const { return d_->status; }

void PacketIO::onMediaStatusChanged(StatusCallback callback, uint64_t* token) {
  d_->statusCallbacks.set(std::move(callback), token);
}

void PacketIO::onEvent(EventCallback callback, uint64_t* token) { d_->eventCallbacks.set(std::move(callback), token); }

bool PacketIO::dispatchEvent(const MediaEvent& event) const { return d_->eventCallbacks.invoke(event); }

void PacketIO::setMediaStatus(MediaStatus status) {
  const MediaStatus old = d_->status;
  if (status == old) return;
  // Stored before the callbacks run, so one that asks for mediaStatus gets the new value.
  d_->status = status;
  const bool refused = !d_->statusCallbacks.invoke(old, status);
  if (refused && test(status, MediaStatus::End | MediaStatus::Closed)) {
    std::clog << LogLevel::Info
              << formatString("%p PacketIO close by status callback return value false", static_cast<void*>(this))
              << std::endl;
    // Must stay the last step: close can set a further status and so re-enter this method.
    close();
  }
}

const MediaInfo* PacketIO::mediaInfo() const { return &d_->mediaInfo; }

void PacketIO::setMediaInfo(const MediaInfo* info) {
  MediaInfo& m = d_->mediaInfo;
  m = info ? *info : MediaInfo();
  // A comma means a list of names, as FFmpeg's demuxer reports for MP4, which does not identify a
  // single format.
  if (m.format.find(',') != std::string::npos) m.format.clear();
  m.startTime = m.duration = m.bitRate = m.size = 0;
  auto clearStream = [](auto& s) {
    s.startTime = 0;
    s.duration = 0;
    s.frames = 0;
    s.codec.tag = 0;
  };
  for (auto& s : m.audio) clearStream(s);
  for (auto& s : m.video) clearStream(s);
  for (auto& s : m.subtitle) clearStream(s);
  const auto described = static_cast<int32_t>(m.audio.size() + m.video.size() + m.subtitle.size());
  // One audio and one video stream with a count of 0 give 2; a larger count is kept.
  if (m.streams < described) m.streams = described;
}

// Returns the queue length before removal, so the last packet yields 1 and an empty queue 0. A
// null out only asks for the length.
int PacketIO::take(Packet* out) {
  auto& q = d_->readQueue;
  const int n = static_cast<int>(q.size());
  if (!out || n == 0) return n;
  *out = std::move(q.front());
  q.pop_front();
  return n;
}

// Takes ownership. With three filters, position 3 appends, -1 gives index 2, just before the last,
// and 2147483647 lands at the front, which is how the wrapper places its cache filter.
void PacketIO::installFilter(PacketFilter* filter, int position) {
  if (!filter) return;
  auto& list = d_->filters;
  const auto n = static_cast<int64_t>(list.size());
  int64_t at = position >= 0 ? position : n + position;
  if (at > n || at < 0) at = 0;  // beyond either end: at the front
  list.emplace(list.begin() + at, filter);
}

// Destroys the filter it removes, so the caller's pointer is dead afterwards; null removes the
// whole chain and an unknown pointer changes nothing.
void PacketIO::uninstallFilter(PacketFilter* filter) {
  auto& list = d_->filters;
  if (!filter) {
    list.clear();
    return;
  }
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->get() == filter) {
      list.erase(it);
      return;
    }
  }
}

// Cached packets skip the timing part, having been counted when first delivered.
void PacketIO::packetRead(Packet&& packet, bool fromCache) {
  Private& d = *d_;
  if (!fromCache) {
    // Never falls, so reordered packets or a backward seek cannot shrink the span.
    d.largestPts = std::max(d.largestPts, zel::secondsToMs(packet.pts, d.largestPts));
    // Saturated times (a corrupt pts, an odd start time) keep the span at the end of the range.
    int64_t span = 0;
    if (__builtin_sub_overflow(d.largestPts, d.mediaInfo.startTime, &span))
      span = d.largestPts >= 0 ? INT64_MAX : INT64_MIN;
    // With a start of 500 ms and a duration of 10000, a pts of 10.6 s gives a span of 10100, which
    // becomes the new duration.
    if (span > d.mediaInfo.duration && !d.boundedInput) {
      // The stream grows, as live streams do: give its end a time-out.
      if (d.liveEosTimeout <= 0) {
        // Zero or less counts as unset here. Without audio or video it stays 0, and the wrapper's
        // read then reports the end without waiting.
        d.liveEosTimeout = 5000;
        if (d.mediaInfo.audio.empty() && d.mediaInfo.video.empty()) d.liveEosTimeout = 0;
      }
      d.mediaInfo.duration = span;
      const int64_t dur = std::max(zel::secondsToMs(packet.duration, 0), d.largestPacketDuration);
      if (dur != d.largestPacketDuration) {
        zel::printToFile(stdout,
                         formatString("%d pkt duration: %f,  duration:%lld, dy_duration_delta=%lld=>%lld, "
                                      "live_eos_timeout=%lld\n",
                                      static_cast<int>(packet.type), packet.duration, static_cast<long long>(span),
                                      static_cast<long long>(d.largestPacketDuration),
                                      static_cast<long long>(dur), static_cast<long long>(d.liveEosTimeout)));
        // The wrapper's read uses this as its waiting step at the end of a growing stream.
        d.largestPacketDuration = dur;
      }
    }
  }
  if (d.filters.empty()) {
    d.readQueue.push_back(std::move(packet));
    return;
  }
  // Two lists kept for the reading thread's next packets, so passing one through the filters allocates
  // nothing once they have grown (taken out while in use, in case a filter reads into this io again).
  std::vector<Packet> list = std::move(d.filterIn);
  std::vector<Packet> next = std::move(d.filterOut);
  list.clear();
  list.push_back(std::move(packet));
  // A filter must not install or uninstall filters on this io from push or take, since that would
  // invalidate this loop.
  for (auto& filter : d.filters) {
    // Everything is pushed before anything is taken, so a filter may drop, hold back or multiply
    // packets. Later filters are drained even when this one yields nothing.
    for (const Packet& p : list) filter->push(p, fromCache);
    next.clear();
    Packet out;
    while (filter->take(&out) > 0) next.push_back(std::move(out));
    list.swap(next);
  }
  for (Packet& p : list) d.readQueue.push_back(std::move(p));
  // Clearing releases the packets now but keeps the capacity for the next call.
  list.clear();
  next.clear();
  d.filterIn = std::move(list);
  d.filterOut = std::move(next);
}

void PacketIO::onPropertyChanged(const std::string& key, const std::string& value) {
  // A value that is not a decimal number keeps the old setting.
  if (key == "max_errors") {
    int32_t v = 0;
    if (zel::parseInt32(value, &v)) d_->maxReadErrors = v;
  } else if (key == "live_eos_timeout") {
    int64_t v = 0;
    if (zel::parseInt64(value, &v)) d_->liveEosTimeout = v;
  }
}

}  // namespace zel::abi
