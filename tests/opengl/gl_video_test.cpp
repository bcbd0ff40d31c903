// The OpenGL video renderer drawing real frames into an application frame buffer on the platform's GL
// contexts, read back and compared with the picture computed on the CPU: host formats with padded planes,
// 10-bit and packed layouts, alpha over a background, HDR to SDR; the GL state the application had, the
// transforms of the base, effects from another thread, read-back and the GPU timer. Each flavour runs in
// a child: the GL switches are read once per process and the first EGL query fixes the process's EGL.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "codec/dovi_rpu.h"
#include "opengl/context.h"
#include "opengl/gl_timer.h"
#include "opengl/shader.h"
#include "opengl/video_node.h"
#include "opengl/gl_api.h"
#include "opengl/gl_video_renderer.h"
#include "opengl/texture.h"
#include "support/child_process.h"
#include "support/gl_test_context.h"
#include "support/log_capture.h"
#include "support/media_tool.h"
#include "zel/frame_reader.h"
#include "opengl/video_shader.h"
#include "render/shader/dolby_vision_record.h"
#include "tests/codec/dovi_rpu_fixture.h"
#include "tests/render/color_math_mirror.h"
#include "tests/render/shader_cases.h"
#include "zel/native_video_buffer.h"
#include "zel/render_api.h"
#include "zel/video_frame.h"
#include "zel/video_presenter.h"
#include "zel/video_renderer.h"

namespace {

using namespace XRB::opengl;
using zel::abi::ColorSpace;
using zel::abi::GLRenderAPI;
using zel::abi::PixelFormat;
using zel::abi::VideoFormat;
using zel::abi::VideoFrame;
using zel::abi::VideoRenderer;

// The drawing tests below carry the DISABLED_ prefix, so an ordinary run of the binary passes over
// them; this test starts them in one child per flavour, with ZEL_TEST_GL_FLAVOUR telling the child
// which context to make. The child's whole outcome is its exit code, and its output becomes the
// failure message. ASAN's halt_on_error=1 makes a memory error end the child instead of being
// logged and passed over.
TEST(GLVideo, EveryFlavour) {
  std::vector<std::string> flavours;
  // egl-compat and glx are left out of the list here, so a flavour added to glTestFlavours() is
  // run without a change to this test.
  for (const std::string& f : zel::test::glTestFlavours())
    if (f != "egl-compat" && f != "glx") flavours.push_back(f);
  for (const std::string& flavour : flavours) {
    SCOPED_TRACE(flavour);
    const zel::test::ChildResult r = zel::test::runTestInChild(
        "GLVideoChild.DISABLED_*", {{"ZEL_TEST_GL_FLAVOUR", flavour}, {"ASAN_OPTIONS", "detect_leaks=0:halt_on_error=1"}});
    EXPECT_EQ(r.exitCode, 0) << r.output;
  }
}

// Gamma-encoded components: 0 to 1 in kBars, but 0 to 255 in what fromYuv() and expected() return.
struct Rgb {
  double r, g, b;
};

// 75% bars: white, yellow, cyan, green, magenta, red, blue, black.
const Rgb kBars[8] = {{.75, .75, .75}, {.75, .75, 0}, {0, .75, .75}, {0, .75, 0},
                      {.75, 0, .75},   {.75, 0, 0},   {0, 0, .75},   {0, 0, 0}};
// BT.709 luma weights of red and blue; green is the remainder, 1 - 0.2126 - 0.0722 = 0.7152.
// toYuv() and fromYuv() must use the same pair, or the expected colours would drift from the codes
// put into the frames.
constexpr double kKr = 0.2126, kKb = 0.0722;

// BT.709 limited-range codes of a colour at a bit depth.
void toYuv(const Rgb& c, int bits, int* y, int* u, int* v) {
  // Limited-range codes grow by whole powers of two with the depth: scale is 1 at 8 bits and 4 at
  // 10 bits, so luma runs from 16 to 235 or from 64 to 940.
  const double scale = (1 << (bits - 8));
  // Luma is weighted from the encoded components, not from linear light. The divisors 2 * (1 -
  // kKb) and 2 * (1 - kKr) bring the colour differences into -0.5 to 0.5. For the blue bar, b - yl
  // is 0.75 * (1 - kKb), which gives 0.375, so u = 128 + 224 * 0.375 = 212.
  const double yl = kKr * c.r + (1 - kKr - kKb) * c.g + kKb * c.b;
  *y = static_cast<int>(std::lround((16 + 219 * yl) * scale));
  *u = static_cast<int>(std::lround((128 + 224 * (c.b - yl) / (2 * (1 - kKb))) * scale));
  *v = static_cast<int>(std::lround((128 + 224 * (c.r - yl) / (2 * (1 - kKr))) * scale));
}

// The colour those codes stand for, as 8-bit RGB.
Rgb fromYuv(int y, int u, int v, int bits) {
  const double scale = (1 << (bits - 8));
  // This starts from the rounded codes, not from the bar's exact colour, so the rounding of
  // toYuv() is part of the expected value and does not use up the tolerance of a comparison.
  const double yl = (y / scale - 16) / 219, pb = (u / scale - 128) / 224, pr = (v / scale - 128) / 224;
  const double r = yl + 2 * (1 - kKr) * pr, b = yl + 2 * (1 - kKb) * pb;
  // Green has no code of its own: it is what remains of the luma once the weighted red and blue
  // are taken out, so r and b have to be computed first.
  const double g = (yl - kKr * r - kKb * b) / (1 - kKr - kKb);
  // Rounded codes can land slightly below 0 or above 1; the clamp does what an 8-bit frame buffer
  // does with such a value.
  auto c = [](double x) { return std::clamp(x, 0.0, 1.0) * 255; };
  return {c(r), c(g), c(b)};
}

// At a width of 1920 a bar is 240 columns: x = 239 gives 1912 / 1920 = 0 and x = 240 gives 1. The
// min keeps an x at or past the right edge inside kBars.
int barOf(int x, int w) { return std::min(x * 8 / w, 7); }

// A frame of the bars in format f (w x h), planes with the given strides (0: the format's own), padding
// bytes filled with 0xAB so that any of it that shows spoils the picture; tagged BT.709 unless told not.
VideoFrame barFrame(PixelFormat f, int w, int h, std::vector<int> strides = {}, bool tagged = true) {
  const VideoFormat vf(f);
  const int planes = vf.planeCount();
  // A list shorter than the plane count is filled up with zeros, and each zero is then replaced by
  // the format's own line size, so an empty list means a frame without chosen padding.
  strides.resize(static_cast<size_t>(planes), 0);
  for (int p = 0; p < planes; ++p)
    if (!strides[static_cast<size_t>(p)]) strides[static_cast<size_t>(p)] = vf.bytesPerLine(w, p);
  std::vector<std::vector<uint8_t>> data(static_cast<size_t>(planes));
  // Must agree with the same choice in expected(): codes written at one depth and read back at the
  // other would be wrong by a factor of four.
  const int bits = f == zel::abi::p010le || f == zel::abi::yuv420p10le ? 10 : 8;
  for (int p = 0; p < planes; ++p) {
    const int ph = vf.height(h, p);
    const int pw = f == zel::abi::uyvy422 ? w / 2 : vf.width(w, p);  // uyvy422: pixel pairs
    const int stride = strides[static_cast<size_t>(p)];
    std::vector<uint8_t>& d = data[static_cast<size_t>(p)];
    d.assign(static_cast<size_t>(stride) * static_cast<size_t>(ph), 0xAB);
    for (int row = 0; row < ph; ++row) {
      uint8_t* line = d.data() + static_cast<size_t>(row) * static_cast<size_t>(stride);
      for (int x = 0; x < pw; ++x) {
        // Maps a column of a plane to the picture column whose bar it belongs to. In a 960-wide
        // chroma plane of a 1920-wide frame x = 120 stands for column 240, the first of bar 1.
        // Bars of 240 columns begin on even ones, so no chroma sample is shared by two bars.
        const int fullX = f == zel::abi::uyvy422 ? 2 * x : x * w / pw;
        const Rgb& c = kBars[barOf(fullX, w)];
        int y, u, v;
        toYuv(c, bits, &y, &u, &v);
        // Stores 16 bits with the low byte first, whatever the byte order of the machine. p010le
        // callers shift the code up by 6 because its ten bits sit at the top of the word, while
        // yuv420p10le keeps them at the bottom: luma 721 becomes 0xB440 in the former, stored as
        // 0x40, 0xB4.
        auto put16 = [&](int i, int value) {
          line[2 * i] = static_cast<uint8_t>(value & 0xff);
          line[2 * i + 1] = static_cast<uint8_t>(value >> 8);
        };
        auto byte = [](double x) { return static_cast<uint8_t>(std::lround(x * 255)); };
        switch (f) {
          case zel::abi::rgba: line[4 * x] = byte(c.r), line[4 * x + 1] = byte(c.g), line[4 * x + 2] = byte(c.b), line[4 * x + 3] = 255; break;
          // The unused fourth byte is 0 on purpose of the comparison: taken for alpha, it would
          // let the background through and the bars would be lost.
          case zel::abi::bgr0: line[4 * x] = byte(c.b), line[4 * x + 1] = byte(c.g), line[4 * x + 2] = byte(c.r), line[4 * x + 3] = 0; break;
          case zel::abi::gray: line[x] = byte(c.g); break;
          case zel::abi::nv12: if (p == 0) line[x] = static_cast<uint8_t>(y); else line[2 * x] = static_cast<uint8_t>(u), line[2 * x + 1] = static_cast<uint8_t>(v); break;
          case zel::abi::p010le: if (p == 0) put16(x, y << 6); else put16(2 * x, u << 6), put16(2 * x + 1, v << 6); break;
          case zel::abi::yuv420p10le: put16(x, p == 0 ? y : p == 1 ? u : v); break;
          case zel::abi::uyvy422:
            line[4 * x] = static_cast<uint8_t>(u), line[4 * x + 1] = static_cast<uint8_t>(y), line[4 * x + 2] = static_cast<uint8_t>(v), line[4 * x + 3] = static_cast<uint8_t>(y);
            break;
          default: line[x] = static_cast<uint8_t>(p == 0 ? y : p == 1 ? u : p == 2 ? v : 128); break;  // planar 8-bit, alpha 128
        }
      }
    }
  }
  std::vector<const uint8_t*> ptrs;
  for (auto& d : data) ptrs.push_back(d.data());
  VideoFrame frame(w, h, vf, strides.data(), ptrs.data());
  if (!tagged) return frame;
  ColorSpace cs;
  // Gray values are written as plain 0 to 255 levels and not as limited-range luma, so they are
  // tagged full range like RGB. A limited-range tag would stretch them away from what expected()
  // returns.
  if (vf.isRGB() || f == zel::abi::gray) {
    cs.primaries = ColorSpace::Primary::BT709;
    cs.transfer = ColorSpace::Transfer::BT709;
    cs.matrix = ColorSpace::Matrix::RGB;
    cs.range = ColorSpace::Range::Full;
  } else {
    cs.primaries = ColorSpace::Primary::BT709;
    cs.transfer = ColorSpace::Transfer::BT709;
    cs.matrix = ColorSpace::Matrix::BT709;
    cs.range = ColorSpace::Range::Limited;
  }
  frame.setColorSpace(cs, true);
  return frame;
}

// The expected colour of a bar in format f.
Rgb expected(PixelFormat f, int bar) {
  const Rgb& c = kBars[bar];
  // Rounded just as barFrame() rounds the bytes: 0.75 * 255 = 191.25 is stored as 191 and has to
  // be expected as 191 for a tolerance of 0 to hold.
  if (VideoFormat(f).isRGB()) return {std::lround(c.r * 255) * 1.0, std::lround(c.g * 255) * 1.0, std::lround(c.b * 255) * 1.0};
  // barFrame() takes a gray level from the green component, so the first four bars are 191 and the
  // last four are 0.
  if (f == zel::abi::gray) {
    const double g = std::lround(c.g * 255);
    return {g, g, g};
  }
  const int bits = f == zel::abi::p010le || f == zel::abi::yuv420p10le ? 10 : 8;
  int y, u, v;
  toYuv(c, bits, &y, &u, &v);
  return fromYuv(y, u, v, bits);
}

// Frame-buffer binds the library makes, seen through a wrapper around the driver's lookup.
zel::test::GLTestContext* g_native = nullptr;
// The names bound so far, in order. The test's own binds through gl() can pass the recorder as
// well, so a test clears the list right before the draw it wants to watch.
std::vector<GLuint> g_binds;
void (*real_BindFramebuffer)(GLenum, GLuint) = nullptr;
void rec_BindFramebuffer(GLenum target, GLuint fbo) {
  g_binds.push_back(fbo);
  real_BindFramebuffer(target, fbo);
}
// Keeps the driver's function in real_BindFramebuffer and hands out the recorder in its place.
// Both spellings of the name share one recorder and one saved pointer, so the spelling looked up
// last is the one forwarded to. A null result is passed on unchanged, so that a missing function
// still looks missing.
void* lookup(const char* name) {
  void* real = g_native->lookup(name);
  if (real && (std::strcmp(name, "glBindFramebuffer") == 0 || std::strcmp(name, "glBindFramebufferEXT") == 0)) {
    real_BindFramebuffer = reinterpret_cast<void (*)(GLenum, GLuint)>(real);
    return reinterpret_cast<void*>(&rec_BindFramebuffer);
  }
  return real;
}

// The child's context and the application's frame buffer the renderer draws into.
struct Scene {
  // Declared before appFbo, and members are destroyed in reverse order, so the frame buffer object
  // goes while its context still exists.
  std::unique_ptr<zel::test::GLTestContext> native;
  Context* ctx = nullptr;
  std::unique_ptr<FBO> appFbo;
  int w = 0, h = 0;

