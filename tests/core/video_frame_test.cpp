#include "zel/video_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <thread>
#include <vector>

#include "core/mem_buffer.h"
#include "support/log_capture.h"
#include "support/host_test_pool.h"
#include "zel/native_video_buffer.h"

using namespace zel::abi;
using zel::test::HostTestBuffer;
using zel::test::HostTestPool;

namespace {

using P = ColorSpace::Primary;
using T = ColorSpace::Transfer;
using M = ColorSpace::Matrix;
using R = ColorSpace::Range;

ColorSpace makeCs(P p, T t, M m, R r) {
  ColorSpace cs;
  cs.primaries = p;
  cs.transfer = t;
  cs.matrix = m;
  cs.range = r;
  return cs;
}

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

TEST(VideoFrame, CopiesPlanesIntoOneBlockAndRewritesStridesAndPointers) {
  const int w = 1920, h = 1080;
  auto y = pattern(size_t(w) * h, 1), u = pattern(960 * 540, 2), v = pattern(960 * 540, 3);
  const uint8_t* data[3] = {y.data(), u.data(), v.data()};
  int strides[3] = {0, 0, 0};
  VideoFrame f(w, h, VideoFormat(yuv420p), strides, data);
  ASSERT_TRUE(f.isValid());
  EXPECT_EQ(strides[0], 1920);
  EXPECT_EQ(strides[1], 960);
  EXPECT_EQ(strides[2], 960);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(f.buffer(i));
    EXPECT_EQ(data[i], f.buffer(i)->constData()) << i;
    EXPECT_EQ(f.bytesPerLine(i), strides[i]);
  }
  EXPECT_EQ(reinterpret_cast<uintptr_t>(data[0]) % 64, 0u);
  EXPECT_EQ(data[1], data[0] + 1920 * 1080);  // one block, planes in order
  EXPECT_EQ(data[2], data[1] + 960 * 540);
  EXPECT_EQ(std::memcmp(data[0], y.data(), y.size()), 0);
  EXPECT_EQ(std::memcmp(data[1], u.data(), u.size()), 0);
  EXPECT_EQ(std::memcmp(data[2], v.data(), v.size()), 0);
  EXPECT_EQ(f.buffer(3), nullptr);
  EXPECT_EQ(f.buffer(-1), nullptr);
}

TEST(VideoFrame, SetBuffersFollowsMissingPlanePointersInTheFirstBlock) {
  const int w = 64, h = 32;
  auto all = pattern(size_t(w) * h * 3 / 2, 9);
  const uint8_t* data[3] = {all.data(), nullptr, nullptr};
  int strides[3] = {0, 0, 0};
  VideoFrame f(w, h, VideoFormat(yuv420p), strides, data);
  EXPECT_EQ(std::memcmp(f.buffer(1)->constData(), all.data() + w * h, 32 * 16), 0);
  EXPECT_EQ(std::memcmp(f.buffer(2)->constData(), all.data() + w * h + 32 * 16, 32 * 16), 0);

  // Without a first pointer nothing is read, and the planes are only allocated.
  const uint8_t* none[3] = {nullptr, nullptr, nullptr};
  int zero[3] = {0, 0, 0};
  VideoFrame g(w, h, VideoFormat(yuv420p), zero, none);
  ASSERT_TRUE(g.buffer(2));
  EXPECT_EQ(none[2], g.buffer(2)->constData());

  // Strides given without data allocate; no strides allocate nothing.
  int padded[3] = {80, 48, 48};
  VideoFrame a(w, h, VideoFormat(yuv420p), padded);
  EXPECT_EQ(a.bytesPerLine(1), 48);
  EXPECT_DOUBLE_EQ(a.effectiveBytesPerLineNormalized(0), 64.0 / 80.0);
  VideoFrame b(w, h, VideoFormat(yuv420p));
  EXPECT_EQ(b.buffer(0), nullptr);
  EXPECT_FALSE(b.isValid());
}

TEST(VideoFrame, NegativeStridesAreCopiedTopDown) {
  const int w = 8, h = 4;
  auto img = pattern(size_t(w) * h, 5);  // stored bottom-up: the first row is the last one in memory
  const uint8_t* lastRow = img.data() + w * (h - 1);
  {
    VideoFrame f(w, h, VideoFormat(gray));
    ASSERT_TRUE(f.addBuffer(lastRow, -w, 0));
    EXPECT_EQ(f.bytesPerLine(0), w);
    for (int r = 0; r < h; ++r)
      EXPECT_EQ(std::memcmp(f.buffer(0)->constData() + r * w, lastRow - r * w, w), 0) << r;
  }
  {
    const uint8_t* data[1] = {lastRow};
    int strides[1] = {-w};
    VideoFrame f(w, h, VideoFormat(gray), strides, data);
    EXPECT_EQ(strides[0], w);
    ASSERT_TRUE(f.buffer(0));
    EXPECT_EQ(std::memcmp(f.buffer(0)->constData(), lastRow, w), 0);
    EXPECT_EQ(std::memcmp(f.buffer(0)->constData() + w, lastRow - w, w), 0);
  }
}

