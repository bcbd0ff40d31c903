// The GL context of zel-play's window mode: a visible window of its own (X11 through EGL on Linux) with a
// desktop GL context drawing into the window's own frame buffer, shown with a buffer swap after each
// picture, as a player that presents to a window does.
//
// Threads: made, used and destroyed on one thread. Ownership: the caller owns the object.
#pragma once

#include <memory>
#include <string>

#include "support/gl_test_context.h"

namespace zel_play {

class WindowContext : public zel::test::GLTestContext {
 public:
  // Shows the back buffer in the window; false when the swap failed.
  virtual bool swapBuffers() = 0;
};

// A width x height window and its context, current on this thread; null with the reason in *why when this
// platform or display has none.
std::unique_ptr<WindowContext> makeWindowContext(int width, int height, std::string* why);

}  // namespace zel_play
