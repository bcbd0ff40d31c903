// The OpenGL video renderer drawing 1080p yuv420p, nv12 and p010 frames (upload included: every draw
// takes a new frame) into a frame buffer, against the same uploads and a quad drawn with plain GL calls
// and a minimal YUV shader in the same run, with the default output colour and with a BT.709 output (no
// transfer conversion). Prints CPU and GPU milliseconds per frame and the ratios
// (goal: at most 1.2), and the native current-context queries a renderer's draw makes (counted by the
// EGL forwarder; goal at most 4). Uses the tests' native contexts (Mesa EGL on Linux, WGL under Wine).
#include <time.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "opengl/context.h"
#include "opengl/egl_loader.h"
#include "opengl/gl_api.h"
#include "opengl/gl_timer.h"
#include "opengl/shader.h"
#include "opengl/texture.h"
#include "tests/support/gl_test_context.h"
#include "zel/render_api.h"
#include "zel/video_frame.h"
#include "zel/video_renderer.h"

namespace {

using namespace XRB::opengl;
using zel::abi::PixelFormat;
using zel::abi::VideoFormat;
using zel::abi::VideoFrame;

constexpr int kW = 1920, kH = 1080, kFrames = 60, kRing = 4;

struct Figures {
  double cpuMs = 0, gpuMs = 0;
  double processMs = 0;  // CPU of every thread of the process, the drained pipeline included
};

// CPU time of the whole process so far, ms: with a software driver its threads do the drawing.
double processCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Mean CPU time of draw() (with the pipeline drained after each frame, outside the figure), mean GPU
// time from the timer ring, and the process's CPU time a frame, drawing and draining.
template <typename Draw>
Figures measure(Draw&& draw) {
  std::unique_ptr<HWTimer> timer(zel::abi::GLTimer::create());
  draw(0);
  gl().Finish();
  double cpu = 0, gpu = 0;
  int gpuCount = 0;
  const double process0 = processCpuMs();
  for (int i = 1; i <= kFrames; ++i) {
    if (timer) timer->begin();
    const auto start = std::chrono::steady_clock::now();
    draw(i);
    cpu += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (timer)
      if (const uint64_t ns = timer->stop()) gpu += static_cast<double>(ns) / 1e6, ++gpuCount;
    gl().Finish();
  }
  return {cpu / kFrames, gpuCount ? gpu / gpuCount : 0, (processCpuMs() - process0) / kFrames};
}

VideoFrame makeFrame(PixelFormat f, int seed) {
  const VideoFormat vf(f);
  std::vector<std::vector<uint8_t>> planes(static_cast<size_t>(vf.planeCount()));
  std::vector<const uint8_t*> data;
  std::vector<int> strides;
  for (int p = 0; p < vf.planeCount(); ++p) {
    const int stride = vf.bytesPerLine(kW, p);
    planes[static_cast<size_t>(p)].resize(static_cast<size_t>(stride) * static_cast<size_t>(vf.height(kH, p)));
    for (size_t i = 0; i < planes[static_cast<size_t>(p)].size(); ++i)
      planes[static_cast<size_t>(p)][i] = static_cast<uint8_t>(i * 7 + static_cast<size_t>(seed));
    data.push_back(planes[static_cast<size_t>(p)].data());
    strides.push_back(stride);
  }
  return VideoFrame(kW, kH, vf, strides.data(), data.data());
}

class PlainYuv : public Shader {
 public:
  explicit PlainYuv(bool semiPlanar) : semi_(semiPlanar) {}
  const char* const* attributeNames() const override {
    static const char* const kNames[] = {"a_pos", nullptr};
    return kNames;
  }
  std::string shaderSource(GLenum stage) const override {
    if (stage == GL_VERTEX_SHADER)
      return "/*%builtin_header%*/\nattribute vec2 a_pos;\nvarying vec2 v_t;\n"
             "void main() { gl_Position = vec4(a_pos, 0.0, 1.0); v_t = a_pos * 0.5 + 0.5; }\n";
    return std::string("/*%builtin_header%*/\nuniform sampler2D ty;\nuniform sampler2D tu;\nuniform sampler2D tv;\n"
                       "uniform float scale;\nvarying vec2 v_t;\nvoid main() {\n"
                       "  vec3 c = vec3(texture(ty, v_t).r, ") +
           (semi_ ? "texture(tu, v_t).rg" : "texture(tu, v_t).r, texture(tv, v_t).r") +
           ") * scale - vec3(0.0627, 0.5, 0.5);\n"
           "  gl_FragColor = vec4(mat3(1.164, 1.164, 1.164, 0.0, -0.213, 2.112, 1.793, -0.533, 0.0) * c, 1.0);\n}\n";
  }

