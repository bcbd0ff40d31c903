// A snapshot through the C table with the OpenGL renderer on a test EGL context: the picture is saved
// where the path the application's function returns (a ZEL_strdup copy, freed by the library) says, and
// the "snapshot" event names it. The GL part runs in a child: the first EGL query fixes the process's
// EGL, and the other tests of this program make GL renderers without a context.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/gl_test_context.h"
#include "support/media_tool.h"
#include "support/wait_until.h"
#include "zel/c_player.h"

namespace zel::test {
namespace {

struct Shot {
  std::string path;
  std::mutex mutex;
  std::vector<std::string> saved;  // details of the "snapshot" events
  int answers = 0;
};

char* answerPath(zelSnapshotRequest* request, double, void* opaque) {
  auto* shot = static_cast<Shot*>(opaque);
  std::lock_guard lock(shot->mutex);
  ++shot->answers;
  return request ? ZEL_strdup(shot->path.c_str()) : nullptr;
}

bool seeSnapshot(const zelMediaEvent* e, void* opaque) {
  auto* shot = static_cast<Shot*>(opaque);
  if (std::string(e->category) != "snapshot") return false;
  std::lock_guard lock(shot->mutex);
  shot->saved.push_back(e->error == 0 ? e->detail : "error: " + std::string(e->detail));
  return false;
}

TEST(CPlayerSnapshot, SavedWhereTheFunctionSays) {
  if (!mediaToolsAvailable()) GTEST_SKIP() << "pictures are encoded through FFmpeg only in the Linux build";
  const ChildResult r = runTestInChild("CPlayerSnapshotChild.DISABLED_*", {});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("[  PASSED  ] 1 test."), std::string::npos) << r.output;
}

TEST(CPlayerSnapshotChild, DISABLED_SavedWhereTheFunctionSays) {
  std::string why;
  auto native = makeGLTestContext("egl-gles", &why);
  if (!native || !native->makeCurrent()) GTEST_SKIP() << "no EGL context: " << why;

  Shot shot;
  shot.path = fixtureDirectory() + "/capi_snapshot.png";
  zelPlayerAPI* p = zelPlayerAPI_new();
  ASSERT_NE(p, nullptr);
  uint64_t token = 0;
  p->onEvent(p->object, zelMediaEventCallback{seeSnapshot, &shot}, &token);
  zelGLRenderAPI gl{};
  gl.type = 1;
  gl.fbo = -1;
  gl.egl = -1;
  gl.opengl = -1;
  gl.opengles = -1;
  p->setRenderAPI(p->object, &gl, nullptr);
  p->setVideoSurfaceSize(p->object, 64, 32, nullptr);

  static std::vector<uint8_t> pixels(64 * 32 * 4, 0x80);
  zelVideoFrameAPI* frame = zelVideoFrameAPI_new(64, 32, 9);
  ASSERT_TRUE(frame->addBuffer(frame->object, pixels.data(), 64 * 4, nullptr, nullptr, 0));
  frame->setTimestamp(frame->object, 1.0);
  p->enqueueVideo(p->object, frame, nullptr);
  zelVideoFrameAPI_unref(&frame);

  p->snapshot(p->object, nullptr, zelSnapshotCallback{answerPath, &shot}, nullptr);
  // The request is served when the surface is drawn; the file is written on the snapshot thread.
  EXPECT_TRUE(waitUntil([&] {
    p->renderVideo(p->object, nullptr);
    std::lock_guard lock(shot.mutex);
    return !shot.saved.empty();
  }));
  {
    std::lock_guard lock(shot.mutex);
    EXPECT_EQ(shot.answers, 1);
    EXPECT_EQ(shot.saved, std::vector<std::string>{shot.path});
  }
  EXPECT_TRUE(std::filesystem::exists(shot.path));
  std::ifstream file(shot.path, std::ios::binary);
  char signature[4] = {};
  file.read(signature, 4);
  EXPECT_EQ(std::string(signature + 1, 3), "PNG");
  zelPlayerAPI_delete(&p);
  native->releaseCurrent();
}

}  // namespace
}  // namespace zel::test
