/*
 * Measures GPU time with a ring of queries so that reading a result need not wait for the GPU.
 * create() builds the timer and its query names; each begin() must then be paired with a stop(),
 * which closes the running query, moves on and tries the oldest unread one. The time returned
 * therefore may belong to an earlier pair. A copy of the names sits in a context-local value whose
 * deleter frees them.
 */
#include "opengl/gl_timer.h"

#include <iostream>

#include "core/log.h"
#include "opengl/gl_api.h"
#include "opengl/gl_check.h"

namespace zel::abi {

using namespace XRB::opengl;

namespace {
constexpr GLenum kTimeElapsed = 0x88BF, kQueryResult = 0x8866, kQueryResultAvailable = 0x8867;
}

GLTimer* GLTimer::create() {
  // The caller owns the returned timer.
  if (!Context::current() || !gl().GetQueryObjectui64v || !gl().GenQueries || !gl().BeginQuery) return nullptr;
  auto* timer = new GLTimer();
  if (timer->generate()) return timer;
  delete timer;
  return nullptr;
}

GLTimer::GLTimer()
    : local_(std::make_unique<Context::Local<ctx_res_t>>([] { return new ctx_res_t(); },
                                                         [](ctx_res_t* r) {
                                                           std::clog << LogLevel::Debug << "Delete GLTimer queries "
                                                                     << static_cast<void*>(r) << std::endl;
                                                           GLApi& api = gl();
                                                           // gl() is asked at deletion time, since the deleter
                                                           // runs later than this constructor.
                                                           if (api.DeleteQueries)
                                                             ZEL_GL_GUARD(api, api.DeleteQueries(kQueryCount, r->q),
                                                                          "gl.DeleteQueries(kQueryCount, r.q)", __LINE__,
                                                                          "GLTimer::<lambda_1_>::operator ()");
                                                           delete r;
                                                         })) {}

bool GLTimer::generate() {
  GLApi& api = gl();
  if (ZEL_GL_GUARD(api, api.GenQueries(kQueryCount, q_), "gl.GenQueries(kQueryCount, q_)", __LINE__,
                   "GLTimer::GLTimer") != 0)
    return false;
  // The deleter sees only this copy, so names missing from it would not be deleted.
  if (ctx_res_t* r = local_->value())
    for (int i = 0; i < kQueryCount; ++i) r->q[i] = q_[i];
  return true;
}

// The names stay with the context: it deletes them when it drops the value marked dead here.
GLTimer::~GLTimer() = default;

void GLTimer::begin() {
  GLApi& api = gl();
  if (api.BeginQuery) api.BeginQuery(kTimeElapsed, q_[current_]);
}

// Returns nanoseconds, or 0 when no result is ready.
uint64_t GLTimer::stop() {
  GLApi& api = gl();
  if (!api.EndQuery || !api.GetQueryObjectuiv || !api.GetQueryObjectui64v) return 0;
  api.EndQuery(kTimeElapsed);
  current_ = (current_ + 1) % kQueryCount;
  // If nothing became ready, the eighth stop() wraps current_ from 7 to 0 and meets next_ at 0;
  // next_ moves to 1 because the next begin() reuses query 0.
  if (current_ == next_) next_ = (next_ + 1) % kQueryCount;  // the oldest unread result is given up
  GLuint available = 0;
  api.GetQueryObjectuiv(q_[next_], kQueryResultAvailable, &available);
  // Asking for the result before it is available would block; next_ stays, so the same query is
  // tried again.
  if (!available) return 0;
  GLuint64 ns = 0;
  api.GetQueryObjectui64v(q_[next_], kQueryResult, &ns);
  next_ = (next_ + 1) % kQueryCount;
  return ns;
}

}  // namespace zel::abi