void countRelease(void** opaque) { ++*static_cast<int*>(*opaque); }

TEST(VideoFrame, AddBufferFromMemory) {
  const int w = 16, h = 8;
  auto bytes = pattern(size_t(w) * h, 3);
  int released = 0;
  const struct {
    const char* what;
    const uint8_t* data;
    int stride, plane;
    bool opaque, cleanup;
    bool ok, copied;
  } cases[] = {
      {"null data", nullptr, 0, 0, false, false, false, false},
      {"plane beyond the format", bytes.data(), 0, 3, false, false, false, false},
      {"opaque without cleanup", bytes.data(), 0, 0, true, false, false, false},
      {"cleanup without opaque", bytes.data(), 0, 0, false, true, false, false},
      {"copy", bytes.data(), 0, 0, false, false, true, true},
      {"first empty slot", bytes.data(), 0, -1, false, false, true, true},
      {"wrapped", bytes.data(), w, 0, true, true, true, false},
  };
  for (const auto& c : cases) {
    VideoFrame f(w, h, VideoFormat(nv12));
    const bool ok = f.addBuffer(c.data, c.stride, c.plane, c.opaque ? &released : nullptr,
                                c.cleanup ? &countRelease : nullptr);
    EXPECT_EQ(ok, c.ok) << c.what;
    if (!ok) continue;
    auto b = f.buffer(0);
    ASSERT_TRUE(b) << c.what;
    EXPECT_EQ(b->stride(), size_t(w)) << c.what;
    EXPECT_EQ(b->size(), size_t(w) * h) << c.what;
    EXPECT_EQ(b->constData() != bytes.data(), c.copied) << c.what;
    EXPECT_EQ(std::memcmp(b->constData(), bytes.data(), b->size()), 0) << c.what;
  }
  EXPECT_EQ(released, 1);  // the wrapped plane was released with its frame

  // The chroma plane has subsampled rows; with every slot taken a further plane fails.
  VideoFrame f(w, h, VideoFormat(nv12));
  ASSERT_TRUE(f.addBuffer(bytes.data(), 0, -1));
  ASSERT_TRUE(f.addBuffer(bytes.data(), 0, -1));
  EXPECT_EQ(f.buffer(1)->size(), size_t(w) * h / 2);
  EXPECT_FALSE(f.addBuffer(bytes.data(), 0, -1));
  EXPECT_FALSE(f.addBuffer(std::shared_ptr<Buffer2D>(), 0));
  EXPECT_FALSE(f.addBuffer(f.buffer(0), -1));
  EXPECT_TRUE(f.addBuffer(f.buffer(0), 1));  // replacing a slot is allowed
  EXPECT_EQ(f.buffer(1), f.buffer(0));
}

TEST(VideoFrame, ValidityAndCopies) {
  auto plane = std::make_shared<zel::MemBuffer2D>(16, 16);
  const struct {
    PixelFormat f;
    int w, h;
    bool plane, native, valid;
  } cases[] = {
      {gray, 16, 16, true, false, true},  {gray, 16, 16, false, true, true},  {gray, 16, 16, false, false, false},
      {gray, 0, 16, true, false, false},  {gray, 16, 0, true, false, false},  {unknown, 16, 16, false, true, false},
  };
  for (const auto& c : cases) {
    VideoFrame f(c.w, c.h, VideoFormat(c.f));
    if (c.plane) f.addBuffer(plane, 0);
    if (c.native) f.setNativeBuffer(std::make_shared<HostTestBuffer>());
    EXPECT_EQ(f.isValid(), c.valid) << c.f << " " << c.w << "x" << c.h;
    EXPECT_EQ(bool(f), c.valid);
  }
  VideoFrame a(16, 16, VideoFormat(gray));
  EXPECT_EQ(a.use_count(), 1);
  VideoFrame b = a;
  EXPECT_EQ(a.use_count(), 2);
  EXPECT_EQ(b.id(), a.id());
  b.setTimestamp(3.5);
  EXPECT_EQ(a.timestamp(), 3.5);  // one record
  VideoFrame c;
  EXPECT_NE(c.id(), a.id());
  EXPECT_GT(c.id(), a.id());
}

