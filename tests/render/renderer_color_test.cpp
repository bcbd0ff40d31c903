// Output colour negotiation, HDR metadata repair and picture effects, seen from the back-end.
#include <gtest/gtest.h>

#include <cfloat>

#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include "render/video_renderer_private.h"
#include "support/log_capture.h"
#include "tests/render/fake_video_renderer.h"

namespace zel {
namespace {

using namespace zel::test;
using abi::ColorSpace;
using abi::HDRMetadata;
using abi::sanitizeHdrMetadata;
using abi::VideoFrame;
using P = ColorSpace::Primary;
using T = ColorSpace::Transfer;
using Mx = ColorSpace::Matrix;
using R = ColorSpace::Range;

// The tests expect this both as the SDR fallback and as the output a renderer starts with. Its
// transfer is UNSPECIFIED, not BT709, so it never equals the space of an SDR frame made by
// colourFrame.
const ColorSpace kSdr{P::BT709, T::UNSPECIFIED, Mx::RGB, R::Full};
const ColorSpace kPqOut{P::BT2100, T::PQ, Mx::RGB, R::Full};
// Setting this leaves the output unspecified, and the choice then falls to the frame and the
// callback.
const ColorSpace kZero{P::INVALID, T::INVALID, Mx::RGB, R::INVALID};
// The values run as x and y of red, green, blue and white, then maximum and minimum luminance.
// Both groups pass sanitizeHdrMetadata unchanged, as the "valid" row of SanitisingTable checks.
const abi::MasteringMetadata kMastering{0.68f, 0.32f, 0.265f, 0.69f, 0.15f, 0.06f, 0.3127f, 0.329f, 1000, 0.005f};

enum class FrameKind { Sdr, Pq, Hlg };

// Builds a tagged 8x8 frame at time t. SDR frames return early and carry no HDR metadata; PQ and
// HLG frames share primaries, matrix and metadata and differ only in transfer, so a difference
// between their results comes from the transfer alone.
VideoFrame colourFrame(FrameKind kind, double t = 1) {
  VideoFrame f = hostFrame(t, 8, 8, abi::PixelFormat::yuv420p);
  if (kind == FrameKind::Sdr) {
    f.setColorSpace({P::BT709, T::BT709, Mx::BT709, R::Limited}, true);
    return f;
  }
  f.setColorSpace({P::BT2100, kind == FrameKind::Pq ? T::PQ : T::HLG, Mx::BT2020_NCL, R::Limited}, true);
  f.setMasteringMetadata(kMastering);
  f.setContentLightMetadata({1000, 400});
  return f;
}

// Reads the space back from the frame, so expectations follow what the frame reports and not a
// second copy of the literals in colourFrame.
ColorSpace frameSpace(const VideoFrame& f) {
  ColorSpace cs;
  f.colorSpace(&cs, false);
  return cs;
}

// What the back-end should receive: no call at all, the frame's own space with repaired metadata,
// kSdr with zeroed metadata, or the space set on the renderer. In the last case the metadata is
// the frame's, repaired, except that HLG loses its mastering values.
enum class Out { None, Frame, SdrZero, Output };

// One row of the table. The flag specified picks kPqOut or kZero as the renderer's output, and
// calledWith names the space the callback should be shown, which can differ from what the back-end
// gets in the end.
struct NegotiationCase {
  int mode;
  bool specified;
  std::optional<bool> callback;  // none, or what it answers
  Out out;
  enum { NotCalled, WithFrame, WithOutput, WithSdr } calledWith;
};

TEST(RendererColor, NegotiationTable) {
  using C = NegotiationCase;
  // With mode -1 a specified output wins and the callback's answer changes nothing; without one,
  // true takes the frame's space, false falls back to SDR, and no callback means no call. Mode 0
  // gives SDR whatever else is set. Mode 1 ignores the specified output and lets the callback
  // decide, again with no call when there is none. The 16 rows run with three frame kinds each, 48
  // renderers in all.
  const NegotiationCase cases[] = {
      {-1, true, std::nullopt, Out::Output, C::NotCalled},
      {-1, true, true, Out::Output, C::WithOutput},
      {-1, true, false, Out::Output, C::WithOutput},
      {-1, false, std::nullopt, Out::None, C::NotCalled},
      {-1, false, true, Out::Frame, C::WithFrame},
      {-1, false, false, Out::SdrZero, C::WithFrame},
      {0, true, std::nullopt, Out::SdrZero, C::NotCalled},
      {0, true, true, Out::SdrZero, C::WithSdr},
      {0, false, false, Out::SdrZero, C::WithSdr},
      {0, false, std::nullopt, Out::SdrZero, C::NotCalled},
      {1, true, std::nullopt, Out::None, C::NotCalled},
      {1, false, std::nullopt, Out::None, C::NotCalled},
      {1, true, true, Out::Frame, C::WithFrame},
      {1, false, true, Out::Frame, C::WithFrame},
      {1, true, false, Out::SdrZero, C::WithFrame},
      {1, false, false, Out::SdrZero, C::WithFrame},
  };
  for (const NegotiationCase& c : cases) {
    for (FrameKind kind : {FrameKind::Sdr, FrameKind::Pq, FrameKind::Hlg}) {
      const std::string what = "mode " + std::to_string(c.mode) + (c.specified ? " specified" : " zero") +
                               " callback " + (c.callback ? (*c.callback ? "true" : "false") : "none") +
                               " frame " + std::to_string(static_cast<int>(kind));
      // Declared before the renderer, so the option is in place when the renderer is built and
      // outlives it, because locals are destroyed in reverse order.
      ScopedOption option("renderer.draw.hdr", c.mode, -1);
      FakeVideoRenderer r;
      r.setSurfaceSize(10, 10);
      r.set(c.specified ? kPqOut : kZero);
      std::vector<std::pair<ColorSpace, bool>> seen;  // colour space given, metadata given
      if (c.callback) {
        const bool answer = *c.callback;
        r.onColorSpaceChanged([&seen, answer](ColorSpace* cs, HDRMetadata* md) {
          // The space is copied during the call, as the pointer is only the callback's to read;
          // for the metadata it is enough to note whether there was a pointer.
          seen.emplace_back(*cs, md != nullptr);
          return answer;
        });
      }
      const VideoFrame frame = colourFrame(kind);
      r.process(frame, nullptr);
      r.draw();
      const auto calls = r.colorCalls();
      // An SDR frame has all-zero mastering values, and repair replaces those with the P3
      // primaries and 1000 / 0.005. So even for SDR frames the Frame and Output rows expect a
      // non-zero red x, which tells them apart from the SdrZero rows.
      const HDRMetadata sanitized = sanitizeHdrMetadata({kind == FrameKind::Sdr ? abi::MasteringMetadata{} : kMastering,
                                                         kind == FrameKind::Sdr ? abi::ContentLightMetadata{}
                                                                                : abi::ContentLightMetadata{1000, 400},
                                                         nullptr});
      if (c.out == Out::None) {
        EXPECT_TRUE(calls.empty()) << what;
      } else {
        // ASSERT, not EXPECT, because calls[0] is read next. One process and one draw may
        // negotiate only once.
        ASSERT_EQ(calls.size(), 1u) << what;
        const ColorCall& call = calls[0];
        const abi::MasteringMetadata& m = call.metadata.mastering;
        switch (c.out) {
          case Out::Frame:
            EXPECT_EQ(call.output, frameSpace(frame)) << what;
            EXPECT_EQ(m.rx, sanitized.mastering.rx) << what;
            EXPECT_EQ(m.maxLuminance, sanitized.mastering.maxLuminance) << what;
            break;
          case Out::SdrZero:
            EXPECT_EQ(call.output, kSdr) << what;
            EXPECT_EQ(m.rx, 0.0f) << what;
            EXPECT_EQ(m.maxLuminance, 0.0f) << what;
            EXPECT_EQ(call.metadata.contentLight.MaxCLL, 0u) << what;
            break;
          case Out::Output:
            EXPECT_EQ(call.output, kPqOut) << what;
            // Only the mastering part is dropped for HLG; the content light level of 1000 still
            // has to arrive.
            if (kind == FrameKind::Hlg) {  // HLG goes without mastering values
              EXPECT_EQ(m.rx, 0.0f) << what;
              EXPECT_EQ(m.maxLuminance, 0.0f) << what;
              EXPECT_EQ(call.metadata.contentLight.MaxCLL, 1000u) << what;
            } else {
              EXPECT_EQ(m.rx, sanitized.mastering.rx) << what;
              EXPECT_EQ(m.minLuminance, sanitized.mastering.minLuminance) << what;
            }
            break;
          // Cannot be reached, since the outer condition has already taken None; it keeps the
          // switch complete over the enum.
          case Out::None: break;
        }
      }
      switch (c.calledWith) {
        case C::NotCalled: EXPECT_TRUE(seen.empty()) << what; break;
        // The callback sees the frame's space even in rows where its answer of false then sends
        // kSdr to the back-end.
        case C::WithFrame:
          ASSERT_EQ(seen.size(), 1u) << what;
          EXPECT_EQ(seen[0].first, frameSpace(frame)) << what;
          EXPECT_TRUE(seen[0].second) << what;
          break;
        case C::WithOutput:
          ASSERT_EQ(seen.size(), 1u) << what;
          EXPECT_EQ(seen[0].first, kPqOut) << what;
          break;
        // When SDR is forced the callback is told so with a null metadata pointer, so a callback
        // has to check that pointer before reading it.
        case C::WithSdr:
          ASSERT_EQ(seen.size(), 1u) << what;
          EXPECT_EQ(seen[0].first, kSdr) << what;
          EXPECT_FALSE(seen[0].second) << what;
          break;
      }
    }
  }
}

// Each step adds at most one back-end call, so the running count of 1, 2 and 3 shows which step
// negotiated. The second PQ frame differs from the first only in its time and must add none.
TEST(RendererColor, OnlyRealChangesNegotiateAgain) {
  FakeVideoRenderer r;
  r.setSurfaceSize(10, 10);
  int updates = 0;
  r.onUpdate([&updates] { ++updates; });
  r.process(colourFrame(FrameKind::Pq, 1), nullptr);
  r.draw();
  r.process(colourFrame(FrameKind::Pq, 2), nullptr);  // the same colour
  r.draw();
  EXPECT_EQ(r.colorCalls().size(), 1u);
  // Reset so that updates from processing the frames do not count; from here only set() is
  // measured, which reports a change of output but stays silent for an equal value.
  updates = 0;
  r.set(kSdr);  // already stored
  EXPECT_EQ(updates, 0);
  r.set(kPqOut);
  EXPECT_EQ(updates, 1);
  r.draw();  // no new frame, but the colour changed
  ASSERT_EQ(r.colorCalls().size(), 2u);
  EXPECT_EQ(r.colorCalls()[1].output, kPqOut);
  EXPECT_EQ(r.colorSpace(), kPqOut);
  {
    ScopedOption noMetadata("renderer.draw.flag", 0, 1);  // the metadata switch counts as a change
    r.onColorSpaceChanged([](ColorSpace*, HDRMetadata* md) { return md == nullptr; });
    // The frame has the same colour as the earlier ones, so the third call is not owed to a new
    // frame colour.
    r.process(colourFrame(FrameKind::Pq, 3), nullptr);
    r.draw();
    EXPECT_EQ(r.colorCalls().size(), 3u);
  }
}

// Nothing in an untagged frame differs from the stored frame colour, so only the start state makes the
// back-end learn its output; once, for the first frame.
TEST(RendererColor, AnUntaggedFirstFrameNegotiatesTheDefaultOutputOnce) {
  FakeVideoRenderer r;
  r.setSurfaceSize(10, 10);
  int called = 0;
  r.onColorSpaceChanged([&called](ColorSpace*, HDRMetadata*) { return ++called > 0; });
  // This draw must not use up the start state, or the first real frame would go by without telling
  // the back-end its output.
  r.draw();  // nothing to draw yet: no negotiation
  EXPECT_TRUE(r.colorCalls().empty());
  for (double t : {1.0, 2.0}) {
    r.process(hostFrame(t, 8, 8, abi::PixelFormat::yuv420p), nullptr);
    r.draw();
  }
  ASSERT_EQ(r.colorCalls().size(), 1u);
  EXPECT_EQ(r.colorCalls()[0].output, kSdr);
  EXPECT_EQ(called, 1);
}

// The callback receives a raw pointer to the dynamic record, so that record has to live in a frame
// the renderer itself holds. The test lets the caller's frames go out of scope, forces a new
// negotiation and compares addresses.
TEST(RendererColor, DynamicMetadataPointsIntoAFrameTheRendererHolds) {
  ScopedOption option("renderer.draw.hdr", 1, -1);
  FakeVideoRenderer r;
  r.setSurfaceSize(10, 10);
  std::vector<int32_t> types;
  const abi::HDRDynamicMetadata* pointer = nullptr;
  r.onColorSpaceChanged([&](ColorSpace*, HDRMetadata* md) {
    // -1 stands for no metadata or no dynamic record, which keeps it apart from the type 1 set
    // below.
    types.push_back(md && md->dynamic ? md->dynamic->type : -1);
    pointer = md ? md->dynamic : nullptr;
    return true;
  });
  abi::HDRDynamicMetadata dovi;
  dovi.type = 1;
  const VideoFrame* second = nullptr;
  {
    VideoFrame a = colourFrame(FrameKind::Pq, 1);
    a.set(dovi);
    r.process(a, nullptr);
    r.draw();
    VideoFrame b = colourFrame(FrameKind::Pq, 2);
    b.set(dovi);  // the same colour and type: no negotiation, but the record is b's now
    r.process(b, nullptr);
    r.draw();
  }
  (void)second;
  // One entry after two frames: the second frame caused no callback, so up to here the pointer is
  // the one handed out for the first frame.
  EXPECT_EQ(types, std::vector<int32_t>{1});
  r.set(kSdr);  // forces a negotiation after both caller handles are gone
  r.set(kZero);
  r.draw();
  ASSERT_EQ(types.size(), 2u);
  EXPECT_EQ(types[1], 1);
  // Compares addresses, not contents: both frames were given the same record, so only the address
  // shows that the current frame's copy was passed.
  EXPECT_EQ(pointer, r.currentFrame().hdrDynamicMetadata());
}

// Repair works on two groups, the eight chromaticities and the two luminances. One bad value
// replaces its whole group and leaves the other alone: green y at 0.85 brings back the P3 values
// for red x and white y too, while 1000 / 0.005 stays as given. The NaN row matters because
// comparisons with NaN are false, so a test for "too large" alone would let it through.
TEST(RendererColor, SanitisingTable) {
  const auto p3 = abi::GetPrimariesData(P::P3_D65);
  const struct {
    const char* what;
    abi::MasteringMetadata in;
    bool chromaticitiesKept;
    bool luminanceKept;
  } cases[] = {
      {"valid", kMastering, true, true},
      {"all zero", {}, false, false},
      {"red x above 0.74", {0.75f, 0.32f, 0.265f, 0.69f, 0.15f, 0.06f, 0.3127f, 0.329f, 1000, 0.005f}, false, true},
      {"white y NaN", {0.68f, 0.32f, 0.265f, 0.69f, 0.15f, 0.06f, 0.3127f, NAN, 1000, 0.005f}, false, true},
      {"green y above 0.84", {0.68f, 0.32f, 0.265f, 0.85f, 0.15f, 0.06f, 0.3127f, 0.329f, 1000, 0.005f}, false, true},
      {"max above 10000", {0.68f, 0.32f, 0.265f, 0.69f, 0.15f, 0.06f, 0.3127f, 0.329f, 10001, 0.005f}, true, false},
      {"max below 5", {0.68f, 0.32f, 0.265f, 0.69f, 0.15f, 0.06f, 0.3127f, 0.329f, 4, 0.005f}, true, false},
      {"min above 5", {0.68f, 0.32f, 0.265f, 0.69f, 0.15f, 0.06f, 0.3127f, 0.329f, 1000, 5.5f}, true, false},
      {"min negative", {0.68f, 0.32f, 0.265f, 0.69f, 0.15f, 0.06f, 0.3127f, 0.329f, 1000, -1}, true, false},
      {"max equals min", {0.68f, 0.32f, 0.265f, 0.69f, 0.15f, 0.06f, 0.3127f, 0.329f, 5, 5}, true, false},
  };
  abi::HDRDynamicMetadata dynamic;
  for (const auto& c : cases) {
    const HDRMetadata in{c.in, {700, 300}, &dynamic};
    const HDRMetadata out = sanitizeHdrMetadata(in);
    EXPECT_EQ(out.mastering.rx, c.chromaticitiesKept ? c.in.rx : p3.rx) << c.what;
    EXPECT_EQ(out.mastering.wy, c.chromaticitiesKept ? c.in.wy : p3.wy) << c.what;
    EXPECT_EQ(out.mastering.maxLuminance, c.luminanceKept ? c.in.maxLuminance : 1000.0f) << c.what;
    EXPECT_EQ(out.mastering.minLuminance, c.luminanceKept ? c.in.minLuminance : 0.005f) << c.what;
    // Content light and the dynamic pointer pass through unchanged in every row; the pointer is
    // the same address, not a copy of the record.
    EXPECT_EQ(out.contentLight.MaxCLL, 700u) << c.what;
    EXPECT_EQ(out.dynamic, &dynamic) << c.what;
  }
}

// Setting an equal value again reaches neither the back-end nor the update callback. ColorScale
// and ColorOffset exclude each other: storing one clears the other, so get() returns null for the
// one displaced.
TEST(RendererEffects, StorageExclusionAndChangeRules) {
  FakeVideoRenderer r;
  int updates = 0;
  r.onUpdate([&updates] { ++updates; });
  const float half = 0.5f;
  r.set(abi::Brightness, &half).set(abi::Brightness, &half);
  ASSERT_EQ(r.effectCalls().size(), 1u);
  EXPECT_EQ(updates, 1);
  EXPECT_EQ(*r.get(abi::Brightness), 0.5f);

  LogCapture log;
  const float scale[3] = {1.5f, 1, 0.5f}, offset[3] = {0.1f, 0, 0};
  r.set(abi::ColorScale, scale);
  EXPECT_EQ(log.containing("vo 1.500000 1.000000 0.500000").size(), 1u);
  r.set(abi::ColorOffset, offset);
  EXPECT_EQ(r.get(abi::ColorScale), nullptr);
  float copy[3] = {};
  // This form of get() copies into the caller's array and returns the number of values, 3 here, so
  // the array needs room for them.
  EXPECT_EQ(r.get(abi::ColorOffset, copy), 3);
  EXPECT_EQ(copy[0], 0.1f);
  r.set(abi::ColorScale, scale);  // stored again after the offset took its place
  EXPECT_EQ(r.get(abi::ColorOffset), nullptr);
  const auto calls = r.effectCalls();
  // Brightness once, then scale, offset and scale again make four. The last scale counts although
  // its values equal the first, because the offset had cleared it in between.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[1].first, abi::ColorScale);
  EXPECT_EQ(calls[1].second, (std::vector<float>{1.5f, 1, 0.5f}));

  // Refused: no values, an unknown effect.
  r.set(abi::Contrast, nullptr).set(static_cast<abi::VideoEffect>(7), &half);
  EXPECT_EQ(r.get(static_cast<abi::VideoEffect>(7)), nullptr);
  EXPECT_EQ(r.get(abi::Contrast), nullptr);
  EXPECT_EQ(r.effectCalls().size(), 4u);
}

// A value that is no number would reach the shader and blank the picture: refused (logged), the stored
// values unchanged; the finite extremes are stored.
TEST(RendererEffects, NonFiniteValuesAreRefused) {
  // The arrays have three values for every effect; single-value effects just pad with zeros. The
  // ColorScale rows put the bad value second or third, so checking only the first would not be
  // enough.
  const struct {
    abi::VideoEffect effect;
    float values[3];
    bool stored;
  } cases[] = {
      {abi::Brightness, {NAN, 0, 0}, false},         {abi::Contrast, {INFINITY, 0, 0}, false},
      {abi::Hue, {-INFINITY, 0, 0}, false},          {abi::Saturation, {-NAN, 0, 0}, false},
      {abi::ColorScale, {1, 1, NAN}, false},         {abi::ColorOffset, {INFINITY, 0, 0}, false},
      {abi::ColorScale, {1, -INFINITY, 1}, false},   {abi::Brightness, {FLT_MAX, 0, 0}, true},
      {abi::Contrast, {-FLT_MAX, 0, 0}, true},       {abi::Hue, {FLT_MIN, 0, 0}, true},
      {abi::ColorOffset, {-FLT_MAX, 0, FLT_MAX}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.effect) + ": " + std::to_string(c.values[0]) + " " + std::to_string(c.values[1]) +
                 " " + std::to_string(c.values[2]));
    FakeVideoRenderer r;
    // Finite and different from the values in the table, so the first set() is stored as the one
    // back-end call that a refused second set() must leave alone.
    const float before[3] = {0.25f, 0.5f, 0.75f};
    r.set(c.effect, before);
    LogCapture log(abi::LogLevel::Warning);
    r.set(c.effect, c.values);
    EXPECT_EQ(log.containing("is not finite").size(), c.stored ? 0u : 1u);
    float now[3] = {};
    // The count depends on the effect, and the loop compares only that many values.
    const int count = r.get(c.effect, now);
    ASSERT_GE(count, 1);
    for (int i = 0; i < count; ++i) EXPECT_EQ(now[i], c.stored ? c.values[i] : before[i]) << i;
    EXPECT_EQ(r.effectCalls().size(), c.stored ? 2u : 1u);
  }
}

}  // namespace
}  // namespace zel