  // The order matters: lookup() dereferences g_native, so that is set before the resolver is
  // installed, and the resolver is installed before Context::current() is first asked for, so that
  // entry points fetched from then on pass through lookup(). False means that there is no usable
  // context or frame buffer.
  bool open(int width, int height) {
    std::string why;
    native = zel::test::makeGLTestContext(std::getenv("ZEL_TEST_GL_FLAVOUR"), &why);
    if (!native) return false;
    g_native = native.get();
    setForeignApiResolver(&lookup);
    if (!native->makeCurrent()) return false;
    ctx = Context::current();
    if (!ctx) return false;
    return resize(width, height);
  }
  // Puts a new frame buffer object in place of the old one. A GLRenderAPI record filled earlier
  // still names the old object, which is why the tests call makeRenderer() again after a resize.
  // Needs the scene's context to be current.
  bool resize(int width, int height) {
    w = width, h = height;
    appFbo = std::make_unique<FBO>();
    return appFbo->resize(w, h);
  }
  // RGBA rows of the application's frame buffer, top row first.
  std::vector<uint8_t> pixels() {
    std::vector<uint8_t> px(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    appFbo->readPixels(px.data(), px.size());
    // OpenGL counts rows from the bottom, so row y from the top is row h - 1 - y of what was read.
    // The tests rely on the flip when they compare with frames, whose first row is the top one.
    std::vector<uint8_t> top(px.size());
    const size_t row = static_cast<size_t>(w) * 4;
    for (int y = 0; y < h; ++y) std::memcpy(&top[static_cast<size_t>(y) * row], &px[static_cast<size_t>(h - 1 - y) * row], row);
    return top;
  }
};

// Writes the current frame buffer's name into api and hands the renderer a pointer to that record,
// so the caller keeps api alive for as long as the renderer may use it. The result can be null,
// which SetUp() checks.
std::unique_ptr<VideoRenderer> makeRenderer(Scene& s, GLRenderAPI& api) {
  api.fbo = static_cast<int32_t>(s.appFbo->id());
  auto r = VideoRenderer::create(&api);
  if (r) r->setSurfaceSize(static_cast<float>(s.w), static_cast<float>(s.h));
  return r;
}

// Gives the frame to the renderer and draws it at once. As the tests below show, the result is the
// drawn frame's timestamp, or -1 when nothing was drawn. The context has to be current on the
// calling thread.
double drawFrame(VideoRenderer& r, const VideoFrame& f) {
  r.process(f, nullptr);
  return r.draw();
}

const uint8_t* at(const std::vector<uint8_t>& px, int w, int x, int y) {
  return &px[(static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 4];
}

// Bars compared 4 pixels away from their edges, every other row; the worst channel difference.
double worstBarError(const std::vector<uint8_t>& px, int w, int h, const std::function<Rgb(int)>& want) {
  double worst = 0;
  for (int y = 0; y < h; y += 2)
    for (int x = 0; x < w; ++x) {
      const int bar = barOf(x, w);
      // Near an edge the interpolated chroma mixes two bars, so those columns are left out: of bar
      // 1, columns 240 to 479, only 244 to 475 are compared. At the picture's own borders the
      // neighbour is clamped into the picture, so the outermost columns do count.
      if (barOf(x - 4 < 0 ? 0 : x - 4, w) != bar || barOf(std::min(x + 4, w - 1), w) != bar) continue;
      const Rgb e = want(bar);
      const uint8_t* p = at(px, w, x, y);
      worst = std::max({worst, std::abs(p[0] - e.r), std::abs(p[1] - e.g), std::abs(p[2] - e.b)});
    }
  return worst;
}

class GLVideoChild : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here also keeps the test body from running, so someone who runs the disabled tests
    // by hand without a flavour sees skips and not failures.
    if (!std::getenv("ZEL_TEST_GL_FLAVOUR")) GTEST_SKIP() << "child only";
    // A width of 1920 divides evenly into the 8 bars of 240 columns and into the 64 steps of 30
    // columns that the PQ and Dolby Vision tests use.
    ASSERT_TRUE(scene.open(1920, 64)) << "no GL context";
    renderer = makeRenderer(scene, api);
    ASSERT_TRUE(renderer);
  }
  // The order of these members is a rule: the renderer is destroyed first, then the record it was
  // given a pointer to, and last the scene with the GL context.
  Scene scene;
  GLRenderAPI api;
  std::unique_ptr<VideoRenderer> renderer;
};

// One renderer draws all the cases in turn, so each one also checks the switch from the former
// format and plane layout. A padding byte that is sampled by mistake shows as a wrong colour near
// the right end of a bar or of the picture.
TEST_F(GLVideoChild, DISABLED_HostFormatsMatchTheCpu) {
  struct Case {
    const char* what;
    PixelFormat format;
    std::vector<int> strides;
    // Largest accepted difference per channel in 8-bit steps. RGB bytes have to arrive unchanged,
    // while the YUV cases allow for the rounding of the shader's matrix and of its output.
    double tolerance;
  } cases[] = {
      {"rgba", zel::abi::rgba, {}, 0},
      {"bgr0", zel::abi::bgr0, {}, 0},
      {"yuv420p", zel::abi::yuv420p, {}, 2},
      {"yuv420p padded 2048", zel::abi::yuv420p, {2048, 1024, 1024}, 2},
      {"yuv420p luma 1920, chroma 1024", zel::abi::yuv420p, {1920, 1024, 1024}, 2},
      {"nv12", zel::abi::nv12, {}, 2},
      {"nv12 padded 2048", zel::abi::nv12, {2048, 2048}, 2},
      {"yuv422p", zel::abi::yuv422p, {}, 2},
      {"p010", zel::abi::p010le, {}, 2},
      {"yuv420p10le", zel::abi::yuv420p10le, {}, 2},
      {"gray", zel::abi::gray, {}, 1},
      {"uyvy422", zel::abi::uyvy422, {}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const VideoFrame frame = barFrame(c.format, scene.w, scene.h, c.strides);
    ASSERT_TRUE(frame.isValid());
    EXPECT_GE(drawFrame(*renderer, frame), 0);
    const std::vector<uint8_t> px = scene.pixels();
    EXPECT_LE(worstBarError(px, scene.w, scene.h, [&](int bar) { return expected(c.format, bar); }), c.tolerance);
  }
}

// Transparency reaches the renderer by two routes: a separate gray frame attached as the alpha
// layer, and the fourth plane of yuva420p. Both carry 128 throughout, so one formula serves both
// cases.
TEST_F(GLVideoChild, DISABLED_AlphaOverTheBackground) {
  const float bg[3] = {0, 0, 1};
  renderer->setBackgroundColor(bg[0], bg[1], bg[2], 1);
  VideoFrame layer(scene.w, scene.h, VideoFormat(zel::abi::gray));
  {
    std::vector<uint8_t> a(static_cast<size_t>(scene.w) * static_cast<size_t>(scene.h), 128);
    const uint8_t* ptr = a.data();
    int stride = scene.w;
    layer = VideoFrame(scene.w, scene.h, VideoFormat(zel::abi::gray), &stride, &ptr);
  }
  VideoFrame rgbaWithLayer = barFrame(zel::abi::rgba, scene.w, scene.h);
  rgbaWithLayer.set(VideoFrame::Alpha, layer);
  struct Case {
    const char* what;
    VideoFrame frame;
    PixelFormat colours;
  } cases[] = {{"rgba with an alpha layer", rgbaWithLayer, zel::abi::rgba},
               {"yuva420p", barFrame(zel::abi::yuva420p, scene.w, scene.h), zel::abi::yuv420p}};
  // Every pixel is colour * a + background * (1 - a), with a about 0.502. For the white rgba bar,
  // 191 gives 95.9 in red, and blue gets 127 more from the background, 222.9.
  const double a = 128 / 255.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    drawFrame(*renderer, c.frame);
    EXPECT_LE(worstBarError(scene.pixels(), scene.w, scene.h,
                            [&](int bar) {
                              const Rgb e = expected(c.colours, bar);
                              return Rgb{e.r * a + bg[0] * 255 * (1 - a), e.g * a + bg[1] * 255 * (1 - a),
                                         e.b * a + bg[2] * 255 * (1 - a)};
                            }),
              2);
  }
}

// Columns of a gray frame alternate dark and light. Drawn into pixels of its own size, each pixel is the
// texel under it: only the two levels show, column by column (the plane is then sampled unfiltered, which
// reads the same there). Drawn at twice the size by the same renderer, the filter blends neighbours and
// levels between show; back at its own size they are gone again.
TEST_F(GLVideoChild, DISABLED_UnscaledPlanesShowTheirTexelsAndScaledOnesAreFiltered) {
  constexpr int kW = 64, kH = 16;
  std::vector<uint8_t> columns(static_cast<size_t>(kW) * kH);
  // The parity of the flat index is that of the column only because kW is even; with an odd width
  // the pattern would shift by one from row to row and become a checkerboard.
  for (size_t i = 0; i < columns.size(); ++i) columns[i] = i % 2 ? 235 : 16;
  const uint8_t* ptr = columns.data();
  int stride = kW;
  const VideoFrame frame(kW, kH, VideoFormat(zel::abi::gray), &stride, &ptr);
  // The frame buffer has the larger size from the start and only the surface size changes between
  // the cases, so all three draws go through the same renderer and the same frame buffer.
  ASSERT_TRUE(scene.resize(2 * kW, 2 * kH));
  renderer = makeRenderer(scene, api);
  const struct {
    const char* what;
    int scale;
  } cases[] = {{"its own size", 1}, {"twice its size", 2}, {"its own size again", 1}};
  // The frame carries no colour tag, so the levels are measured and not assumed. They are taken in
  // the first case alone, because afterwards dark is no longer negative, and the later cases are
  // held to them.
  int dark = -1, light = -1;  // the two levels, as the first draw shows them
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int w = kW * c.scale, h = kH * c.scale;
    renderer->setSurfaceSize(static_cast<float>(w), static_cast<float>(h));
    drawFrame(*renderer, frame);
    const std::vector<uint8_t> px = scene.pixels();
    // The surface is the frame buffer's lower left: its rows are the last h of the top-down rows.
    auto red = [&](int x, int y) { return static_cast<int>(at(px, scene.w, x, scene.h - h + y)[0]); };
    if (dark < 0) dark = red(0, 0), light = red(1, 0);
    ASSERT_GT(light - dark, 200);
    int between = 0, wrongColumn = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int v = red(x, y);
        // The margin of 2 keeps rounding from counting as blending. The check after the loop works
        // both ways: no value in between at the frame's own size, and at least one when scaled, so
        // a renderer that has stopped filtering fails too.
        if (v > dark + 2 && v < light - 2) ++between;
        if (c.scale == 1 && std::abs(v - (x % 2 ? light : dark)) > 1) ++wrongColumn;
      }
    EXPECT_EQ(between > 0, c.scale > 1) << between << " pixels between the levels";
    EXPECT_EQ(wrongColumn, 0);
  }
}