TEST(VideoFrame, NativeFrameHasDatalessPlaneDescriptors) {
  auto buf = std::make_shared<HostTestBuffer>();
  const int strides[2] = {2048, 0};
  VideoFrame f(1920, 1080, VideoFormat(nv12), buf, strides);
  EXPECT_TRUE(f.isValid());
  EXPECT_EQ(f.nativeBuffer(), buf);
  ASSERT_TRUE(f.buffer(1));
  EXPECT_EQ(f.buffer(0)->constData(), nullptr);
  EXPECT_EQ(f.bytesPerLine(0), 2048);
  EXPECT_EQ(f.bytesPerLine(1), 1920);
  EXPECT_EQ(f.buffer(0)->size(), size_t(2048) * 1080);
  EXPECT_EQ(f.buffer(1)->size(), size_t(1920) * 540);
  EXPECT_EQ(f.effectiveBytesPerLine(0), 1920);
  EXPECT_EQ(f.width(1), 960);
  EXPECT_EQ(f.height(1), 540);
  EXPECT_EQ(f.height(-1), 1080);
}

TEST(VideoFrame, RotationIsNormalised) {
  const struct {
    int in, out;
  } cases[] = {{-90, 270}, {720, 0}, {450, 90}, {-450, 270}, {359, 359}, {-360, 0}, {0, 0}};
  for (const auto& c : cases) {
    VideoFrame f;
    bool flag = false;
    f.setRotation(c.in, true);
    EXPECT_EQ(f.rotation(&flag), c.out) << c.in;
    EXPECT_TRUE(flag);
  }
  VideoFrame f;
  f.setRotation(90);
  EXPECT_EQ(f.rotation(), 90);
}

TEST(VideoFrame, ColorSpaceGuess) {
  const struct {
    PixelFormat f;
    int w, h;
    ColorSpace stored;
    ColorSpace expected;
  } cases[] = {
      {yuv420p, 720, 576, ColorSpace(), makeCs(P::BT470BG, T::INVALID, M::BT601, R::Limited)},
      {yuv420p, 720, 480, ColorSpace(), makeCs(P::SMPTE170M, T::INVALID, M::BT601, R::Limited)},
      {yuv420p, 720, 486, ColorSpace(), makeCs(P::SMPTE170M, T::INVALID, M::BT601, R::Limited)},
      {yuv420p, 1920, 1080, ColorSpace(), makeCs(P::BT709, T::INVALID, M::BT709, R::Limited)},
      {yuv420p, 1280, 720, ColorSpace(), makeCs(P::BT709, T::INVALID, M::BT709, R::Limited)},
      {yuv420p, 640, 360, ColorSpace(), makeCs(P::BT709, T::INVALID, M::BT601, R::Limited)},
      {p010le, 3840, 2160, makeCs(P::INVALID, T::PQ, M::BT2020_NCL, R::INVALID),
       makeCs(P::BT2100, T::PQ, M::BT2020_NCL, R::Limited)},
      {yuv420p, 720, 576, makeCs(P::UNSPECIFIED, T::BT709, M::BT709, R::Full),
       makeCs(P::BT709, T::BT709, M::BT709, R::Full)},
      {rgba, 640, 480, ColorSpace(), makeCs(P::BT709, T::sRGB, M::RGB, R::Full)},
      {xyz12le, 2048, 1080, ColorSpace(), makeCs(P::XYZ, T::XYZ, M::BT709, R::Full)},
  };
  for (const auto& c : cases) {
    VideoFrame f(c.w, c.h, VideoFormat(c.f));
    f.setColorSpace(c.stored, true);
    ColorSpace out;
    EXPECT_TRUE(f.colorSpace(&out, true));
    EXPECT_EQ(out, c.expected) << VideoFormat(c.f).name() << " " << c.w << "x" << c.h;
    ColorSpace raw;
    f.colorSpace(&raw, false);
    EXPECT_EQ(raw, c.stored);  // guessing does not store
  }
  VideoFrame unset(720, 576, VideoFormat(yuv420p));
  ColorSpace out;
  EXPECT_FALSE(unset.colorSpace(&out, true));
  EXPECT_EQ(out.primaries, P::BT470BG);
}

