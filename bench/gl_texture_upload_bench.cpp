// Texture::upload of a 1080p yuv420p frame (three one-byte planes), directly and through the pixel buffer,
// against plain glTexSubImage2D of the same planes in the same run. Goal: at most 1.1 times the plain
// upload. Uses the tests' native contexts (Mesa EGL surfaceless on Linux, WGL under Wine). Each way runs
// five rounds, interleaved with the others so that all see the same machine; the figures are the medians of
// the rounds, wall time and the process's CPU time (a software driver's threads included). The measured
// choice's first round, which holds its timed trials of both paths, is printed apart.
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/run_cost.h"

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

using zel::bench::RunCost;

// Per frame, in ms.
RunCost costPerFrame(int frames, const std::function<void()>& uploadFrame) {
  RunCost c = zel::bench::measureRun([&] {
    for (int i = 0; i < frames; ++i) uploadFrame();
    gl().Finish();
  });
  c.wall = c.wall * 1e3 / frames;
  c.cpu = c.cpu * 1e3 / frames;
  return c;
}

void printCost(const char* what, const RunCost& c, const RunCost& anchor, const char* note = "") {
  std::printf("  %-23s %.3f ms/frame (%.2fx), CPU %.3f ms/frame (%.2fx)%s\n", what, c.wall, c.wall / anchor.wall,
              c.cpu, c.cpu / anchor.cpu, note);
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
  auto uploadAll = [&](std::vector<Texture>& textures) {
    for (size_t i = 0; i < planes.size(); ++i) {
      textures[i].bind();
      textures[i].upload(planes[i].data.data());
    }
  };
  // Warm-ups: first-use costs (the pixel buffers' storage) stay out of the figures; not the measured
  // choice's, whose trials are part of what it costs.
  plainFrame();
  uploadAll(direct);
  uploadAll(viaPbo);
  gl().Finish();
  constexpr int kRounds = 5;
  std::vector<RunCost> plainRuns, directRuns, pboRuns, measuredRuns;
  for (int round = 0; round < kRounds; ++round) {
    plainRuns.push_back(costPerFrame(kFrames, plainFrame));
    directRuns.push_back(costPerFrame(kFrames, [&] { uploadAll(direct); }));
    pboRuns.push_back(costPerFrame(kFrames, [&] { uploadAll(viaPbo); }));
    measuredRuns.push_back(costPerFrame(kFrames, [&] { uploadAll(measured); }));
  }
  const RunCost plainCost = zel::bench::medianCost(plainRuns);
  std::printf("1080p yuv420p upload, %s %d.%d, %d rounds of %d frames\n", ctx->isGLES() ? "GLES" : "GL",
              ctx->major(), ctx->minor(), kRounds, kFrames);
  std::printf("  plain glTexSubImage2D:  %.3f ms/frame, CPU %.3f ms/frame (anchor)\n", plainCost.wall, plainCost.cpu);
  printCost("Texture::upload:", zel::bench::medianCost(directRuns), plainCost);
  printCost("via pixel buffer:", zel::bench::medianCost(pboRuns), plainCost,
            (viaPbo[0].flags() & Texture::PixelBuffer) ? "" : " (no pixel buffer: direct)");
  printCost("measured choice:", zel::bench::medianCost(measuredRuns), plainCost,
            (measured[0].flags() & Texture::MeasuredUpload) ? "" : " (GL_PBO set: its path)");
  printCost("its first round:", measuredRuns.front(), plainCost, " (its trials of both paths included)");
  std::printf("  goal: the measured choice at most 1.10x\n");
  return 0;
}
