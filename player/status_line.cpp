/*
 * Decides when a status line is due, renders a snapshot as text and sends it to the log or the
 * writer. begin checks the switch and then claims a time slot in the throttle, so a true result
 * that is not followed by print wastes that slot. print formats the snapshot and compares its drop
 * total with the one stored by the previous print to choose the destination. Lines built with the
 * default hooks share one throttle and compete for the same slots.
 */
#include "player/status_line.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>

#include "core/clock.h"
#include "core/config.h"
#include "core/format_string.h"
#include "core/nearly_equal.h"
#include "zel/log.h"

namespace zel {

using abi::LogLevel;

namespace {

// Media times come from files: keep every conversion to int defined, whatever the frame said
// (an end-of-stream frame carries DBL_MAX).
double finiteSeconds(double s) { return std::isfinite(s) ? std::clamp(s, -1e9, 1e9) : 0.0; }

int toInt(double v) {
  if (!std::isfinite(v)) return 0;
  // Both int limits are exact in a double, so the clamped value always fits the cast.
  return static_cast<int>(std::clamp(v, static_cast<double>(std::numeric_limits<int>::min()),
                                     static_cast<double>(std::numeric_limits<int>::max())));
}

void writeToStandardOutput(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  // A line ending in "\r" does not trigger line buffering, so without the flush it could stay
  // unseen.
  std::fflush(stdout);
}

}  // namespace

bool StatusThrottle::admit(bool video, int64_t t) {
  if (video) {
    int64_t last = lastVideo_.load();
    do {
      // kNever is tested first because subtracting INT64_MIN could overflow. A failed exchange
      // reloads last, so the losing thread repeats this test against the winner's time.
      if (last != kNever && t - last < kVideoTicks) return false;
    } while (!lastVideo_.compare_exchange_weak(last, t));
  } else {
    const int64_t lastVideo = lastVideo_.load();
    // With a video line at 5,000,000 ticks, audio at 12,000,000 is refused and at 15,000,000
    // passes on to the next test.
    if (lastVideo != kNever && t - lastVideo < kAudioAfterVideoTicks) return false;
    int64_t last = lastAny_.load();
    do {
      if (last != kNever && t - last < kAnyTicks) return false;
    } while (!lastAny_.compare_exchange_weak(last, t));
    return true;
  }
  // Only forward: an audio line admitted meanwhile at a later time keeps its time.
  int64_t last = lastAny_.load();
  // The body is empty because a failed exchange already reloads last.
  while ((last == kNever || last < t) && !lastAny_.compare_exchange_weak(last, t)) {
  }
  return true;
}

StatusThrottle& StatusThrottle::shared() {
  static StatusThrottle* throttle = new StatusThrottle();  // kept: controllers may print during exit
  return *throttle;
}

StatusLine::StatusLine() : StatusLine(Hooks{}) {}

StatusLine::StatusLine(Hooks hooks) : hooks_(std::move(hooks)) {
  // Empty hooks are filled here, so begin and print call them unchecked. A throttle passed in is
  // borrowed and must outlive this object.
  if (!hooks_.ticks) hooks_.ticks = [] { return nowNs() / 100; };
  if (!hooks_.write) hooks_.write = writeToStandardOutput;
  if (!hooks_.throttle) hooks_.throttle = &StatusThrottle::shared();
}

bool StatusLine::enabled() {
  const int32_t level = globalConfig().logStatus.load();
  return level >= 2 || (level == 1 && abi::logLevel() == LogLevel::All);
}

const char* StatusLine::ending() {
  static const bool newline = globalConfig().statusNewline.load();
  return newline ? "\n" : "\r";
}

// The order matters: while the line is switched off, no slot is used up.
bool StatusLine::begin(bool video) { return enabled() && hooks_.throttle->admit(video, hooks_.ticks()); }

std::string StatusLine::format(const StatusSnapshot& s, int32_t* outputDrops) {
  const double a = finiteSeconds(s.mediaTime);
  const int64_t d = std::max<int64_t>(s.durationMs, 0);
  const int64_t waiting = s.frameQueueLength + (s.statistics ? s.statistics->queued : 0);
  // The last digit of the played time is tenths, cut and not rounded: 3725.48 s prints as
  // 01:02:05.4.
  std::string line = formatString(
      "%p>%lld %02d:%02d:%02d.%d/%02lld:%02lld:%02lld cache %lldv %.1fs/%lldKB %lldKB/s", s.controller,
      static_cast<long long>(s.positionMs), toInt(a / 3600), toInt(a / 60) % 60, toInt(a) % 60,
      toInt(a * 10 - std::floor(a) * 10), static_cast<long long>(d / 3600000),
      static_cast<long long>(d / 60000 % 60), static_cast<long long>(d / 1000 % 60),
      static_cast<long long>(waiting), static_cast<double>(s.bufferedMs) / 1000,
      static_cast<long long>(s.bufferedBytes / 1024), static_cast<long long>(s.bitRate / 1024));
  if (s.frameQueueCapacity > 0) line += formatString(" %llu", static_cast<unsigned long long>(s.queuedAtPop));
  // The audio speed takes precedence; the playback rate shows only while the speed is about 1.
  if (!nearlyEqual(s.speed, 1.0f))
    line += formatString(" @%.2fx", static_cast<double>(s.speed));
  else if (!nearlyEqual(s.rate, 1.0f))
    line += formatString(" @%.2fx", static_cast<double>(s.rate));

  int32_t drops = s.statistics ? s.statistics->dropped : 0;
  // Limiter drops count only in video calls. A lead of 0.125 s within a tolerance of 0.25 s prints
  // "|+125|<250ms".
  if (s.tolerance != 0) {
    const double l = finiteSeconds(s.lead);
    const double h = finiteSeconds(s.tolerance);
    line += formatString(" |%+d|%c%dms update %.1fms pace %.1fms", toInt(l * 1000), h >= std::fabs(l) ? '<' : '>',
                         toInt(h * 1000), s.presentedRate > 0 ? 1000 / s.presentedRate : 0.0,
                         std::isfinite(s.largestJitterMs) ? s.largestJitterMs : 0.0);
    drops += s.limiterDrops;
  }
  if (s.statistics && s.statistics->frameIntervalMax > 0) {
    const abi::RenderStatistics& r = *s.statistics;
    // The frame interval is in microseconds: 20000 gives 50.0fps.
    line += formatString(" %.1ffps draw %u/%u +%ums", r.frameInterval > 0 ? 1e6 / r.frameInterval : 0.0,
                         static_cast<unsigned>(r.drawTime) / 1000, static_cast<unsigned>(r.drawTimeMax) / 1000,
                         static_cast<unsigned>(r.updateLatency));
    if (r.gpuTimeMax > 0)
      line += formatString(" gpu %u/%uus", static_cast<unsigned>(r.gpuTime), static_cast<unsigned>(r.gpuTimeMax));
  }
  if (drops > 0) line += formatString(" vo-%d", drops);
  if (s.decoderDrops > 0) line += formatString(" vd-%d", s.decoderDrops);
  if (outputDrops) *outputDrops = drops;
  return line;
}

void StatusLine::print(const StatusSnapshot& snapshot) {
  int32_t drops = 0;
  std::string line = format(snapshot, &drops);
  // The exchange stores a lower total too, so growth is measured from the latest print, not from
  // the highest total. After 5, a total of 7 goes to the log, and a second 7 to the writer.
  const int32_t printed = printedOutputDrops_.exchange(drops);
  if (drops > printed) {
    std::clog << LogLevel::Debug << line << std::endl;
    return;
  }
  line += ending();
  hooks_.write(line);
}

int64_t StatusLine::shownDurationMs(int64_t shownMs, int64_t mediaMs, double videoTime, double audioTime) {
  const double shown = static_cast<double>(shownMs);
  // Frame times are seconds: with 60000 ms shown, a video time of 60.5 switches to mediaMs.
  // Reaching the shown value exactly is enough, and a NaN time never switches.
  return videoTime * 1000 >= shown || audioTime * 1000 >= shown ? mediaMs : shownMs;
}

}  // namespace zel