TEST(VideoFrame, SetColorSpaceFillsUnknownFieldsAndUpgradesToHdr) {
  const struct {
    const char* what;
    ColorSpace stored, given, expected;
  } cases[] = {
      {"decoder PQ kept", makeCs(P::BT2100, T::PQ, M::BT2020_NCL, R::Limited),
       makeCs(P::BT709, T::BT709, M::BT2020_NCL, R::Limited), makeCs(P::BT2100, T::PQ, M::BT2020_NCL, R::Limited)},
      {"SDR transfer upgraded, primaries kept", makeCs(P::BT2100, T::BT709, M::BT2020_NCL, R::Limited),
       makeCs(P::BT709, T::PQ, M::BT2020_NCL, R::Limited), makeCs(P::BT2100, T::PQ, M::BT2020_NCL, R::Limited)},
      {"SDR transfer upgraded with primaries", makeCs(P::BT709, T::BT709, M::BT2020_NCL, R::Limited),
       makeCs(P::BT2100, T::HLG, M::BT2020_NCL, R::Limited), makeCs(P::BT2100, T::HLG, M::BT2020_NCL, R::Limited)},
      {"other matrix: no upgrade", makeCs(P::BT709, T::BT709, M::BT709, R::Limited),
       makeCs(P::BT2100, T::PQ, M::BT709, R::Limited), makeCs(P::BT709, T::BT709, M::BT709, R::Limited)},
      {"matrix differs: no upgrade", makeCs(P::BT709, T::BT709, M::BT2020_NCL, R::Limited),
       makeCs(P::BT2100, T::PQ, M::BT2020_CL, R::Limited), makeCs(P::BT709, T::BT709, M::BT2020_NCL, R::Limited)},
      {"unknown fields filled", makeCs(P::RESERVED, T::UNSPECIFIED, M::RESERVED, R::INVALID),
       makeCs(P::BT709, T::BT709, M::BT709, R::Full), makeCs(P::BT709, T::BT709, M::BT709, R::Full)},
      {"RGB matrix is known", makeCs(P::BT709, T::sRGB, M::RGB, R::Full),
       makeCs(P::BT709, T::BT709, M::BT709, R::Limited), makeCs(P::BT709, T::sRGB, M::RGB, R::Full)},
  };
  for (const auto& c : cases) {
    VideoFrame f(64, 64, VideoFormat(p010le));
    f.setColorSpace(c.stored, true);
    f.setColorSpace(c.given, false);
    ColorSpace out;
    EXPECT_FALSE(f.colorSpace(&out, false)) << c.what;
    EXPECT_EQ(out, c.expected) << c.what;
  }
}

TEST(VideoFrame, HdrRecords) {
  VideoFrame f(64, 64, VideoFormat(p010le));
  EXPECT_EQ(f.hdrDynamicMetadata(), nullptr);
  EXPECT_EQ(f.rawMetadata(), nullptr);
  MasteringMetadata m;
  m.rx = 0.68f;
  m.maxLuminance = 1000;
  ContentLightMetadata cl{1000, 400};
  f.setMasteringMetadata(m).setContentLightMetadata(cl);
  MasteringMetadata mo;
  ContentLightMetadata clo;
  EXPECT_TRUE(f.masteringMetadata(&mo));
  EXPECT_EQ(mo.maxLuminance, 1000);
  EXPECT_TRUE(f.contentLightMetadata(&clo));
  EXPECT_EQ(clo.MaxFALL, 400u);

  HDRDynamicMetadata dv;
  dv.type = 1;
  f.set(dv);
  ASSERT_NE(f.hdrDynamicMetadata(), nullptr);
  ColorSpace cs;
  EXPECT_TRUE(f.colorSpace(&cs));
  EXPECT_EQ(cs, makeCs(P::BT2100, T::PQ, M::RGB, R::Full));

  RawMetadata raw;
  raw.present = 1;
  raw.scale = 2;
  f.set(raw);
  ASSERT_NE(f.rawMetadata(), nullptr);
  EXPECT_EQ(f.rawMetadata()->scale, 2);

  // copyIfDifferent: a renderer's record that already matches is left alone.
  ColorSpace rcs;
  HDRMetadata hdr;
  EXPECT_TRUE(f.copyIfDifferent(&rcs, &hdr));
  EXPECT_EQ(rcs, cs);
  EXPECT_EQ(hdr.contentLight.MaxCLL, 1000u);
  EXPECT_EQ(hdr.dynamic, f.hdrDynamicMetadata());
  EXPECT_FALSE(f.copyIfDifferent(&rcs, &hdr));
  EXPECT_FALSE(f.copyIfDifferent(&rcs, nullptr));
  hdr.contentLight.MaxFALL = 1;
  EXPECT_TRUE(f.copyIfDifferent(&rcs, &hdr));
  // NaN never equals itself, so a NaN field always counts as a change.
  m.wy = std::numeric_limits<float>::quiet_NaN();
  f.setMasteringMetadata(m);
  EXPECT_TRUE(f.copyIfDifferent(&rcs, &hdr));
  EXPECT_TRUE(f.copyIfDifferent(&rcs, &hdr));
}