// BT.2100 PQ to the SDR output: the CPU mirror of the generator's pipeline for the same frame.
TEST_F(GLVideoChild, DISABLED_PqToSdrMatchesTheGenerator) {
  using namespace zel::test;
  using zel::ShaderColor;
  using zel::ShaderGenerator;
  // The renderer's output is set to SDR before the frame arrives, so that the PQ frame has to be
  // tone mapped and is not passed on as it is.
  const ColorSpace out{CP::BT709, CT::UNSPECIFIED, CM::RGB, CR::Full};
  renderer->set(out);
  const ShaderColor frameColor = pq2100();
  constexpr int kSteps = 64;
  const int w = scene.w, h = scene.h;
  // Luma is a staircase of 64 flat steps, each 30 columns wide, with codes 3, 7, 11 up to 63 * 4 +
  // 3 = 255. Column 45 is in step 1 and holds 7. Chroma stays at the neutral 128.
  std::vector<uint8_t> y(static_cast<size_t>(w) * static_cast<size_t>(h));
  for (int row = 0; row < h; ++row)
    for (int x = 0; x < w; ++x) y[static_cast<size_t>(row * w + x)] = static_cast<uint8_t>(x * kSteps / w * 4 + 3);
  std::vector<uint8_t> chroma(static_cast<size_t>(w / 2) * static_cast<size_t>(h / 2), 128);
  const uint8_t* planes[3] = {y.data(), chroma.data(), chroma.data()};
  int strides[3] = {w, w / 2, w / 2};
  VideoFrame frame(w, h, VideoFormat(zel::abi::yuv420p), strides, planes);
  frame.setColorSpace(frameColor.space, true);
  drawFrame(*renderer, frame);
  const std::vector<uint8_t> px = scene.pixels();

  ShaderGenerator g;
  setUp(g, {zel::abi::yuv420p, frameColor, outSdr()});
  // Without this check the test could pass for a pipeline in which no tone mapping takes place at
  // all.
  ASSERT_NE(g.toneMapping(), 0);
  const double white = 203;
  const float* prim = uniform(g, "u_primMatrix")->floats();
  const float gamma = uniform(g, "u_GammaOut")->floats()[0];
  double worst = 0;
  for (int step = 0; step < kSteps; ++step) {
    // The middle column of a step, for step 1 it is 30 + 15 = 45, stays clear of the neighbouring
    // steps. All rows are alike, so reading row h / 2 is enough.
    const int x = step * w / kSteps + w / kSteps / 2;
    const double code = step * 4 + 3;
    const V3 rgb = applyColorMatrix(g, code / 255.0, 128 / 255.0, 128 / 255.0);
    const V3 c{std::clamp(rgb.r, 0.0, 1.0), std::clamp(rgb.g, 0.0, 1.0), std::clamp(rgb.b, 0.0, 1.0)};
    // The second argument is PQ's peak of 10000 cd/m2 in units of white, about 49.3. The order
    // follows the pipeline: matrix, clamp, PQ curve, tone mapping, primaries and at the end the
    // output gamma. Exchanging two non-linear steps would give another picture.
    const V3 lin{pqEotf(c.r, 10000 / white), pqEotf(c.g, 10000 / white), pqEotf(c.b, 10000 / white)};
    const V3 t = toneMapBt2390(lin, g.inputSignalPeak(), g.outputSignalPeak(), white);
    const double in[3] = {t.r, t.g, t.b};
    for (int ch = 0; ch < 3; ++ch) {
      // The matrix is stored by columns, as GL expects it, so the row of channel ch is made of
      // elements ch, ch + 3 and ch + 6.
      const double p = prim[ch] * in[0] + prim[ch + 3] * in[1] + prim[ch + 6] * in[2];
      // Colours outside the output primaries come out negative; max() stops them before pow(),
      // which would return NaN for a negative base with a fractional exponent.
      const double want = std::clamp(std::pow(std::max(p, 0.0), 1 / gamma), 0.0, 1.0) * 255;
      worst = std::max(worst, std::abs(at(px, w, x, h / 2)[ch] - want));
    }
  }
  EXPECT_LE(worst, 2);
}

