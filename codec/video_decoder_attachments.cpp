// VideoDecoder's per-frame attachments: what the bitstream parser reports (ParserEvents) is kept by frame
// time in ms, and applied to the frame of that time (or one within 1 ms) when it is handed out.
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>

#include "codec/video_decoder_private.h"
#include "core/format_string.h"
#include "zel/log.h"

namespace zel::abi {
namespace {

// Entries the map may hold before it is pruned.
constexpr size_t kMaxEntries = 8;
// Entries this far (ms) before a frame's time are stale once the map is over its size.
constexpr int64_t kStaleMs = 1000;

// The map key of a time: whole ms, rounded; times outside int64 (the end marker's largest double, NaN)
// land on the ends of the range.
int64_t timeKey(double seconds) {
  const double ms = seconds * 1000.0;
  // NaN is tested first because it fails both comparisons below and would reach llrint, whose
  // result is unspecified for values that do not fit.
  if (std::isnan(ms)) return std::numeric_limits<int64_t>::min();
  if (ms >= 9.2e18) return std::numeric_limits<int64_t>::max();
  if (ms <= -9.2e18) return std::numeric_limits<int64_t>::min();
  // 0.0417 s is 41.7 ms and becomes key 42.
  return std::llrint(ms);
}

// The alpha step comes first because it replaces the frame; everything set afterwards lands on the
// frame that is handed out.
void apply(const FrameAttachment& a, VideoFrame& frame) {
  if (a.layerFrame && a.layerFrame->isValid() && (a.layerFlags & VideoDecoder::Layer))
    frame = frame.addAlphaPlane(*a.layerFrame);
  if (a.hdr) frame.set(*a.hdr);
  if (a.raw && frame.format().isBayer()) {
    frame.set(*a.raw);
    ColorSpace cs;
    // The frame's color space is read before it is changed, so only primaries, transfer and range
    // are overridden.
    frame.colorSpace(&cs);
    cs.primaries = ColorSpace::Primary::XYZ;
    cs.transfer = ColorSpace::Transfer::scRGBLinear;
    cs.range = ColorSpace::Range::Wide;
    frame.setColorSpace(cs, true);
  }
  if (a.captions && a.captions->constData())
    frame.setMetadata(".a53cc", std::string(reinterpret_cast<const char*>(a.captions->constData()), a.captions->size()));
  for (const auto& [type, payload] : a.sei) frame.setMetadata(zel::formatString(".sei.%d", type), payload);
}

}  // namespace

// The caller must hold attachmentMutex, and may use the returned reference only while holding it,
// since applyAttachments and clearAttachments erase entries. Reports of different kinds for the
// same millisecond share one entry. The first report moves attachmentState from -1 to 0, which
// switches applyAttachments on.
FrameAttachment& VideoDecoder::Private::record(double time, const char* label) {
  if (attachmentState.load() < 0) {
    std::clog << LogLevel::Debug << zel::formatString("per frame %s parsed @%fs", label, time) << std::endl;
    attachmentState.store(0);
  }
  return attachments[timeKey(time)];
}

// Picks the attachment for a frame in three steps: the entry with the same key, else one 1 ms
// away, else whatever current holds. The last case lets a frame without a report of its own carry
// on with the latest metadata.
void VideoDecoder::Private::applyAttachments(VideoFrame& frame) {
  if (attachmentState.load() < 0) return;
  const int64_t key = timeKey(frame.timestamp());
  std::lock_guard<std::mutex> lock(attachmentMutex);
  const auto exact = attachments.find(key);
  if (exact != attachments.end()) {
    // The whole entry replaces current, so parts it lacks are not carried over from earlier
    // frames.
    current = exact->second;
    attachments.erase(exact);
    if (attachments.size() > kMaxEntries) attachments.erase(attachments.begin(), attachments.lower_bound(key));
  } else if (!attachments.empty()) {
    const int misses = attachmentState.fetch_add(1) + 1;
    std::clog << LogLevel::Debug
              << zel::formatString("per frame attachment not found @%lldms %fs. miss: %d. available: %llu",
                                   static_cast<long long>(key), frame.timestamp(), misses,
                                   static_cast<unsigned long long>(attachments.size()))
              << std::endl;
    // Rounding can put a frame and its report on neighboring keys, such as 1001 and 1000. An entry
    // used this way stays in the map until a later exact match or pruning removes it.
    for (const auto& [at, entry] : attachments) {
      // Keys an int64 apart cannot be subtracted; such entries are never near.
      if ((at > key ? static_cast<uint64_t>(at) - static_cast<uint64_t>(key)
                    : static_cast<uint64_t>(key) - static_cast<uint64_t>(at)) < 2) {
        current = entry;
        std::clog << LogLevel::Debug << zel::formatString("use attachment @%lldms", static_cast<long long>(at))
                  << std::endl;
        break;
      }
    }
    if (attachments.size() > kMaxEntries) {
      // The guard keeps key - kStaleMs from overflowing at the low end of the range. For key 5000
      // the limit is 4000, and entries below it go.
      const int64_t stale = key < std::numeric_limits<int64_t>::min() + kStaleMs ? key : key - kStaleMs;
      attachments.erase(attachments.begin(), attachments.lower_bound(stale));
    }
  }
  apply(current, frame);
}

void VideoDecoder::Private::clearAttachments() {
  std::lock_guard<std::mutex> lock(attachmentMutex);
  attachments.clear();
  current = FrameAttachment();
  // Back to -1, so frames skip the lookup until the next report.
  attachmentState.store(-1);
}

bool VideoDecoder::Private::parametersChanged(int width, int height, std::shared_ptr<Buffer> extra) {
  std::clog << LogLevel::Debug << zel::formatString("parameters change parsed from SPS: %dx%d", width, height)
            << std::endl;
  if (width < 1 || height < 1) return false;
  // The first size is only recorded, as there is nothing to compare it with. 1920x1080 first
  // returns false, a following 1280x720 returns true, and 1280x720 again returns false.
  const bool changed = spsWidth != 0 && spsHeight != 0 && (spsWidth != width || spsHeight != height);
  parameters.width = parameters.secondWidth = spsWidth = width;
  parameters.height = parameters.secondHeight = spsHeight = height;
  if (!changed) return false;
  // While this is set, onClose keeps the parser and the second-layer decoder. The new size and
  // extra data are stored before the owner is told, so a codec that reopens inside the call finds
  // them in parameters.
  reconfiguring = true;
  if (extra && extra->size() > 0) parameters.extra = extra;
  owner.onParametersChange(extra);
  reconfiguring = false;
  return true;
}

void VideoDecoder::Private::rawMetadata(double time, std::shared_ptr<RawMetadata> metadata) {
  processed.fetch_or(Raw);
  std::lock_guard<std::mutex> lock(attachmentMutex);
  // The pointer is copied into the entry for the matching frame, then moved into current for
  // frames that have no entry.
  record(time, "raw metadata").raw = metadata;
  current.raw = std::move(metadata);
}

void VideoDecoder::Private::hdrMetadata(double time, std::shared_ptr<HDRDynamicMetadata> metadata) {
  processed.fetch_or(DolbyVision);
  std::lock_guard<std::mutex> lock(attachmentMutex);
  record(time, "hdr dynamic metadata").hdr = metadata;
  current.hdr = std::move(metadata);
}

void VideoDecoder::Private::captions(double time, std::shared_ptr<Buffer> data) {
  processed.fetch_or(Captions);
  std::lock_guard<std::mutex> lock(attachmentMutex);
  // Captions are not written to current here, so they get there only when applyAttachments picks
  // up their entry.
  record(time, "a53cc").captions = std::move(data);
}

void VideoDecoder::Private::sei(double time, int type, std::string payload) {
  processed.fetch_or(SEI);
  std::lock_guard<std::mutex> lock(attachmentMutex);
  // One entry holds one payload per SEI type; a later one of the same type and time replaces it.
  record(time, "sei").sei[type] = payload;
  current.sei[type] = std::move(payload);
}

void VideoDecoder::Private::layerExtraData(std::shared_ptr<Buffer> extra, int flags) {
  processed.fetch_or(static_cast<uint16_t>(flags));
  // Only the first extra data creates the decoder; later ones do not reach it.
  if ((flags & Layer) && !subDecoder) createSubDecoder(flags, extra);
}

void VideoDecoder::Private::layerPacket(const Packet& packet, int flags) {
  if (!(flags & Layer)) return;
  processed.fetch_or(static_cast<uint16_t>(flags));
  if (!subDecoder) createSubDecoder(flags, nullptr);
  if (!subDecoder || subDecoder->decode(packet) < 0) return;
  VideoFrame layer;
  while (subDecoder->take(&layer) > 0) {
    std::lock_guard<std::mutex> lock(attachmentMutex);
    // The key is the layer frame's own time, not the packet's, because a decoder may return a
    // picture some packets later. The lock is taken per frame, so it is not held while the
    // sub-decoder works.
    FrameAttachment& entry = record(layer.timestamp(), "el(alpha)");
    entry.layerFrame = layer;
    entry.layerFlags = flags;
    current.layerFrame = layer;
    current.layerFlags = flags;
  }
}

}  // namespace zel::abi