TEST(VideoFrame, NativeBuffersAndLayers) {
  auto main = std::make_shared<HostTestBuffer>();
  auto extra = std::make_shared<HostTestBuffer>();
  VideoFrame f(64, 64, VideoFormat(nv12), main);
  f.setNativeBuffer(extra, VideoFrame::Alpha);
  EXPECT_EQ(f.nativeBuffer(VideoFrame::Alpha), extra);
  // Replacing the main buffer keeps the extra layer visible.
  auto main2 = std::make_shared<HostTestBuffer>();
  f.setNativeBuffer(main2);
  EXPECT_EQ(f.nativeBuffer(), main2);
  EXPECT_EQ(f.nativeBuffer(VideoFrame::Alpha), extra);
  EXPECT_EQ(f.layer(VideoFrame::Main), &f);

  // A single-channel frame becomes the layer, sharing its record.
  VideoFrame host(64, 64, VideoFormat(yuv420p));
  EXPECT_EQ(host.layer(VideoFrame::Alpha), nullptr);
  VideoFrame alpha(64, 64, VideoFormat(gray));
  host.set(VideoFrame::Alpha, alpha);
  ASSERT_NE(host.layer(VideoFrame::Alpha), nullptr);
  EXPECT_EQ(host.layer(VideoFrame::Alpha)->id(), alpha.id());
  EXPECT_EQ(alpha.use_count(), 2);

  // A YUV picture whose luma is the alpha is cut down to its luma plane in place.
  int strides[3] = {0, 0, 0};
  VideoFrame yuv(64, 64, VideoFormat(yuv420p), strides);
  VideoFrame target(64, 64, VideoFormat(yuv420p));
  target.set(VideoFrame::Alpha, yuv);
  EXPECT_EQ(yuv.format(), gray);
  EXPECT_TRUE(yuv.buffer(0));
  EXPECT_EQ(yuv.buffer(1), nullptr);
  EXPECT_EQ(target.layer(VideoFrame::Alpha)->id(), yuv.id());

  // Neither form: nothing happens; only layer 1 is accepted; a frame cannot be its own layer.
  VideoFrame other(64, 64, VideoFormat(yuv420p));
  other.set(VideoFrame::Alpha, VideoFrame(64, 64, VideoFormat(rgba)));
  EXPECT_EQ(other.layer(VideoFrame::Alpha), nullptr);
  other.set(VideoFrame::Main, alpha);
  EXPECT_EQ(other.layer(VideoFrame::Alpha), nullptr);
  VideoFrame single(64, 64, VideoFormat(gray));
  single.set(VideoFrame::Alpha, single);
  EXPECT_EQ(single.layer(VideoFrame::Alpha), nullptr);
  EXPECT_EQ(single.use_count(), 1);
}

TEST(VideoFrame, AddAlphaPlane) {
  int s3[3] = {0, 0, 0};
  int s1[1] = {0};
  VideoFrame pic(64, 32, VideoFormat(yuv420p), s3);
  VideoFrame alpha(64, 32, VideoFormat(gray), s1);
  VideoFrame viewOfPic = pic;
  VideoFrame merged = pic.addAlphaPlane(alpha);
  EXPECT_EQ(merged.id(), pic.id());
  EXPECT_EQ(viewOfPic.format(), yuva420p);  // changed in place
  ASSERT_TRUE(merged.buffer(3));
  EXPECT_EQ(merged.buffer(3), alpha.buffer(0));  // shares the alpha memory
  EXPECT_EQ(merged.layer(VideoFrame::Alpha), nullptr);

  // Different strides: the alpha frame becomes the layer.
  int padded[1] = {128};
  VideoFrame wide(64, 32, VideoFormat(gray), padded);
  VideoFrame pic2(64, 32, VideoFormat(yuv420p), s3);
  pic2.addAlphaPlane(wide);
  EXPECT_EQ(pic2.format(), yuv420p);
  ASSERT_NE(pic2.layer(VideoFrame::Alpha), nullptr);
  EXPECT_EQ(pic2.layer(VideoFrame::Alpha)->id(), wide.id());

  // A native frame and a format without an alpha variant take the layer too.
  VideoFrame native(64, 32, VideoFormat(nv12), std::make_shared<HostTestBuffer>());
  native.addAlphaPlane(alpha);
  EXPECT_EQ(native.format(), nv12);
  EXPECT_NE(native.layer(VideoFrame::Alpha), nullptr);
  VideoFrame p010(64, 32, VideoFormat(p010le), s3);
  p010.addAlphaPlane(alpha);
  EXPECT_NE(p010.layer(VideoFrame::Alpha), nullptr);
}

