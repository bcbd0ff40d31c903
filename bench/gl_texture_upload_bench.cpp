// Texture::upload of a 1080p yuv420p frame (three one-byte planes), directly and through the pixel buffer,
// against plain glTexSubImage2D of the same planes in the same run. Goal: at most 1.1 times the plain
// upload. Uses the tests' native contexts (Mesa EGL surfaceless on Linux, WGL under Wine).
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <cstdio>
#include <string>
#include <vector>

#include "opengl/context.h"
#include "opengl/gl_api.h"
#include "opengl/texture.h"
#include "tests/support/gl_test_context.h"

namespace {

using namespace XRB::opengl;

struct Plane {
  int width, height;
  std::vector<uint8_t> data;
};

double msPerFrame(int frames, const std::function<void()>& uploadFrame) {
  uploadFrame();  // warm-up: first-use costs stay out of the figure
  gl().Finish();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < frames; ++i) uploadFrame();
  gl().Finish();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / frames;
}

}  // namespace

int main() {
  std::string why;
  std::unique_ptr<zel::test::GLTestContext> native;
  for (const std::string& flavour : zel::test::glTestFlavours())
    if ((native = zel::test::makeGLTestContext(flavour, &why)) && native->makeCurrent()) break;
  Context* ctx = native ? Context::current() : nullptr;
  if (!ctx) {
    std::printf("no GL context here (%s): nothing to measure\n", why.c_str());
    return 0;
  }
  const bool rg = ctx->hasFeature(Context::RGTexture);
  const GLint internal = rg ? (ctx->major() >= 3 ? GL_R8 : GL_RED) : GL_LUMINANCE;
  const GLenum format = rg ? GL_RED : GL_LUMINANCE;
  std::vector<Plane> planes = {{1920, 1080, {}}, {960, 540, {}}, {960, 540, {}}};
  for (Plane& p : planes) {
    p.data.resize(static_cast<size_t>(p.width) * p.height);
    for (size_t i = 0; i < p.data.size(); ++i) p.data[i] = static_cast<uint8_t>(i * 7);
  }
  // pbo: 0 direct, 1 pixel buffer, -1 the path the context measures (unless GL_PBO says otherwise).
  auto makeTextures = [&](int pbo) {
    std::vector<Texture> textures;
    for (const Plane& p : planes) {
      Texture t;
      if (pbo >= 0) t.setFlags(Texture::PixelBuffer, pbo != 0);
      t.setSize(0, p.width, p.height);
      t.allocate(GL_TEXTURE_2D, internal, format, GL_UNSIGNED_BYTE);
      textures.push_back(std::move(t));
    }
    return textures;
  };
  constexpr int kFrames = 200;
  std::vector<Texture> direct = makeTextures(0), viaPbo = makeTextures(1), plain = makeTextures(0);
  std::vector<Texture> measured = makeTextures(-1);
  GLApi& api = gl();
  const auto plainFrame = [&] {
    for (size_t i = 0; i < planes.size(); ++i) {
      plain[i].bind();
      api.PixelStorei(GL_UNPACK_ALIGNMENT, plain[i].alignment());
      api.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, planes[i].width, planes[i].height, format, GL_UNSIGNED_BYTE,
                        planes[i].data.data());
    }
  };
  double plainMs = msPerFrame(kFrames, plainFrame);
  auto uploadAll = [&](std::vector<Texture>& textures) {
    for (size_t i = 0; i < planes.size(); ++i) {
      textures[i].bind();
      textures[i].upload(planes[i].data.data());
    }
  };
  const double directMs = msPerFrame(kFrames, [&] { uploadAll(direct); });
  const double pboMs = msPerFrame(kFrames, [&] { uploadAll(viaPbo); });
  const double measuredMs = msPerFrame(kFrames, [&] { uploadAll(measured); });
  plainMs = std::min(plainMs, msPerFrame(kFrames, plainFrame));  // the anchor's best of before and after
  std::printf("1080p yuv420p upload, %s %d.%d, %d frames\n", ctx->isGLES() ? "GLES" : "GL", ctx->major(),
              ctx->minor(), kFrames);
  std::printf("  plain glTexSubImage2D: %.3f ms/frame\n", plainMs);
  std::printf("  Texture::upload:       %.3f ms/frame (%.2fx)\n", directMs, directMs / plainMs);
  std::printf("  via pixel buffer:      %.3f ms/frame (%.2fx)%s\n", pboMs, pboMs / plainMs,
              (viaPbo[0].flags() & Texture::PixelBuffer) ? "" : " (no pixel buffer: direct)");
  std::printf("  measured choice:       %.3f ms/frame (%.2fx)%s\n", measuredMs, measuredMs / plainMs,
              (measured[0].flags() & Texture::MeasuredUpload) ? "" : " (GL_PBO set: its path)");
  std::printf("  goal: the measured choice at most 1.10x\n");
  return 0;
}
