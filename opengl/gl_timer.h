// GLTimer: GPU time of the draws between begin() and stop() from a ring of eight GL_TIME_ELAPSED
// queries, read back without waiting. The query names are kept per GL context and deleted there.
//
// Threads: the render thread with the GL context current. Ownership: the renderer that asked for it;
// the queries belong to the context and are deleted on its thread when it drops them.
#pragma once

#include <cstdint>
#include <memory>

#include "opengl/context.h"
#include "opengl/gl_types.h"
#include "zel/video_renderer.h"

namespace zel::abi {

class GLTimer : public HWTimer {
 public:
  static constexpr int kQueryCount = 8;
  struct ctx_res_t {
    XRB::opengl::GLuint q[kQueryCount] = {};
  };

  // Null without glGetQueryObjectui64v in the current context or when no query can be made.
  static GLTimer* create();
  ~GLTimer() override;
  void begin() override;
  uint64_t stop() override;

 private:
  GLTimer();
  bool generate();

  XRB::opengl::GLuint q_[kQueryCount] = {};
  uint32_t current_ = 0;
  uint32_t next_ = 0;
  std::unique_ptr<XRB::opengl::Context::Local<ctx_res_t>> local_;
};

}  // namespace zel::abi