TEST(VideoFrame, MetadataMap) {
  VideoFrame f;
  const std::string& missing = f.metadata("nothing");
  EXPECT_TRUE(missing.empty());
  f.setMetadata(".a53cc", "cc").setMetadata("k", "1");
  EXPECT_EQ(f.metadata(".a53cc"), "cc");
  const std::string& ref = f.metadata("k");
  f.setMetadata("k", "2");
  EXPECT_EQ(ref, "2");
  int visited = 0;
  f.metadata([&](std::string_view, const std::string&) { return ++visited < 1; });
  EXPECT_EQ(visited, 1);
  visited = 0;
  f.metadata([&](std::string_view, const std::string&) { return ++visited > 0; });
  EXPECT_EQ(visited, 2);
}

TEST(VideoFrame, MetadataMapUnderConcurrentAccess) {
  VideoFrame f;
  constexpr int kWriters = 4, kKeys = 50, kRounds = 200;
  std::atomic<bool> stop{false};
  std::atomic<int> badValues{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kWriters; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r)
        for (int k = 0; k < kKeys; ++k) f.setMetadata("key" + std::to_string(k), "w" + std::to_string(t));
    });
  }
  std::thread reader([&] {
    while (!stop) {
      f.metadata([&](std::string_view key, const std::string& value) {
        if (key.substr(0, 3) != "key" || value.size() != 2 || value[0] != 'w') ++badValues;
        return true;
      });
      (void)f.metadata("key7").size();
    }
  });
  for (auto& t : threads) t.join();
  stop = true;
  reader.join();
  EXPECT_EQ(badValues, 0);
  int count = 0;
  f.metadata([&](std::string_view, const std::string&) { return ++count > 0; });
  EXPECT_EQ(count, kKeys);
}

// An edit is one step under the lock: edits from several threads (renderers tagging one frame) never
// lose each other's changes, as reading the value and setting it again could.
TEST(VideoFrame, MetadataEditsInPlaceAndConcurrentEditsAllCount) {
  const VideoFrame f;
  f.editMetadata("tags", [](std::string& v) { v += "a"; });
  EXPECT_EQ(f.metadata("tags"), "a") << "a key not set starts empty";
  f.editMetadata("tags", nullptr);
  EXPECT_EQ(f.metadata("tags"), "a");
  f.editMetadata("tags", [](std::string& v) { v.erase(0, 1); });
  EXPECT_EQ(f.metadata("tags"), "");
  constexpr int kThreads = 4, kEdits = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&f, t] {
      for (int i = 0; i < kEdits; ++i) f.editMetadata("tags", [t](std::string& v) { v += static_cast<char>('0' + t); });
    });
  for (auto& t : threads) t.join();
  const std::string tags = f.metadata("tags");
  EXPECT_EQ(tags.size(), static_cast<size_t>(kThreads * kEdits));
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(std::count(tags.begin(), tags.end(), static_cast<char>('0' + t)), kEdits) << t;
}

TEST(VideoFrame, SwapExchangesRecordsWithoutChangingTheirCounts) {
  VideoFrame a, b;
  a.setTimestamp(1);
  b.setTimestamp(2);
  const VideoFrame keepA = a;
  const int64_t idA = a.id(), idB = b.id();
  a.swap(b);
  EXPECT_EQ(a.id(), idB);
  EXPECT_EQ(b.id(), idA);
  EXPECT_EQ(a.timestamp(), 2);
  EXPECT_EQ(b.use_count(), 2) << "b and keepA";
  EXPECT_EQ(a.use_count(), 1);
  b.swap(b);
  EXPECT_EQ(b.id(), idA);
}

TEST(VideoFrame, DestructionLogsUnrenderedFramesAndCallsOnDestroy) {
  zel::test::LogCapture log;
  int destroyed = 0;
  {
    VideoFrame f;
    f.setTimestamp(1.5);
    f.setMetadata(".rt", "gl");
    f.onDestroy([&] { ++destroyed; });
    const std::string expected = "VideoFrame" + std::to_string(f.id()) + "@1.500000 to be destroyed is not rendered by gl";
    VideoFrame copy = f;
    f = VideoFrame();
    EXPECT_EQ(destroyed, 0);
    copy = VideoFrame();
    EXPECT_EQ(destroyed, 1);
    const auto lines = log.containing("to be destroyed");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, LogLevel::All);
    EXPECT_EQ(lines[0].second.find(expected), 0u) << lines[0].second;
  }
  {
    VideoFrame f;
    f.setMetadata(".rt", "");
  }
  EXPECT_EQ(log.containing("to be destroyed").size(), 1u);  // an empty value logs nothing
}

