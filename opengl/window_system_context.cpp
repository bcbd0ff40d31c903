/*
 * Turns a requested version and the thread's Config into the name and value pairs that an ARB
 * create-context call reads.
 */
#include "opengl/window_system_context.h"

#include "opengl/context.h"

namespace XRB::opengl::platform {

namespace {

// The same values in WGL_ARB_create_context and GLX_ARB_create_context.
constexpr int kMajorVersion = 0x2091, kMinorVersion = 0x2092, kFlags = 0x2094, kDebugBit = 0x1,
              kProfileMask = 0x9126, kCoreBit = 0x1, kCompatibilityBit = 0x2, kES2Bit = 0x4;

}  // namespace

std::vector<int> arbContextAttributes(int major, int minor) {
  const Context::Config& cfg = Context::config();
  std::vector<int> a = {kFlags, cfg.debug ? kDebugBit : 0};
  // A part that is 0 or less is left out and takes the ARB default, so 3.0 sends the major version
  // alone.
  if (major > 0) a.insert(a.end(), {kMajorVersion, major});
  if (minor > 0) a.insert(a.end(), {kMinorVersion, minor});
  // OpenGL ES wins over any profile setting.
  const int profile = cfg.type == Context::OpenGLES ? kES2Bit
                      : cfg.profile == 1           ? kCoreBit
                      : cfg.profile == 2           ? kCompatibilityBit
                                                   : 0;
  if (profile) a.insert(a.end(), {kProfileMask, profile});
  a.push_back(0);
  return a;
}

}  // namespace XRB::opengl::platform