// Types the video node switched to while the capture lived ("material changed: old => new").
std::vector<uint64_t> materialTypes(const zel::test::LogCapture& log) {
  std::vector<uint64_t> out;
  for (const auto& message : log.containing("material changed: ")) {
    // Takes the last arrow of the message and skips its three characters; strtoull then reads
    // hexadecimal digits up to the first other character. A message without an arrow is passed
    // over, so the count of the result is the count of complete switches.
    const size_t at = message.second.rfind("=> ");
    if (at != std::string::npos) out.push_back(std::strtoull(message.second.c_str() + at + 3, nullptr, 16));
  }
  return out;
}

// The shader generator's part of a material type: the texture target and sampling bits cleared.
uint64_t generatorId(uint64_t type) {
  // What is left can be compared with a fixed value in each flavour, although the way textures are
  // sampled may differ between them. The shift needs 1ull, because shifting a 32-bit int by 33 is
  // undefined.
  return type & ~(zel::abi::opengl::kTexture2DBit | zel::abi::opengl::kExternalBit | zel::abi::opengl::kRGSemiPlanarBit | (1ull << 33));
}

// A frame without colour tags negotiates the default output at once: the SDR pipeline without a
// primaries conversion, and the picture of the tagged frame.
TEST_F(GLVideoChild, DISABLED_UntaggedFirstFrameGetsTheDefaultOutput) {
  for (const bool tagged : {false, true}) {
    SCOPED_TRACE(tagged ? "tagged BT.709" : "untagged");
    // A renderer of its own for each case: the fixture's or a shared one would already have
    // negotiated an output, and the test is about the very first frame. The capture starts after
    // creation, so exactly one material switch is expected.
    auto r = makeRenderer(scene, api);
    ASSERT_TRUE(r);
    zel::test::LogCapture log;
    EXPECT_GE(drawFrame(*r, barFrame(zel::abi::yuv420p, scene.w, scene.h, {}, tagged)), 0);
    const std::vector<uint64_t> types = materialTypes(log);
    ASSERT_EQ(types.size(), 1u);
    EXPECT_EQ(generatorId(types[0]), 0x901u) << std::hex << types[0];
    EXPECT_EQ(r->colorSpace(), (ColorSpace{ColorSpace::Primary::BT709, ColorSpace::Transfer::UNSPECIFIED,
                                           ColorSpace::Matrix::RGB, ColorSpace::Range::Full}));
    EXPECT_LE(worstBarError(scene.pixels(), scene.w, scene.h, [](int bar) { return expected(zel::abi::yuv420p, bar); }),
              2);
  }
}

// A profile 5 stream: yuv420p frames carrying the RPU the parser makes of a hand-built one, drawn to a PQ
// output and compared with the generator's CPU mirror of the reshaping.
struct DoviStream {
  // Luma climbs in 64 steps from 2 to 63 * 4 + 2 = 254, while u and v stay at 100 and 150. frame()
  // and worstError() have to agree on these numbers, since the mirror is fed with them directly.
  static constexpr int kSteps = 64;
  int w, h;
  std::vector<uint8_t> y, u, v;
  DoviStream(int width, int height) : w(width), h(height) {
    y.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int row = 0; row < h; ++row)
      for (int x = 0; x < w; ++x) y[static_cast<size_t>(row * w + x)] = static_cast<uint8_t>(x * kSteps / w * 4 + 2);
    u.assign(static_cast<size_t>(w / 2) * static_cast<size_t>(h / 2), 100);
    v.assign(u.size(), 150);
  }
  // A frame carrying the RPU, or no dynamic record with a null one.
  VideoFrame frame(const zel::abi::HDRDynamicMetadata* rpu) const {
    const uint8_t* planes[3] = {y.data(), u.data(), v.data()};
    int strides[3] = {w, w / 2, w / 2};
    VideoFrame f(w, h, VideoFormat(zel::abi::yuv420p), strides, planes);
    using namespace zel::test;
    f.setColorSpace(color(CP::BT2100, CT::PQ, CM::RGB, CR::Full).space, true);  // as doviColor has it
    if (rpu) f.set(*rpu);
    return f;
  }
  // Worst difference (8-bit steps) of the middle row from what the mirror makes of the RPU.
  double worstError(const std::vector<uint8_t>& px, const zel::abi::HDRDynamicMetadata& rpu) const {
    // The same conversion from RPU to record feeds the mirror, so the comparison covers the shader
    // and its uniforms. The generator setup gets the record by pointer; declared before g, it
    // outlives it.
    zel::DolbyVisionDynamicMetadata record;
    EXPECT_TRUE(zel::doviRecordFromRpu(rpu, &record));
    zel::ShaderGenerator g;
    zel::test::setUp(g, {zel::abi::yuv420p, zel::test::doviColor(&record), zel::test::outPq()});
    double worst = 0;
    for (int step = 0; step < kSteps; ++step) {
      const int x = step * w / kSteps + w / kSteps / 2;
      const zel::test::V3 want = zel::test::doviReshapedPq(g, (step * 4 + 2) / 255.0, 100 / 255.0, 150 / 255.0);
      for (int ch = 0; ch < 3; ++ch)
        worst = std::max(worst, std::abs(at(px, w, x, h / 2)[ch] - std::clamp(zel::test::pick(want, ch), 0.0, 1.0) * 255));
    }
    return worst;
  }
};

