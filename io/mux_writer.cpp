// The asynchronous mux writer behind PacketIO::writeAsync: a bounded packet queue drained by the
// "zel.mux" thread, and the timestamp rules that keep the written timeline continuous.
#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>

#include "core/format_string.h"
#include "core/thread_name.h"
#include "io/packet_io_private.h"
#include "zel/log.h"

namespace zel::abi {

namespace {

// A video packet that steps back by no more than this is reordering, not a new segment.
double videoStepBackThreshold(double duration) {
  const double d = duration > 0 ? duration : 0.1;
  return std::clamp(3.0 * d, 0.03, 1.0);
}

}  // namespace

void PacketIO::Private::resetMuxWriter(int32_t copytsMode) {
  std::thread leftover;  // a writer that stopped itself (see stopMuxWriter); the queue is still closed
  {
    std::lock_guard lock(writerMutex);
    leftover = std::move(muxThread);
  }
  if (leftover.joinable()) {
    if (leftover.get_id() == std::this_thread::get_id())
      leftover.detach();
    else
      leftover.join();
  }
  std::lock_guard lock(writerMutex);
  copyts = copytsMode;
  discontinuity = true;
  videoContinuous = false;
  largestWrittenPts = 0;
  offset = 0;
  lastDts.clear();
  writeFailed = false;
  running = false;
  accepting = true;
  muxQueue.reopen();
}

void PacketIO::Private::stopMuxWriter() {
  // Closing the queue first wakes a producer blocked for room, so the writer mutex comes free; the
  // writer thread drains what is queued and ends.
  muxQueue.close();
  std::thread writer;
  {
    std::lock_guard lock(writerMutex);
    accepting = false;
    running = false;
    writer = std::move(muxThread);
  }
  if (!writer.joinable()) return;
  if (writer.get_id() != std::this_thread::get_id()) {
    writer.join();
    return;
  }
  // Stopped by a write of the writer thread itself: it ends once the queue is drained, and the next
  // stop or open on another thread joins it.
  std::lock_guard lock(writerMutex);
  muxThread = std::move(writer);
}

int PacketIO::writeAsync(const Packet& packet, bool forceMux) {
  Private& d = *d_;
  std::lock_guard lock(d.writerMutex);
  if (!d.accepting) {
    std::clog << LogLevel::Warning
              << formatString("%p writeAsync refused: the packet IO is not open", static_cast<void*>(this))
              << std::endl;
    return -1;
  }
  if (d.writeFailed) return -1;
  const char* typeName = mediaTypeName(packet.type);
  if (packet.isFlush()) {
    if (d.copyts < -1) {
      std::clog << LogLevel::Debug << formatString("%s check discontinuity by dts decrease", typeName) << std::endl;
    } else {
      std::clog << LogLevel::Debug << formatString("%s check discontinuity by flush packet", typeName) << std::endl;
      d.discontinuity = true;
      d.videoContinuous = false;
      d.lastDts.clear();
    }
    return 1;
  }
  const bool video = packet.type == MediaType::Video;
  if (!d.discontinuity && d.copyts < 0 && packet.streamIndex >= 0) {
    const double last =
        d.lastDts.try_emplace(packet.streamIndex, std::numeric_limits<double>::quiet_NaN()).first->second;
    if (!std::isnan(last) && std::isfinite(packet.dts) && packet.dts < last) {
      if (video) {
        if (last - packet.dts > videoStepBackThreshold(packet.duration)) d.discontinuity = true;
        d.videoContinuous = !d.discontinuity;
      } else {
        d.discontinuity = true;
      }
      std::clog << LogLevel::Info
                << formatString("%s #%d dts decrease: %f -> %f. discont: %d duration: %f force mux: %d, v written: %d...",
                                typeName, packet.streamIndex, last, packet.dts, d.discontinuity ? 1 : 0,
                                packet.duration, forceMux ? 1 : 0, d.videoContinuous ? 1 : 0)
                << std::endl;
    }
  }
  if (d.discontinuity) {
    if (!d.mediaInfo.video.empty() && !forceMux) {
      // A new segment starts at a video key frame.
      if (video && packet.hasKeyFrame) d.videoContinuous = true;
      if (!d.videoContinuous) return 0;
    }
    // Only a packet with a time can place the new segment; until one comes the segment stays pending.
    const double time = std::isfinite(packet.pts) ? packet.pts : packet.dts;
    if (std::isfinite(time)) {
      d.discontinuity = false;
      const double step = std::isfinite(packet.duration) ? std::max(packet.duration, 0.01) : 0.01;
      d.offset = d.largestWrittenPts - time + step;
    }
  }
  bool queued = false;
  if (d.copyts >= 1) {
    if (std::isfinite(packet.pts)) d.largestWrittenPts = std::max(d.largestWrittenPts, packet.pts);
    queued = d.muxQueue.push(packet);
  } else {
    Packet shifted = packet;
    shifted.pts += d.offset;
    shifted.dts += d.offset;
    if (std::isfinite(shifted.pts)) d.largestWrittenPts = std::max(shifted.pts, d.largestWrittenPts);
    queued = d.muxQueue.push(std::move(shifted));
  }
  if (!queued) {
    std::clog << LogLevel::Warning
              << formatString("%p writeAsync refused: closed while waiting for room", static_cast<void*>(this))
              << std::endl;
    return -1;
  }
  // A corrupt (infinite) dts would make every later packet a step back.
  if (d.copyts < 0 && packet.streamIndex >= 0 && !std::isinf(packet.dts))
    d.lastDts[packet.streamIndex] = packet.dts;
  if (!d.running) {
    d.running = true;
    d.muxThread = std::thread([this] {
      setThreadName("zel.mux");
      Private& p = *d_;
      for (;;) {
        Packet next;
        if (p.muxQueue.pop(next) == 0) break;  // closed and drained
        if (!write(next)) {
          p.writeFailed = true;
          std::clog << LogLevel::Error
                    << formatString("%p writeAsync %s#%d packet@%f error", static_cast<void*>(this),
                                    mediaTypeName(next.type), next.streamIndex, next.pts)
                    << std::endl;
        }
      }
    });
  }
  return 1;
}

}  // namespace zel::abi
