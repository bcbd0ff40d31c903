// The GL and EGL pieces the Direct3D pools share, on this machine's contexts (no ANGLE here: the
// client-buffer pbuffers are refused with their lines).

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "hwbuffer/d3d11/egl_surface_interop.h"
#include "opengl/context.h"
#include "opengl/gl_api.h"
#include "support/child_process.h"
#include "support/gl_test_context.h"
#include "support/log_capture.h"

namespace zel {
namespace {

using test::LogCapture;

TEST(EGLSurfaceInterop, WithoutAContextNoTextureIsMade) { EXPECT_EQ(d3d11::createGLTexture(), 0u); }

// In a child: the library adopts the EGL the test context loads only when nothing asked for EGL before.
TEST(EGLSurfaceInteropChild, DISABLED_TexturesAreMadeAndClientBuffersNeedAngle) {
  std::string why;
  std::unique_ptr<test::GLTestContext> gl;
  for (const std::string& flavour : test::glTestFlavours())
    if ((gl = test::makeGLTestContext(flavour, &why))) break;
  if (!gl) GTEST_SKIP() << why;
  ASSERT_TRUE(gl->makeCurrent());
  XRB::opengl::Context* ctx = XRB::opengl::Context::current();
  ASSERT_TRUE(ctx);
  XRB::opengl::GLuint tex = d3d11::createGLTexture();
  EXPECT_NE(tex, 0u);
  XRB::opengl::gl().DeleteTextures(1, &tex);
  if (ctx->hasExtension({"EGL_ANGLE_d3d_share_handle_client_buffer", "EGL_ANGLE_d3d_texture_client_buffer"}))
    GTEST_SKIP() << "ANGLE's client buffers are here";
  LogCapture log;
  int dummy = 0;
  EXPECT_EQ(d3d11::eglPbufferFromD3D(*ctx, &dummy, 16, 16, nullptr, true), nullptr);
  EXPECT_EQ(log.containing("missing extension: EGL_ANGLE_d3d_share_handle_client_buffer and "
                           "EGL_ANGLE_d3d_texture_client_buffer")
                .size(),
            1u);
  {
    d3d11::EGLSurfaceInterop interop;
    EXPECT_FALSE(interop.bind(*ctx, &dummy, 16, 16));  // no config (no EGL), or no pbuffer over the object
  }
  gl->releaseCurrent();
}

TEST(EGLSurfaceInterop, TexturesAreMadeAndClientBuffersNeedAngle) {
  const test::ChildResult r =
      test::runTestInChild("EGLSurfaceInteropChild.DISABLED_TexturesAreMadeAndClientBuffersNeedAngle", {});
  EXPECT_EQ(r.exitCode, 0) << r.output;
}

}  // namespace
}  // namespace zel