 private:
  bool semi_;
};

// The plain path: one texture a plane of the probed format triples, uploaded with glTexSubImage2D, and a
// full-screen quad from a vertex buffer over a cleared background.
Figures plain(PixelFormat f, const std::vector<VideoFrame>& frames, FBO& fbo) {
  GLApi& api = gl();
  const VideoFormat vf(f);
  GLint internal[4];
  GLenum format[4], type[4];
  if (!vf.toGL(internal, format, type, false, nullptr)) return {};
  const bool semi = vf.planeCount() == 2;
  PlainYuv shader(semi);
  if (!shader.compile()) return {};
  std::vector<GLuint> textures(static_cast<size_t>(vf.planeCount()));
  api.GenTextures(static_cast<GLsizei>(textures.size()), textures.data());
  for (int p = 0; p < vf.planeCount(); ++p) {
    api.BindTexture(GL_TEXTURE_2D, textures[static_cast<size_t>(p)]);
    api.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    api.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    api.TexImage2D(GL_TEXTURE_2D, 0, internal[p], vf.width(kW, p), vf.height(kH, p), 0, format[p], type[p], nullptr);
  }
  const float quad[] = {-1, -1, 1, -1, -1, 1, 1, 1};
  GLuint vbo = 0, vao = 0;
  api.GenBuffers(1, &vbo);
  api.BindBuffer(GL_ARRAY_BUFFER, vbo);
  api.BufferData(GL_ARRAY_BUFFER, sizeof quad, quad, 0x88E4);
  if (api.GenVertexArrays) {
    api.GenVertexArrays(1, &vao);
    api.BindVertexArray(vao);
  }
  api.VertexAttribPointer(0, 2, GL_FLOAT, 0, 0, nullptr);
  api.EnableVertexAttribArray(0);
  shader.use(true);
  api.Uniform1i(shader.uniformLocation("ty"), 0);
  api.Uniform1i(shader.uniformLocation("tu"), 1);
  api.Uniform1i(shader.uniformLocation("tv"), 2);
  api.Uniform1f(shader.uniformLocation("scale"), vf.bitsPerChannel() > 8 ? 65535.0f / 65472.0f : 1.0f);
  fbo.bind(true);
  api.Viewport(0, 0, kW, kH);
  const Figures fig = measure([&](int i) {
    const VideoFrame& frame = frames[static_cast<size_t>(i % kRing)];
    api.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    for (int p = 0; p < vf.planeCount(); ++p) {
      api.ActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(p));
      api.BindTexture(GL_TEXTURE_2D, textures[static_cast<size_t>(p)]);
      api.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, vf.width(kW, p), vf.height(kH, p), format[p], type[p],
                        frame.buffer(p)->constData());
    }
    api.ClearColor(0, 0, 0, 1);  // the renderer clears its background (letterbox) too
    api.Clear(GL_COLOR_BUFFER_BIT);
    api.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  });
  fbo.bind(false);
  shader.use(false);
  if (vao) api.DeleteVertexArrays(1, &vao);
  api.DeleteBuffers(1, &vbo);
  api.DeleteTextures(static_cast<GLsizei>(textures.size()), textures.data());
  api.ActiveTexture(GL_TEXTURE0);
  return fig;
}

}  // namespace

int main() {
  std::string why;
  std::unique_ptr<zel::test::GLTestContext> native;
  for (const std::string& flavour : {std::string("egl-core"), std::string("wgl"), std::string("egl-gles")})
    if ((native = zel::test::makeGLTestContext(flavour, &why)) && native->makeCurrent()) break;
  Context* ctx = native ? Context::current() : nullptr;
  if (!ctx) {
    std::printf("no GL context here (%s): nothing to measure\n", why.c_str());
    return 0;
  }
  std::printf("%s %d.%d, %d frames of %dx%d per format\n", ctx->isGLES() ? "GLES" : "GL", ctx->major(), ctx->minor(),
              kFrames, kW, kH);
  // A renderer's end destroys the context's Context record: nothing of ctx is read after the first one.
  const bool egl = ctx->eglVersion() > 0;
  FBO fbo;
  if (!fbo.resize(kW, kH)) return 1;
  for (PixelFormat f : {zel::abi::yuv420p, zel::abi::nv12, zel::abi::p010le}) {
    std::vector<VideoFrame> frames;
    for (int i = 0; i < kRing; ++i) frames.push_back(makeFrame(f, i));
    zel::abi::GLRenderAPI api;
    api.fbo = static_cast<int32_t>(fbo.id());
    // The default output colour, and an output that matches the frames' BT.709 (no transfer conversion).
    Figures lib[2];
    uint64_t queries = 0;
    for (int output = 0; output < 2; ++output) {
      auto renderer = zel::abi::VideoRenderer::create(&api);
      renderer->setSurfaceSize(kW, kH);
      using CS = zel::abi::ColorSpace;
      if (output) renderer->set(CS{CS::Primary::BT709, CS::Transfer::BT709, CS::Matrix::RGB, CS::Range::Full});
      // Each draw shows a frame the renderer has not seen, so every draw uploads.
      lib[output] = measure([&](int i) {
        const uint64_t before = eglCurrentContextQueries();
        renderer->process(frames[static_cast<size_t>(i % kRing)], nullptr);
        renderer->draw();
        if (i > 0) queries += eglCurrentContextQueries() - before;
      });
    }
    const Figures base = plain(f, frames, fbo);
    std::printf("%-8s plain GL: cpu %.3f ms, gpu %.3f ms, process cpu %.3f ms\n", VideoFormat(f).name(), base.cpuMs,
                base.gpuMs, base.processMs);
    for (int output = 0; output < 2; ++output)
      std::printf("%-8s renderer, %-21s cpu %.3f ms, gpu %.3f ms, process cpu %.3f ms | ratio cpu %.2f, gpu %.2f, "
                  "process cpu %.2f\n",
                  VideoFormat(f).name(), output ? "output BT.709 (RGB):" : "default output:", lib[output].cpuMs,
                  lib[output].gpuMs, lib[output].processMs, base.cpuMs > 0 ? lib[output].cpuMs / base.cpuMs : 0.0,
                  base.gpuMs > 0 ? lib[output].gpuMs / base.gpuMs : 0.0,
                  base.processMs > 0 ? lib[output].processMs / base.processMs : 0.0);
    if (!egl)
      std::printf("%-8s native current-context queries: not counted (no EGL context)\n", VideoFormat(f).name());
    else
      std::printf("%-8s native current-context queries per process + draw: %.1f (goal <= 4)\n", VideoFormat(f).name(),
                  static_cast<double>(queries) / (2.0 * kFrames));
  }
  return 0;
}