zel::abi::HDRDynamicMetadata parsedRpu(const zel::test::Rpu& built) {
  zel::abi::HDRDynamicMetadata record;  // zero-filled, as frames compare it byte-wise
  // Assigning the members would leave the padding between them undefined, and two equal records
  // could then differ byte by byte; memset clears the padding as well.
  std::memset(static_cast<void*>(&record), 0, sizeof record);
  // A new parser state for each call, so that nothing from an RPU parsed earlier can flow into
  // this one.
  zel::DoviRpuState state;
  const std::vector<uint8_t> payload = zel::test::hevcPayload(built);
  EXPECT_TRUE(zel::parseDoviRpu(state, payload.data(), payload.size(), 5, record.dovi));
  record.type = 1;
  return record;
}

TEST_F(GLVideoChild, DISABLED_DolbyVisionProfile5MatchesTheGenerator) {
  renderer->set(zel::test::outPq().space);
  const DoviStream stream(scene.w, scene.h);
  zel::test::Rpu built;
  built.floatCoefficients = true;
  built.floatValue = 0.5f;  // s -> 0.5 + 0.5 s on every piece
  built.yccOffset = 0x08000000;
  built.diagonalLms = true;
  const zel::abi::HDRDynamicMetadata first = parsedRpu(built);
  // Only the curve values change, not the kind of any piece, so the shader stays the same and the
  // uniforms differ: by the pattern above, s now becomes 0.25 + 0.25 s.
  built.floatValue = 0.25f;
  const zel::abi::HDRDynamicMetadata flatter = parsedRpu(built);
  zel::abi::HDRDynamicMetadata mmr = first;  // one piece of each curve turns into an MMR piece
  for (auto& c : mmr.dovi.mapping.curves) {
    c.mapping_idc[1] = 1;
    c.mmr_order[1] = 1;
    c.mmr_constant[1] = int64_t{1} << 30;
    c.mmr_coef[1][0][0] = int64_t{1} << 31;
  }

  // This one capture lasts for the whole test, so the counts below add up: 1 after the first draw,
  // still 1 after new curve values, then 2 for the MMR piece, 3 without an RPU and 4 when it
  // returns.
  zel::test::LogCapture log;
  drawFrame(*renderer, stream.frame(&first));
  EXPECT_LE(stream.worstError(scene.pixels(), first), 2);
  const std::vector<uint64_t> types = materialTypes(log);
  ASSERT_EQ(types.size(), 1u);
  // The shift binds tighter than the &, so this reads bits 28 to 30 of the id. They are 1 for the
  // first RPU here and 0 once the frames carry none.
  EXPECT_EQ(generatorId(types[0]) >> 28 & 7, 1u) << "no Dolby Vision reshaping in the shader";

  drawFrame(*renderer, stream.frame(&first));  // the same RPU again
  drawFrame(*renderer, stream.frame(&flatter));  // new curve values: uniforms only
  EXPECT_EQ(materialTypes(log).size(), 1u) << "re-keyed without a change of the reshaping";
  EXPECT_LE(stream.worstError(scene.pixels(), flatter), 2);

  drawFrame(*renderer, stream.frame(&mmr));  // an MMR piece: another shader
  EXPECT_EQ(materialTypes(log).size(), 2u);
  drawFrame(*renderer, stream.frame(nullptr));  // the RPU ends: no reshaping
  ASSERT_EQ(materialTypes(log).size(), 3u);
  EXPECT_EQ(generatorId(materialTypes(log)[2]) >> 28 & 7, 0u);
  drawFrame(*renderer, stream.frame(&first));  // and comes back
  ASSERT_EQ(materialTypes(log).size(), 4u);
  // The same kind of reshaping has to give the same key again, whatever was drawn in between.
  EXPECT_EQ(materialTypes(log)[3], types[0]);
  EXPECT_LE(stream.worstError(scene.pixels(), first), 2);
}