// Converts by making a frame of the wanted format and size; records what it was given.
class RecordingProcessor : public VideoProcessor {
 public:
  VideoFrame input;
  int pushes = 0;
  bool sawInitialize = false;
  bool sawSizeUpdate = false;
  bool sawColorSpaceUpdate = false;

 protected:
  bool push(const VideoFrame& in, int) override {
    input = in;
    ++pushes;
    return true;
  }
  bool pull(VideoFrame& out) override {
    sawInitialize = initializeRequired(false);
    sawSizeUpdate = updateSizeRequired(false);
    sawColorSpaceUpdate = updateColorSpaceRequired(false);
    const int w = outWidth() > 0 ? outWidth() : input.width();
    const int h = outHeight() > 0 ? outHeight() : input.height();
    int strides[4] = {};
    out = VideoFrame(w, h, VideoFormat(outFormat()), strides);
    out.setTimestamp(input.timestamp());
    return true;
  }
};

TEST(VideoFrame, ToSharesConvertsOrFails) {
  int strides[3] = {0, 0, 0};
  VideoFrame host(64, 32, VideoFormat(yuv420p), strides);
  host.setTimestamp(2.0).setDuration(0.04).setFieldStruct(VideoFrame::TopFieldFirst).pixelAspectRatio(2.0f);
  host.setMetadata("kept", "too");
  RecordingProcessor p;

  VideoFrame same = host.to(VideoFormat(yuv420p), -1, 0, nullptr, &p);
  EXPECT_EQ(same.id(), host.id());
  EXPECT_EQ(p.pushes, 0);

  VideoFrame converted = host.to(VideoFormat(rgba), 32, 16, nullptr, &p);
  EXPECT_EQ(p.pushes, 1);
  EXPECT_EQ(p.input.id(), host.id());
  EXPECT_EQ(converted.format(), rgba);
  EXPECT_EQ(converted.width(), 32);
  EXPECT_NE(converted.id(), host.id());
  EXPECT_TRUE(p.sawInitialize);
  EXPECT_TRUE(p.sawSizeUpdate);
  EXPECT_EQ(p.outFormat(), rgba);
  // What the picture is comes from the frame converted, whatever the converter copied.
  EXPECT_EQ(converted.duration(), 0.04);
  EXPECT_EQ(converted.fieldStruct(), VideoFrame::TopFieldFirst);
  EXPECT_EQ(converted.pixelAspectRatio(), 2.0f);
  EXPECT_EQ(converted.metadata("kept"), "too");

  // Frames without data convert to frames without data.
  VideoFrame empty(64, 32, VideoFormat(nv12));
  empty.setTimestamp(4.0);
  VideoFrame e1 = empty.to(VideoFormat(rgba), -1, -1, nullptr, &p);
  EXPECT_EQ(e1.format(), rgba);
  EXPECT_EQ(e1.width(), 0);
  EXPECT_EQ(e1.timestamp(), 4.0);
  VideoFrame e2 = empty.to(VideoFormat(rgba), 16, 8, nullptr, &p);
  EXPECT_EQ(e2.width(), 16);
  EXPECT_FALSE(e2.isValid());
  EXPECT_EQ(p.pushes, 1);

  // Block-compressed pictures are not converted.
  VideoFrame bc(64, 64, VideoFormat(bc1), std::make_shared<HostTestBuffer>());
  EXPECT_FALSE(bc.to(VideoFormat(rgba), -1, -1, nullptr, &p).isValid());

  // The helper of the processor base.
  VideoFrame viaHelper = p.process(host, VideoFormat(bgra));
  EXPECT_EQ(viaHelper.format(), bgra);
}

