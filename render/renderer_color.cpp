// VideoRenderer output colour: the stored output colour space, the negotiation with the output in the
// draw cycle, the repair of implausible mastering metadata, and the picture effects.
#include <cmath>
#include <iostream>

#include "core/config.h"
#include "core/format_string.h"
#include "render/video_renderer_private.h"
#include "zel/log.h"

namespace zel::abi {
namespace {

// Told to the output in mode 0, and when the callback turns down the frame's colour.
const ColorSpace kSdrOutput{ColorSpace::Primary::BT709, ColorSpace::Transfer::UNSPECIFIED, ColorSpace::Matrix::RGB,
                            ColorSpace::Range::Full};

// The matrix is not part of the test: an output space whose matrix alone is invalid still counts
// as full.
bool fullySpecified(const ColorSpace& cs) {
  return cs.primaries != ColorSpace::Primary::INVALID && cs.transfer != ColorSpace::Transfer::INVALID &&
         cs.range != ColorSpace::Range::INVALID;
}

bool inRange(float v, float low, float high) { return v >= low && v <= high; }  // false for NaN

}  // namespace

// Coordinates and luminances are judged apart, so a bad white point does not cost a good luminance
// range. Content light and the dynamic record pass through as they came.
HDRMetadata sanitizeHdrMetadata(const HDRMetadata& in) {
  HDRMetadata out = in;
  MasteringMetadata& m = out.mastering;
  const float xs[4] = {m.rx, m.gx, m.bx, m.wx};
  const float ys[4] = {m.ry, m.gy, m.by, m.wy};
  bool valid = true;
  // One bad coordinate condemns all eight; mixing repaired and original points would describe a
  // gamut nobody mastered for.
  for (int i = 0; i < 4; ++i) valid = valid && inRange(xs[i], 0.0001f, 0.74f) && inRange(ys[i], 0.0001f, 0.84f);
  if (!valid) {
    const Primaries& p = GetPrimariesData(ColorSpace::Primary::P3_D65);
    m.rx = p.rx, m.ry = p.ry, m.gx = p.gx, m.gy = p.gy;
    m.bx = p.bx, m.by = p.by, m.wx = p.wx, m.wy = p.wy;
  }
  // Written as a negated "good" test so that NaN ends up in the repair. An unset 0/0 pair fails 0
  // > 0 and becomes 0.005 to 1000; 0.0001 to 4000 stays.
  if (!(m.maxLuminance > m.minLuminance && inRange(m.maxLuminance, 5, 10000) && inRange(m.minLuminance, 0, 5))) {
    m.minLuminance = 0.005f;
    m.maxLuminance = 1000.0f;
  }
  return out;
}

// ---- output colour space ---------------------------------------------------------------------------------

VideoRenderer& VideoRenderer::set(const ColorSpace& cs) {
  {
    std::lock_guard lock(d_->color.mutex);
    if (d_->color.output == cs) return *this;
    d_->color.output = cs;
    d_->color.changed = true;
  }
  // Asked after the lock is gone, so that whatever the request sets off can take the colour mutex.
  d_->requestUpdateIfAuto();
  return *this;
}

ColorSpace VideoRenderer::colorSpace() const {
  std::lock_guard lock(d_->color.mutex);
  return d_->color.output;
}

// colorStep calls the callback with the colour mutex held, so replacing it from another thread
// waits for a running call. Installing one does not set the changed flag.
VideoRenderer& VideoRenderer::onColorSpaceChanged(std::function<bool(ColorSpace*, HDRMetadata*)>&& callback) {
  std::lock_guard lock(d_->color.mutex);
  d_->color.callback = std::move(callback);
  return *this;
}

bool VideoRenderer::Private::colorChangedPending() { return color.changed.load(std::memory_order_acquire); }

// Takes in the frame's colour, then follows one of four ways: the callback decides (mode above 0,
// or below 0 with an incomplete output space), the stored output space is used (below 0 and
// complete), SDR is forced (0), or, with no callback to ask, nothing is sent.
void VideoRenderer::Private::colorStep(bool newFrame) {
  const GlobalConfig& config = globalConfig();
  const int32_t mode = config.drawHdrMode.load();
  const bool metadataOn = config.drawFlag.load();
  const VideoFrame& frame = current;
  std::lock_guard lock(color.mutex);
  ColorState& s = color;
  ColorSpace fcs{};
  frame.colorSpace(&fcs, false);
  bool changed = false;
  if (!(fcs == s.frame)) {
    s.frame = fcs;
    changed = true;
  }
  // Compared by type word; the record itself is kept alive by holding its frame.
  const HDRDynamicMetadata* dynamic = frame.hdrDynamicMetadata();
  // -1 stands for no record, so a record appearing or vanishing counts as a change too.
  const int32_t type = dynamic ? dynamic->type : -1;
  if (type != s.dynamicType) changed = true;
  s.dynamicType = type;
  // Only a dynamic record is pointed into; without one a handle kept would be two atomic steps a frame.
  if (dynamic) {
    s.holder = frame;
    s.holding = true;
  } else if (s.holding) {
    s.holder = VideoFrame();
    s.holding = false;
  }
  if (changed) s.changed = true;
  if (metadataOn != s.metadataSwitchSeen) {
    s.metadataSwitchSeen = metadataOn;
    s.changed = true;
  }
  const auto updateStored = [&] {
    const bool differs = frame.copyIfDifferent(&s.frame, &s.hdr);
    s.hdr.dynamic = dynamic;  // copyIfDifferent leaves a stale pointer when only the record changed
    return differs;
  };
  const bool full = fullySpecified(s.output);
  if ((mode > 0 || (mode < 0 && !full)) && s.callback) {
    // updateStored has to stay on the left: it refreshes s.frame and s.hdr, and behind a true
    // s.changed it would be skipped, leaving the callback with old values.
    if (updateStored() || s.changed) {
      ColorSpace c = s.frame;
      // A repaired copy, so the callback may edit it without touching the stored metadata.
      HDRMetadata md = sanitizeHdrMetadata(s.hdr);
      // With the metadata switch off the callback gets null, yet an accepted colour still goes out
      // with the repaired metadata.
      if (s.callback(&c, metadataOn ? &md : nullptr))
        owner->setColorSpace(c, md);
      else
        owner->setColorSpace(kSdrOutput, HDRMetadata{});
    }
    s.changed = false;
    return;
  }
  if (!s.changed) return;
  if (mode < 0 && full) {
    updateStored();
    HDRMetadata md = sanitizeHdrMetadata(s.hdr);
    // For HLG the mastering values are dropped; content light and the dynamic record are carried
    // over the reset.
    if (s.frame.transfer == ColorSpace::Transfer::HLG) {
      const ContentLightMetadata light = md.contentLight;
      const HDRDynamicMetadata* keep = md.dynamic;
      md = HDRMetadata{};
      md.contentLight = light;
      md.dynamic = keep;
    }
    if (s.callback) {
      // The callback is only informed here: its answer and its edits to c are ignored, but edits
      // to md do reach the output.
      ColorSpace c = s.output;
      s.callback(&c, metadataOn ? &md : nullptr);
    }
    owner->setColorSpace(s.output, md);
    // Without a new valid frame the output may not know the frame's colour yet: try again next draw.
    if (newFrame && frame.isValid()) s.changed = false;
  } else if (mode == 0) {
    if (s.callback) {
      ColorSpace c = kSdrOutput;
      s.callback(&c, nullptr);
    }
    owner->setColorSpace(kSdrOutput, HDRMetadata{});
    s.changed = false;
  } else {
    // There is no callback to ask, so the flag is dropped rather than met again on each draw.
    s.changed = false;
  }
}

// ---- effects ---------------------------------------------------------------------------------------------

VideoRenderer& VideoRenderer::set(VideoEffect effect, const float* values) {
  if (!values || effect < Brightness || effect > ColorOffset) return *this;
  // The order of the enumerators matters: those from ColorScale on take three values, those before
  // it one.
  const int count = effect >= ColorScale ? 3 : 1;
  // A NaN or infinite value would reach the shader and blank the picture.
  for (int i = 0; i < count; ++i) {
    if (!std::isfinite(values[i])) {
      std::clog << LogLevel::Warning
                << formatString("VideoRenderer::set(effect %d) refused: value %d is not finite",
                                static_cast<int>(effect), i)
                << std::endl;
      return *this;
    }
  }
  if (count == 3)
    std::clog << LogLevel::Debug << formatString("vo %f %f %f", values[0], values[1], values[2]) << std::endl;
  {
    std::lock_guard lock(d_->effects.mutex);
    Effects& e = d_->effects;
    // A count of 0 means not set, so a first value is stored even if it equals what the array
    // already holds.
    bool same = e.counts[effect] == count;
    for (int i = 0; same && i < count; ++i) same = e.values[effect][i] == values[i];
    if (same) return *this;
    for (int i = 0; i < count; ++i) e.values[effect][i] = values[i];
    e.counts[effect] = count;
    // Scale and offset exclude each other: setting one zeroes the other's count, and get() then
    // reports that one as not set.
    if (effect == ColorScale) e.counts[ColorOffset] = 0;
    if (effect == ColorOffset) e.counts[ColorScale] = 0;
  }
  changed(effect, values, count);
  d_->requestUpdateIfAuto();
  return *this;
}

// The pointer leads into the live array and the lock ends with the return, so a later set()
// changes what it shows. The overload below copies under the lock.
const float* VideoRenderer::get(VideoEffect effect) const {
  if (effect < Brightness || effect > ColorOffset) return nullptr;
  std::lock_guard lock(d_->effects.mutex);
  return d_->effects.counts[effect] ? d_->effects.values[effect] : nullptr;
}

// out needs room for three values with ColorScale and ColorOffset; an effect that is not set
// leaves it untouched and returns 0.
int VideoRenderer::get(VideoEffect effect, float* out) const {
  if (effect < Brightness || effect > ColorOffset) return 0;
  std::lock_guard lock(d_->effects.mutex);
  const int count = d_->effects.counts[effect];
  if (out)
    for (int i = 0; i < count; ++i) out[i] = d_->effects.values[effect][i];
  return count;
}

}  // namespace zel::abi