// Four quadrants (red, green / blue, white) of a 64 x 32 rgba frame.
VideoFrame quadrants() {
  constexpr int w = 64, h = 32;
  std::vector<uint8_t> px(w * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Bit 0 is the right half and bit 1 the lower half, so x = 40, y = 20 gives 2 + 1 = 3,
      // white. expectMapped() numbers its points and colours in the same way.
      const int q = (y >= h / 2) * 2 + (x >= w / 2);
      const uint8_t c[4][4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
      std::memcpy(&px[static_cast<size_t>(y * w + x) * 4], c[q], 4);
    }
  const uint8_t* ptr = px.data();
  int stride = w * 4;
  return VideoFrame(w, h, VideoFormat(zel::abi::rgba), &stride, &ptr);
}

// Each quadrant's centre is drawn where the renderer's own mapping puts it; the background shows outside
// the mapped picture.
void expectMapped(VideoRenderer& r, Scene& s, const char* what, const float* viewport = nullptr) {
  SCOPED_TRACE(what);
  const std::vector<uint8_t> px = s.pixels();
  const uint8_t colours[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  const float vp[4] = {viewport ? viewport[0] : 0, viewport ? viewport[1] : 0, viewport ? viewport[2] : 1,
                       viewport ? viewport[3] : 1};
  int inside = 0;
  for (int q = 0; q < 4; ++q) {
    // The points lie near the middle of the picture on purpose. When the 2:1 picture is cropped to
    // a square, only its middle half remains in width, from 0.25 to 0.75; 0.4 and 0.6 stay well
    // inside, at 0.3 and 0.7 of the view.
    float x = (q & 1) ? 0.6f : 0.4f, y = (q & 2) ? 0.6f : 0.4f;
    r.mapPoint(zel::abi::FrameToViewport, &x, &y);
    // mapPoint() answers in fractions of the viewport, so the viewport's offset and size have to
    // be applied for the pixel. In the right-half viewport a mapped x of 0.4 is (0.5 + 0.4 * 0.5)
    // * 64, column 44.
    const int px_ = static_cast<int>((vp[0] + x * vp[2]) * static_cast<float>(s.w));
    const int py = static_cast<int>((vp[1] + y * vp[3]) * static_cast<float>(s.h));
    if (px_ < 0 || px_ >= s.w || py < 0 || py >= s.h) continue;  // cropped away
    ++inside;
    const uint8_t* p = at(px, s.w, px_, py);
    EXPECT_TRUE(std::abs(p[0] - colours[q][0]) <= 2 && std::abs(p[1] - colours[q][1]) <= 2 &&
                std::abs(p[2] - colours[q][2]) <= 2)
        << "quadrant " << q << " at " << px_ << "," << py << ": " << int(p[0]) << " " << int(p[1]) << " " << int(p[2]);
  }
  // Points outside the buffer are skipped above, so without this count a mapping that threw the
  // whole picture off the surface would pass with nothing compared.
  EXPECT_EQ(inside, 4);
}

TEST_F(GLVideoChild, DISABLED_TransformsAndPointMap) {
  // A 2:1 picture in a square buffer fills rows 16 to 47 when fitted, which leaves bars above and
  // below it. Row 4 is therefore background.
  ASSERT_TRUE(scene.resize(64, 64));
  renderer = makeRenderer(scene, api);
  renderer->setBackgroundColor(0, 0, 0, 1);
  const VideoFrame frame = quadrants();
  drawFrame(*renderer, frame);
  expectMapped(*renderer, scene, "fit");
  EXPECT_EQ(at(scene.pixels(), 64, 32, 4)[0], 0) << "letterbox above the 2:1 picture";
  // Changes between two draws of the same frame show at the redraw.
  struct Step {
    const char* what;
    // The renderer keeps its settings from step to step, so a change also takes back what the
    // former one did: crop returns the orientation to 0, scale returns the aspect to fit, and
    // mirror replaces the scale of 0.5. Reordering the steps means moving these resets too.
    std::function<void(VideoRenderer&)> change;
  } steps[] = {
      {"rotation 90", [](VideoRenderer& r) { r.setOrientation(90); }},
      {"rotation 180", [](VideoRenderer& r) { r.setOrientation(180); }},
      {"crop", [](VideoRenderer& r) { r.setOrientation(0), r.setAspectRatio(VideoRenderer::kFrameAspectCrop); }},
      {"scale", [](VideoRenderer& r) { r.setAspectRatio(VideoRenderer::kFrameAspect), r.scale(0.5f, 0.5f); }},
      {"mirror", [](VideoRenderer& r) { r.scale(-1, 1); }},
  };
  for (const Step& st : steps) {
    st.change(*renderer);
    renderer->redraw();
    expectMapped(*renderer, scene, st.what);
  }
  renderer->scale(1, 1);
  const float half[4] = {0.5f, 0, 0.5f, 1};
  renderer->setViewport(half[0], half[1], half[2], half[3]);
  // Green occurs nowhere at the probed column unless the background is painted outside the
  // viewport too: column 8 lies left of the viewport, which begins at column 32.
  renderer->setBackgroundColor(0, 1, 0, 1);
  renderer->redraw();
  expectMapped(*renderer, scene, "right half", half);
  EXPECT_EQ(at(scene.pixels(), 64, 8, 32)[1], 255) << "background left of the viewport";

  renderer->setViewport(0, 0, 1, 1);
  renderer->setBackgroundColor(0, 0, 0, 1);
  // In a 64-pixel buffer this rectangle covers pixels 16 to 48, so the probes at 20 and 44 fall
  // inside it and those at 8 and 56 outside. The viewport and background were reset just before,
  // since both would otherwise still apply.
  const float view[4] = {0.25f, 0.25f, 0.75f, 0.75f};
  renderer->setPointMap(nullptr, view, 2);
  renderer->redraw();
  const std::vector<uint8_t> px = scene.pixels();
  EXPECT_EQ(at(px, 64, 20, 20)[0], 255) << "red quadrant in the middle half";
  EXPECT_EQ(at(px, 64, 44, 44)[2], 255) << "white quadrant in the middle half";
  EXPECT_EQ(at(px, 64, 8, 8)[0], 0) << "background outside the point map";
  EXPECT_EQ(at(px, 64, 56, 56)[2], 0) << "background outside the point map";
}

TEST_F(GLVideoChild, DISABLED_EffectsFromAnotherThreadShowAtTheNextDraw) {
  const VideoFrame frame = barFrame(zel::abi::rgba, scene.w, scene.h);
  drawFrame(*renderer, frame);
  // Column 120 is the middle of the first bar, which is 191 before the change. That leaves 64
  // levels of room, so the rise of more than 20 expected below cannot be hidden by clipping at
  // 255.
  const int before = at(scene.pixels(), scene.w, 120, 8)[0];
  std::thread setter([&] {
    const float v = 0.2f;
    renderer->set(zel::abi::Brightness, &v);
  });
  // Joining before the redraw puts the change clearly ahead of the draw, so the result does not
  // depend on timing. The setter thread has no GL context, so the change must wait for the drawing
  // thread to be applied.
  setter.join();
  renderer->redraw();
  EXPECT_GT(at(scene.pixels(), scene.w, 120, 8)[0], before + 20);
}

struct GlState {
  GLint viewport[4], program, arrayBuffer, framebuffer, blendSrc, blendDst;
  GLboolean blend;
  // Compared field by field, not as one block of memory, because the struct may end in padding
  // bytes after the GLboolean.
  bool operator==(const GlState& o) const {
    return std::memcmp(viewport, o.viewport, sizeof viewport) == 0 && program == o.program &&
           arrayBuffer == o.arrayBuffer && framebuffer == o.framebuffer && blendSrc == o.blendSrc &&
           blendDst == o.blendDst && blend == o.blend;
  }
};
GlState glState() {
  GLApi& api = gl();
  // GL leaves the target of a failed query untouched; starting from zero, such a field is equal in
  // both snapshots and not random.
  GlState s{};
  api.GetIntegerv(0x0BA2, s.viewport);
  api.GetIntegerv(GL_CURRENT_PROGRAM, &s.program);
  api.GetIntegerv(GL_ARRAY_BUFFER + 2, &s.arrayBuffer);
  api.GetIntegerv(GL_FRAMEBUFFER_BINDING, &s.framebuffer);
  api.GetIntegerv(0x80C9, &s.blendSrc);
  api.GetIntegerv(0x80C8, &s.blendDst);
  api.GetBooleanv(0x0BE2, &s.blend);
  return s;
}

// Stands for the application's own program. Nothing is drawn with it; it is there so that the
// current program is not 0 when the renderer is called and a missing restore shows.
class AppShader : public MaterialShader {
  std::string shaderSource(GLenum stage) const override {
    return stage == GL_VERTEX_SHADER ? "/*%builtin_header%*/\nvoid main() { gl_Position = vec4(0.0); }\n"
                                     : "/*%builtin_header%*/\nvoid main() { gl_FragColor = vec4(1.0); }\n";
  }
};

TEST_F(GLVideoChild, DISABLED_ApplicationStateAndFrameBuffer) {
  GLApi& api = gl();
  AppShader app;
  ASSERT_NE(app.compile(), 0u);
  GLuint buffer = 0;
  api.GenBuffers(1, &buffer);
  api.BindBuffer(GL_ARRAY_BUFFER, buffer);
  api.UseProgram(app.programId());
  // Values the renderer has no reason to set itself, so a viewport that is not put back cannot
  // match by chance. The array buffer and program bound above serve the same end.
  api.Viewport(1, 2, 3, 4);
  const GLuint fbo = scene.appFbo->id();
  for (bool blendOn : {false, true}) {
    for (const VideoFrame& frame : {barFrame(zel::abi::rgba, scene.w, scene.h), barFrame(zel::abi::yuva420p, scene.w, scene.h)}) {
      SCOPED_TRACE(std::string(blendOn ? "blend on, " : "blend off, ") + frame.format().name());
      if (blendOn) {
        api.Enable(0x0BE2);
        api.BlendFuncSeparate(0x0306, 0x0304, 0x0306, 0x0304);  // GL_DST_COLOR, GL_DST_ALPHA: values the renderer never sets
      } else {
        api.Disable(0x0BE2);
      }
      // With 0 bound, the renderer has to bind its target and then return to 0, hence the pair
      // {fbo, 0}. The list is cleared after this bind, not before, so that the test's own call is
      // not counted.
      api.BindFramebuffer(GL_FRAMEBUFFER, 0);
      const GlState before = glState();
      g_binds.clear();
      drawFrame(*renderer, frame);
      EXPECT_EQ(g_binds, (std::vector<GLuint>{fbo, 0})) << "bound for the draw and restored";
      EXPECT_TRUE(glState() == before);
      api.BindFramebuffer(GL_FRAMEBUFFER, fbo);
      g_binds.clear();
      renderer->redraw();
      EXPECT_TRUE(g_binds.empty()) << "no bind while the frame buffer is already bound";
    }
  }
  // Undone while the first context is still current, since the buffer name belongs to that
  // context.
  api.Disable(0x0BE2);
  api.UseProgram(0);
  api.DeleteBuffers(1, &buffer);

  // A renderer drawn in a second context gets a node pair there too.
  zel::test::LogCapture log;
  std::string why;
  auto second = zel::test::makeGLTestContext(std::getenv("ZEL_TEST_GL_FLAVOUR"), &why);
  ASSERT_TRUE(second && second->makeCurrent()) << why;
  Scene other;
  other.ctx = Context::current();
  ASSERT_TRUE(other.resize(scene.w, scene.h));
  GLRenderAPI otherApi;
  otherApi.fbo = static_cast<int32_t>(other.appFbo->id());
  // From here on the same renderer draws into the frame buffer of the second context. What it
  // built for the first one cannot serve there, and the single constructor message checked below
  // shows that exactly one new set was made.
  renderer->set(&otherApi);
  drawFrame(*renderer, barFrame(zel::abi::rgba, scene.w, scene.h));
  EXPECT_LE(worstBarError(other.pixels(), other.w, other.h, [](int bar) { return expected(zel::abi::rgba, bar); }), 0);
  EXPECT_EQ(log.containing("Renderers::Renderers()").size(), 1u);
  // The frame buffer object is released while its context is current, then the library's state for
  // the context, and the context itself is let go last.
  other.appFbo.reset();
  Context::destroyCurrent();
  second->releaseCurrent();
  // The first context has to be current again before the test ends, as the shader above and the
  // fixture's renderer and frame buffer belong to it.
  ASSERT_TRUE(scene.native->makeCurrent());
}

TEST_F(GLVideoChild, DISABLED_ReadBack) {
  zel::abi::OpenGLVideo node;
  constexpr int w = 1280, h = 720;
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &px[static_cast<size_t>(y * w + x) * 4];
      // Red grows with the row, 0 at the top and 255 at row 719, and green with the column, so a
      // picture read back upside down or mirrored is told apart by single bytes.
      p[0] = static_cast<uint8_t>(y * 255 / (h - 1)), p[1] = static_cast<uint8_t>(x * 255 / (w - 1)), p[2] = 7, p[3] = 255;
    }
  const uint8_t* ptr = px.data();
  int stride = w * 4;
  node.setFrame(VideoFrame(w, h, VideoFormat(zel::abi::rgba), &stride, &ptr), false);
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  float matrix[16];
  std::memcpy(matrix, identity, sizeof matrix);
  // Far below the 1280 * 4 = 5120 bytes an rgba row needs. This target, like the empty and the
  // yuv420p one, cannot take the picture as it is, and readBack() is expected to replace it with
  // an rgba frame of 5120 bytes per line.
  int shortStride = 100;
  int yuvStrides[3] = {w, w / 2, w / 2};
  struct Case {
    const char* what;
    VideoFrame target;
  } cases[] = {{"empty", VideoFrame()},
               {"short rgba", VideoFrame(w, h, VideoFormat(zel::abi::rgba), &shortStride)},
               {"yuv420p", VideoFrame(w, h, VideoFormat(zel::abi::yuv420p), yuvStrides)}};
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    VideoFrame out = c.target;
    ASSERT_TRUE(node.readBack(&out, matrix));
    EXPECT_EQ(std::memcmp(matrix, identity, sizeof matrix), 0) << "the caller's matrix is left alone";
    ASSERT_EQ(out.format(), zel::abi::rgba);
    ASSERT_EQ(out.bytesPerLine(0), 5120);
    const uint8_t* data = out.buffer(0)->constData();
    EXPECT_EQ(data[0], 0) << "first row on top";
    EXPECT_EQ(data[static_cast<size_t>(h - 1) * 5120], 255);
    EXPECT_EQ(data[4 * (w - 1) + 1], 255) << "last column on the right";
  }
}

