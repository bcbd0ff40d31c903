// VideoDecoder frame path: packets through the parser (with the drop decisions), decoded frames through
// the drop target, the alpha repack and the frame-rate bookkeeping onto the output queue, and the
// consumer's take with the optional re-ordering by timestamp.
#include <cmath>
#include <cstring>
#include <iterator>

#include "codec/video_decoder_private.h"
#include "core/clock.h"
#include "core/mem_buffer.h"

namespace zel::abi {
namespace {

// A non-reference picture this far before the drop target is not needed to reach it.
constexpr double kNonRefLead = 1.0 / 24.0;
// Side data of a container's block additions: an 8-byte big-endian identifier, then the payload.
constexpr int32_t kBlockAdditionalSideData = 15;
constexpr uint64_t kAlphaBlockAddition = 1;
// More frames than this waiting in the re-order set release the earliest whatever the gaps.
constexpr size_t kMaxReorderFrames = 16;
// Regular gaps after the second frame that prove the earliest frame is in order.
constexpr int kRegularGaps = 4;

int64_t nowUs() { return nowNs() / 1000; }

uint64_t bigEndian64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

// Whether the earliest frame of the set may go (the set has no invalid frame at its front).
bool releaseEarliest(const std::multimap<double, VideoFrame>& set, int s, double z, double t0) {
  const size_t n = set.size();
  if (n == 0) return false;
  if (n > kMaxReorderFrames || s == 1) return true;
  if (n <= 2) return false;
  const double q = z * 0.25;
  auto it = std::next(set.begin());
  const double d = it->first - t0;
  if (d < q || std::fabs(d - z) < q) return true;
  int regular = 0;
  double p = it->first;
  for (++it; it != set.end(); ++it) {
    const double gap = it->first - p;
    if (gap > q && std::fabs(gap - z) >= q) break;
    ++regular;
    p = it->first;
  }
  return regular >= kRegularGaps;
}

}  // namespace

std::shared_ptr<Buffer> VideoDecoder::preprocess(const Packet& packet) {
  Private& d = *d_;
  const uint16_t bits = d.options.load();
  if (bits == 0 || !packet.buffer) return packet.buffer;
  if ((bits & DropToFrameRate) && d.parameters.frameRate > 0) {
    if (d.rateDrops.takeDrop()) return nullptr;
    d.rateDrops.sent(nowUs());
  }
  if ((bits & Layer) && d.isVPx) {
    const auto side = packet.sideData.find(kBlockAdditionalSideData);
    if (side != packet.sideData.end() && side->second.size() > 8 &&
        bigEndian64(side->second.data()) == kAlphaBlockAddition) {
      Packet alpha(packet);
      alpha.sideData.clear();
      alpha.buffer = std::make_shared<zel::MemBuffer>(static_cast<int64_t>(side->second.size() - 8),
                                                      side->second.data() + 8);
      d.layerPacket(alpha, Layer);
    }
  }
  if (!d.parser) return packet.buffer;
  uint8_t drop = d.dropOption;
  if (drop == Default && d.dropUntil.load() > packet.pts + kNonRefLead) drop = NonRef;
  std::shared_ptr<Buffer> result = d.parser->parsePacket(packet, bits, drop);
  if (!result && d.dropCallback) d.dropCallback(packet.pts);
  return result;
}

std::shared_ptr<Buffer> VideoDecoder::preprocess(std::shared_ptr<Buffer> extra) {
  Private& d = *d_;
  if (extra && extra->size() > 0 && !d.parser) d.chooseParser(true);
  if (!d.parser) return extra;
  return d.parser->parseExtraData(std::move(extra), d.options.load());
}

void VideoDecoder::frameDecoded(VideoFrame&& frame) {
  Private& d = *d_;
  d.decoded.fetch_add(1);
  if (d.dropUntil.load() > 0) {
    std::lock_guard<std::mutex> lock(d.dropMutex);
    const double target = d.dropUntil.load();
    // Pictures skipped while dropping leave gaps that are no spacing.
    d.spacing.interrupt();
    if (target > frame.timestamp() + d.spacing.span(frame.duration())) {
      if (d.passedSinceTarget > 0) ++d.passedSinceTarget;
      d.applyAttachments(frame);
      if (!d.lastDropped || d.lastDropped->timestamp() < frame.timestamp()) d.lastDropped = frame;
      return;
    }
    if (target > 0 && ++d.passedSinceTarget >= sortFrames()) {
      d.lastDropped.reset();
      d.passedSinceTarget = 0;
      d.dropUntil.store(0);
    }
  } else if (sortFrames() == 0) {  // out-of-order output has no spacing to learn
    std::lock_guard<std::mutex> lock(d.dropMutex);
    d.spacing.note(frame.timestamp());
  }
  if (d.parameters.par != 1.0f && frame.pixelAspectRatio() == 1.0f) frame.pixelAspectRatio(d.parameters.par);
  const zel::AlphaPacking packing = d.alphaPacking.load();
  if (packing != zel::AlphaPacking::None && !frame.nativeBuffer(VideoFrame::Main)) {
    VideoFrame repacked = zel::repackAlpha(frame, packing);
    if (repacked.isValid()) frame = repacked;
  }
  if ((d.options.load() & DropToFrameRate) && d.parameters.frameRate > 0)
    d.rateDrops.decoded(nowUs(), d.parameters.frameRate);
  d.output.push(std::move(frame));
}

int VideoDecoder::take(VideoFrame* out) {
  processOutput(0);
  const int s = sortFrames();
  if (s != 0) return d_->takeSorted(out, s);
  // Straight into out: a frame made only to be copied over costs an allocation a call.
  const int64_t n = d_->output.pop(out);
  if (n > 0 && out) d_->applyAttachments(*out);
  return static_cast<int>(n);
}

int VideoDecoder::Private::takeSorted(VideoFrame* out, int s) {
  std::lock_guard<std::mutex> lock(reorderMutex);
  VideoFrame next;
  while (output.pop(&next) > 0) {
    applyAttachments(next);
    const double t = next.timestamp();
    reorder.emplace(t, next);
  }
  if (reorder.empty()) return 0;
  const double z = reorder.begin()->second.duration();
  const double t0 = reorder.begin()->first;
  while (!reorder.empty() && !reorder.begin()->second.isValid()) reorder.erase(reorder.begin());
  if (!releaseEarliest(reorder, s, z, t0)) return 0;
  const int n = static_cast<int>(reorder.size());
  if (out) *out = reorder.begin()->second;
  reorder.erase(reorder.begin());
  return n;
}

void VideoDecoder::dropFramesUntil(double t) {
  Private& d = *d_;
  std::lock_guard<std::mutex> lock(d.dropMutex);
  const double current = d.dropUntil.load();
  if (t == current && t != 0) return;
  // A cancelled drop still delivers the latest picture it discarded.
  if (t == 0 && d.lastDropped) d.output.push(*d.lastDropped);
  d.lastDropped.reset();
  d.dropUntil.store(t);
  d.passedSinceTarget = 0;
  d.spacing.interrupt();
}

double VideoDecoder::dropFramesUntil() const { return d_->dropUntil.load(); }

void VideoDecoder::Private::clearDrop() {
  std::lock_guard<std::mutex> lock(dropMutex);
  dropUntil.store(0);
  passedSinceTarget = 0;
  lastDropped.reset();
  spacing.interrupt();
}

void VideoDecoder::Private::clearOutput() {
  output.clear();
  std::lock_guard<std::mutex> lock(reorderMutex);
  reorder.clear();
}

}  // namespace zel::abi