TEST(VideoFrame, ToMapsNativeBuffersToHost) {
  auto pool = std::make_shared<HostTestPool>();
  auto buffer = pool->getBuffer(VideoFormat(nv12), 64, 32, nullptr);
  ASSERT_TRUE(buffer);
  auto* hostBuffer = static_cast<HostTestBuffer*>(buffer.get());
  VideoFrame f(64, 32, VideoFormat(nv12), buffer);
  f.setTimestamp(7.0).setDuration(0.04).setRotation(90, true);
  f.setColorSpace(makeCs(P::BT709, T::BT709, M::BT709, R::Limited), true);
  f.setMetadata("kept", "too");
  f.pixelAspectRatio(2.0f);
  f.flip(true);
  RawMetadata raw;
  raw.present = 1;
  raw.whiteLevel = 1023;
  f.set(raw);
  ColorSpace wanted = makeCs(P::BT709, T::sRGB, M::RGB, R::Full);

  RecordingProcessor p;
  VideoFrame out = f.to(VideoFormat(rgba), -1, -1, &wanted, &p);
  EXPECT_EQ(out.format(), rgba);
  EXPECT_EQ(hostBuffer->maps, 1);
  EXPECT_EQ(hostBuffer->unmaps, 1);
  ASSERT_EQ(p.pushes, 1);
  const VideoFrame& in = p.input;
  EXPECT_EQ(in.format(), nv12);
  EXPECT_EQ(in.width(), 64);
  EXPECT_EQ(in.nativeBuffer(), nullptr);
  ASSERT_TRUE(in.buffer(1));
  EXPECT_NE(in.buffer(0)->constData(), hostBuffer->plane(0));  // a copy, not the mapping
  EXPECT_EQ(in.buffer(0)->constData()[0], 0x10);
  EXPECT_EQ(in.buffer(1)->constData()[0], 0x11);
  EXPECT_EQ(in.timestamp(), 7.0);
  EXPECT_EQ(in.duration(), 0.04);
  bool flag = false;
  EXPECT_EQ(in.rotation(&flag), 90);
  EXPECT_TRUE(flag);
  ColorSpace cs;
  EXPECT_TRUE(in.colorSpace(&cs));
  EXPECT_EQ(cs.matrix, M::BT709);
  // The host copy holds the picture as the GPU buffer does: every property carries over.
  EXPECT_EQ(in.metadata("kept"), "too");
  EXPECT_EQ(in.pixelAspectRatio(), 2.0f);
  EXPECT_TRUE(in.flip());
  ASSERT_TRUE(in.rawMetadata());
  EXPECT_EQ(in.rawMetadata()->whiteLevel, 1023);
  EXPECT_EQ(p.outColorSpace(), ColorSpace());  // process() adopted the result's (unset) colour space
  // So does the converted frame, whose planes and their coding are the converter's.
  EXPECT_EQ(out.timestamp(), 7.0);
  EXPECT_EQ(out.duration(), 0.04);
  EXPECT_EQ(out.rotation(), 90);
  EXPECT_EQ(out.pixelAspectRatio(), 2.0f);
  EXPECT_EQ(out.metadata("kept"), "too");
  EXPECT_FALSE(out.flip());

  // A buffer that cannot be mapped gives the frame itself.
  hostBuffer->failMaps = true;
  VideoFrame same = f.to(VideoFormat(rgba), -1, -1, nullptr, &p);
  EXPECT_EQ(same.id(), f.id());
  EXPECT_EQ(p.pushes, 1);
}

TEST(VideoFrame, ToUsesThePooledProcessorWhenNoneIsGiven) {
  FrameProcessor<VideoFrame>::registerOnce("VideoFrameTestProcessor", [] { return new RecordingProcessor; });
  if (FrameProcessor<VideoFrame>::registered().front() != "VideoFrameTestProcessor")
    GTEST_SKIP() << "another video processor is registered first";
  int strides[3] = {0, 0, 0};
  VideoFrame host(16, 16, VideoFormat(yuv420p), strides);
  VideoFrame out = host.to(VideoFormat(gray));
  EXPECT_EQ(out.format(), gray);
  EXPECT_EQ(out.width(), 16);
}

TEST(VideoProcessor, SizeAndColorSpaceFlags) {
  RecordingProcessor p;
  EXPECT_EQ(p.outWidth(), 0);
  int strides[1] = {0};
  VideoFrame in(8, 8, VideoFormat(gray), strides);
  VideoFrame first = p.process(in, VideoFormat(gray));
  EXPECT_TRUE(p.sawSizeUpdate);       // initially set
  EXPECT_TRUE(p.sawColorSpaceUpdate);
  p.outSize(0, 0);
  p.outColorSpace(ColorSpace());
  p.process(in, VideoFormat(gray));
  EXPECT_FALSE(p.sawInitialize);
  EXPECT_FALSE(p.sawSizeUpdate);
  EXPECT_FALSE(p.sawColorSpaceUpdate);
  p.outSize(4, 4);
  p.outColorSpace(makeCs(P::BT709, T::BT709, M::BT709, R::Full));
  EXPECT_EQ(p.outWidth(), 4);
  EXPECT_EQ(p.outHeight(), 4);
  VideoFrame out;
  EXPECT_TRUE(p.VideoProcessor::process(in, out));
  EXPECT_TRUE(p.sawInitialize);
  EXPECT_TRUE(p.sawSizeUpdate);
  EXPECT_TRUE(p.sawColorSpaceUpdate);
  EXPECT_EQ(out.width(), 4);
  // A result with a size hands it to the processor.
  VideoFrame sized(6, 2, VideoFormat(gray));
  p.VideoProcessor::process(in, sized);
  EXPECT_EQ(p.outWidth(), 6);
  EXPECT_EQ(p.outHeight(), 2);
}

}  // namespace