TEST_F(GLVideoChild, DISABLED_GpuTimer) {
  Context* ctx = Context::current();
  GLApi* api = ctx->api();
  // Taking the entry point away imitates a context without timer queries, for which create() has
  // to return null. It is put back before the possible skip, because the function table is shared
  // with whatever runs later in this process.
  auto saved = api->GetQueryObjectui64v;
  api->GetQueryObjectui64v = nullptr;
  EXPECT_EQ(zel::abi::GLTimer::create(), nullptr);
  api->GetQueryObjectui64v = saved;
  if (!saved) GTEST_SKIP() << "no timer queries here";
  std::unique_ptr<HWTimer> timer(zel::abi::GLTimer::create());
  ASSERT_TRUE(timer);
  const VideoFrame frame = barFrame(zel::abi::yuv420p, scene.w, scene.h);
  uint64_t total = 0;
  // Query results arrive some time after the commands, so stop() may return 0 for the first
  // rounds. The loop goes on until one round reports a time, at most 12 times, and Finish() makes
  // the GPU complete the work of each round.
  for (int i = 0; i < 12 && !total; ++i) {
    timer->begin();
    drawFrame(*renderer, frame);
    total += timer->stop();
    api->Finish();
  }
  EXPECT_GT(total, 0u);
}

// Planes an application hands over that are shorter than stride x height are never read past.
TEST_F(GLVideoChild, DISABLED_ShortPlanesAreNotDrawn) {
  struct Short : zel::abi::Buffer2D {
    // The buffer claims lines of 7680 bytes, so 64 rows would need 491520 bytes, and it holds 100.
    // The renderer has to notice this from size() and refuse the frame.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(100, 0);
    const uint8_t* constData() const override { return bytes.data(); }
    size_t size() const override { return bytes.size(); }
    size_t stride() const override { return 1920 * 4; }
  };
  VideoFrame frame(scene.w, scene.h, VideoFormat(zel::abi::rgba));
  frame.addBuffer(std::make_shared<Short>(), 0);
  zel::test::LogCapture log;
  EXPECT_EQ(drawFrame(*renderer, frame), -1.0);  // not reported as drawn
  EXPECT_FALSE(log.containing("frame not drawn").empty());
}

TEST_F(GLVideoChild, DISABLED_WithoutACurrentContextNothingIsDrawn) {
  VideoFrame bars = barFrame(zel::abi::rgba, scene.w, scene.h);
  bars.setTimestamp(1.0);
  // With a timestamp set, the result of draw() tells which frame was shown: 1.0 here, and 2.0 at
  // the end of the test.
  EXPECT_EQ(drawFrame(*renderer, bars), 1.0);
  scene.native->releaseCurrent();
  ASSERT_EQ(Context::current(), nullptr);
  VideoFrame next = barFrame(zel::abi::rgba, scene.w, scene.h);
  next.setTimestamp(2.0);
  EXPECT_EQ(drawFrame(*renderer, next), -1.0);
  EXPECT_EQ(renderer->redraw(), -1.0);
  ASSERT_TRUE(scene.native->makeCurrent());
  // The frame handed over without a context was not lost: the failed draws leave it waiting, and
  // the first draw with the context back shows it.
  EXPECT_EQ(renderer->draw(), 2.0);
}

// A native buffer that maps to GL textures of the test (first an rgba texture, then "unchanged"), or only
// to host memory.
class FakeNative : public zel::abi::NativeVideoBuffer {
 public:
  // Each request is recorded, including those answered with null, so maps shows the order in which
  // the renderer tries the types. The results are members, so the returned pointers stay valid
  // after the call.
  void* map(Type target, zel::abi::MapParameter* param) override {
    maps.push_back(target);
    if (target == GL && glTexture) {
      // A format of -1 is the answer "the textures are those of the last map"; it is given from
      // the second GL map on when sameAgain is set, and the renderer then has to go on with what
      // it learnt from the first.
      param->format = sameAgain && mappedOnce ? -1 : zel::abi::rgba;
      mappedOnce = true;
      if (clearColor) param->colorSpace = nullptr;
      result.textures[0] = glTexture;
      return &result;
    }
    if (target == HostMemory && host) {
      param->format = zel::abi::nv12;
      param->stride[0] = host->bytesPerLine(0);
      param->stride[1] = host->bytesPerLine(1);
      hostPlanes.planes[0] = host->buffer(0)->data();
      hostPlanes.planes[1] = host->buffer(1)->data();
      return &hostPlanes;
    }
    return nullptr;
  }
  void unmap(Type target) override { unmaps.push_back(target); }

  GLuint glTexture = 0;
  bool sameAgain = false, mappedOnce = false, clearColor = false;
  // Not owned: the frame has to outlive the draws that map this buffer. map() assumes nv12 with
  // two planes.
  const VideoFrame* host = nullptr;
  zel::abi::GLMapResult result;
  zel::abi::HostMapResult hostPlanes;
  std::vector<Type> maps, unmaps;
};

TEST_F(GLVideoChild, DISABLED_NativeBuffers) {
  using NB = zel::abi::NativeVideoBuffer;
  const VideoFrame bars = barFrame(zel::abi::rgba, scene.w, scene.h);
  Texture texture;
  texture.create();
  // Without filtering each pixel takes one texel unchanged, which the tolerance of 0 below depends
  // on.
  texture.setFilter(false, false);
  ASSERT_TRUE(texture.setSize(scene.w * 4, 0, scene.h));
  ASSERT_TRUE(texture.allocate(GL_TEXTURE_2D, 0x8058, 0x1908, 0x1401));
  texture.bind();
  ASSERT_TRUE(texture.upload(bars.buffer(0)->constData()));
  auto rgbaOf = [](int bar) { return expected(zel::abi::rgba, bar); };
  {
    SCOPED_TRACE("GL map, then unchanged textures");
    auto buf = std::make_shared<FakeNative>();
    buf->glTexture = texture.id();
    buf->sameAgain = true;
    buf->clearColor = true;
    for (int i = 0; i < 2; ++i) {
      // A new frame around the same buffer each time, so the second draw maps again and meets the
      // "unchanged" answer.
      drawFrame(*renderer, VideoFrame(scene.w, scene.h, VideoFormat(zel::abi::rgba), buf));
      EXPECT_LE(worstBarError(scene.pixels(), scene.w, scene.h, rgbaOf), 0) << "draw " << i;
    }
    EXPECT_EQ(buf->maps, (std::vector<NB::Type>{NB::GL, NB::GL}));
    EXPECT_EQ(buf->unmaps, (std::vector<NB::Type>{NB::GL, NB::GL})) << "what was mapped is unmapped";
  }
  {
    SCOPED_TRACE("host-map fallback");
    const VideoFrame nv12 = barFrame(zel::abi::nv12, scene.w, scene.h);
    auto buf = std::make_shared<FakeNative>();
    buf->host = &nv12;
    drawFrame(*renderer, VideoFrame(scene.w, scene.h, VideoFormat(zel::abi::nv12), buf));
    EXPECT_LE(worstBarError(scene.pixels(), scene.w, scene.h, [](int bar) { return expected(zel::abi::nv12, bar); }), 2);
    EXPECT_EQ(buf->maps, (std::vector<NB::Type>{NB::GL, NB::HostMemory}));
    // The GL map returned null and so must not be paired with an unmap; only the host mapping is
    // released.
    EXPECT_EQ(buf->unmaps, (std::vector<NB::Type>{NB::HostMemory}));
  }
  {
    SCOPED_TRACE("four planes and an alpha layer");
    zel::test::LogCapture log;
    VideoFrame yuva = barFrame(zel::abi::yuva420p, scene.w, scene.h);
    // The four planes already take the texture slots, so the extra layer is left out with a
    // message, once and not per draw. Its level varies from bar to bar, so applying it would break
    // the constant a expected below.
    yuva.set(VideoFrame::Alpha, barFrame(zel::abi::gray, scene.w, scene.h));
    renderer->setBackgroundColor(0, 0, 1, 1);
    for (int i = 0; i < 2; ++i) drawFrame(*renderer, yuva);
    EXPECT_EQ(log.containing("has no texture slot").size(), 1u);
    const double a = 128 / 255.0;
    EXPECT_LE(worstBarError(scene.pixels(), scene.w, scene.h,
                            [&](int bar) {
                              const Rgb e = expected(zel::abi::yuv420p, bar);
                              return Rgb{e.r * a, e.g * a, e.b * a + 255 * (1 - a)};
                            }),
              2);
  }
}

// Decoded frames of clips the ffmpeg tool made (smooth gradients: on hard colour edges the tool's bicubic
// chroma and the GPU's bilinear one differ by design), drawn by the renderer, against the tool's own rgba
// conversion with full chroma interpolation.
TEST_F(GLVideoChild, DISABLED_DecodedFramesMatchTheTool) {
  if (!zel::test::mediaToolsAvailable()) GTEST_SKIP() << "no ffmpeg tool here";
  struct Clip {
    const char* file;
    const char* codec;
    const char* pixFmt;
  } clips[] = {{"road_h264.mp4", "libx264", "yuv420p"}, {"road_hevc10.mkv", "libx265", "yuv420p10le"}};
  constexpr int w = 320, h = 240, count = 10;
  for (const Clip& c : clips) {
    SCOPED_TRACE(c.file);
    const std::string path = zel::test::fixtureDirectory() + "/" + c.file;
    const std::string raw = path + ".rgba";
    // The reference is decoded from this same encoded clip by the second command, so the losses of
    // the encoder are on both sides of the comparison and do not lower the result.
    ASSERT_TRUE(zel::test::runMediaTool(
        "ffmpeg", {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "gradients=size=320x240:rate=25:speed=0.05", "-frames:v",
                   std::to_string(count), "-c:v", c.codec, "-pix_fmt", c.pixFmt, "-colorspace", "bt709",
                   "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "tv", path}));
    ASSERT_TRUE(zel::test::runMediaTool(
        "ffmpeg", {"-nostdin", "-v", "error", "-y", "-i", path, "-vf",
                   "scale=in_color_matrix=bt709:in_range=tv:out_range=pc:flags=bicubic+full_chroma_int+full_chroma_inp+accurate_rnd",
                   "-f", "rawvideo", "-pix_fmt", "rgba", raw}));
    std::ifstream in(raw, std::ios::binary);
    std::vector<uint8_t> ref((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(ref.size(), static_cast<size_t>(w) * h * 4 * count);

    // Guards frames, which the read callback fills while the reader runs. Both are declared before
    // the reader, so they outlive it and the references its callback holds.
    std::mutex mutex;
    std::vector<VideoFrame> frames;
    auto reader = zel::abi::FrameReader::create("default");
    ASSERT_TRUE(reader);
    reader->setMedia(path);
    reader->setDecoders(zel::abi::MediaType::Video, {"FFmpeg"});
    reader->setActiveTracks(zel::abi::MediaType::Video, {0});
    reader->onRead<VideoFrame>([&](const VideoFrame& f, int) {
      std::lock_guard lock(mutex);
      if (f.isValid()) frames.push_back(f);
      return true;
    });
    ASSERT_TRUE(reader->start(int64_t{0}, [](const zel::abi::MediaInfo*, int64_t, bool*) { return true; }));
    ASSERT_TRUE(reader->waitFor(zel::abi::State::Stopped, 60000));
    std::lock_guard lock(mutex);
    ASSERT_EQ(frames.size(), static_cast<size_t>(count));
    // A buffer of the clip's own size, so that each decoded pixel meets one reference pixel.
    // makeRenderer() then writes the new frame buffer's name into api, which the presenter below
    // is given as well.
    ASSERT_TRUE(scene.resize(w, h));
    renderer = makeRenderer(scene, api);
    // The same frames through the presenter an application shows video with: its renderer for the default
    // surface draws into the application's frame buffer named by its own copy of the record.
    zel::abi::VideoPresenter presenter;
    presenter.setRenderAPI(&api);
    presenter.setVideoSurfaceSize(w, h);
    // Both paths draw the first, middle and last frame, 0, 5 and 9, into the same buffer and are
    // held to the same reference.
    for (const bool throughPresenter : {false, true})
    for (int i : {0, count / 2, count - 1}) {
      SCOPED_TRACE(throughPresenter ? "presenter" : "renderer");
      if (throughPresenter) {
        presenter.enqueue(frames[static_cast<size_t>(i)]);
        ASSERT_GE(presenter.renderVideo(), 0.0);
      } else {
        drawFrame(*renderer, frames[static_cast<size_t>(i)]);
      }
      const std::vector<uint8_t> px = scene.pixels();
      double se = 0;
      // Alpha is skipped, so the sum covers three quarters of the bytes, which the mean below
      // accounts for. Frame i begins i * 307200 bytes into the reference.
      for (size_t k = 0; k < px.size(); ++k) {
        if (k % 4 == 3) continue;
        const double e = px[k] - ref[static_cast<size_t>(i) * px.size() + k];
        se += e * e;
      }
      // The floor of 1e-9 avoids a division by zero when the pictures are identical. The 40 dB
      // asked for correspond to a mean squared error of about 6.5, some 2.5 levels per channel.
      const double psnr = 10 * std::log10(255.0 * 255.0 / std::max(se / (px.size() * 3 / 4), 1e-9));
      EXPECT_GE(psnr, 40) << "frame " << i << " of " << frames[static_cast<size_t>(i)].format().name();
    }
  }
}

}  // namespace
