/*
 * Draws video frames with OpenGL through a pair of nodes, one for the picture and one for
 * overlays, kept per GL context. A draw looks up the current context's pair, hands its picture
 * node the effects and output colour that other threads left under a mutex, binds the chosen frame
 * buffer, clears, draws and restores the earlier binding. Overlays use the pair's second node and
 * leave the frame buffer binding alone, while grabs read back from the picture node. Without a
 * current context, a draw returns an empty frame and a grab returns false.
 */
#include "opengl/gl_video_renderer.h"

#include <atomic>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <vector>

#include "core/log.h"
#include "opengl/context.h"
#include "opengl/gl_api.h"
#include "opengl/gl_check.h"
#include "opengl/gl_timer.h"
#include "opengl/video_node.h"

namespace zel::abi {

using namespace XRB::opengl;

namespace {

// One context's pair of nodes, with the colour last given to its video node. color and hdr mean
// nothing until colorSet is true, so a fresh pair is given its colour in its first draw.
struct Renderers {
  Renderers() {
    std::clog << LogLevel::Debug << static_cast<void*>(this) << " zel::abi::GLVideoRenderer::Private::Renderers::Renderers()"
              << std::endl;
  }
  ~Renderers() {
    std::clog << LogLevel::Debug << static_cast<void*>(this)
              << " zel::abi::GLVideoRenderer::Private::Renderers::~Renderers()" << std::endl;
    overlay.reset();
    video.reset();
  }
  std::unique_ptr<OpenGLVideo> video = std::make_unique<OpenGLVideo>();
  std::unique_ptr<OpenGLVideo> overlay = std::make_unique<OpenGLVideo>();
  ColorSpace color;
  HDRMetadata hdr;
  bool colorSet = false;
};

// Used while no context is current: its nodes refuse to draw.
Renderers& contextlessRenderers() {
  // Held by pointer and not deleted, so no node destructor runs during static destruction.
  static auto* r = new Renderers();
  return *r;
}

}  // namespace

class GLVideoRenderer::Private {
 public:
  Context::Local<Renderers> renderers{[] { return new Renderers(); }};
  uint32_t contextId = 0;
  bool hasContext = false;
  int32_t fbo = -1;
  // 1 when no effect change waits, 0 once changed() has stored one for the next draw.
  std::atomic<int32_t> effectsApplied{1};
  // Guards effects and the output colour, which any thread may set.
  std::mutex effectsMutex;
  std::map<VideoEffect, std::vector<float>> effects;
  // The renderer's default output until the first negotiation says otherwise.
  ColorSpace outputColor{ColorSpace::Primary::BT709, ColorSpace::Transfer::UNSPECIFIED, ColorSpace::Matrix::RGB,
                         ColorSpace::Range::Full};
  HDRMetadata outputHDR;
  bool colorChanged = false;
  GLVideoRenderer* owner = nullptr;

  Renderers& lookup(Context* ctx) {
    if (!ctx) return contextlessRenderers();
    Renderers* r = renderers.value(ctx);
    return r ? *r : contextlessRenderers();
  }
  // The current context's pair, or null without a context.
  Renderers* check() {
    Context* ctx = Context::current();
    if (!ctx) return nullptr;
    Renderers& r = lookup(ctx);
    // Entered at the first use and at each switch to a context with another id: going from id 3 to
    // 5 and back to 3 sets the callback three times. The overlay node is given no callback.
    if (!hasContext || ctx->id != contextId) {
      hasContext = true;
      contextId = ctx->id;
      GLVideoRenderer* self = owner;
      r.video->setRenderedCallback([self](double t) { self->rendered(t); });
    }
    return &r;
  }
  // The renderer's rectangle is in fractions of the surface: x 0.5 and width 0.5 on a surface 1920
  // wide give a viewport that starts at 960 and is 960 wide.
  void viewportOf(OpenGLVideo& node) {
    const float sw = owner->surfaceWidth(), sh = owner->surfaceHeight();
    node.setViewport(owner->x() * sw, owner->y() * sh, owner->width() * sw, owner->height() * sh);
  }
};

GLVideoRenderer::GLVideoRenderer() : d_(new Private()) { d_->owner = this; }

GLVideoRenderer::~GLVideoRenderer() {
  // The nodes of the context drawn in last go with it now; those of other contexts are marked dead by
  // the Local and dropped there later. An unrelated current context is left alone.
  Context* ctx = Context::current();
  if (ctx && d_->hasContext && ctx->id == d_->contextId) {
    process(VideoFrame(), nullptr);
    Context::destroyCurrent();
  }
  delete d_;
}

void GLVideoRenderer::set(RenderAPI* api) {
  if (!api) return;
  if (api->type() != RenderAPI::OpenGL) {
    std::clog << LogLevel::Error << "INTERNAL ERROR: wrong render api type, OpenGL is expected" << std::endl;
    return;
  }
  d_->fbo = static_cast<GLRenderAPI*>(api)->fbo;
}

VideoFrame GLVideoRenderer::draw(const VideoFrame& frame) {
  Private& d = *d_;
  const Context::Scope scope;  // one native current-context query for all the GL calls below
  Renderers* r = d.check();
  if (!r) return VideoFrame();  // no context current: nothing drawn
  OpenGLVideo& v = *r->video;
  ColorSpace color;
  HDRMetadata hdr;
  bool colorChanged = false;
  {
    std::map<VideoEffect, std::vector<float>> effects;
    // The flag is taken before the lock. If changed() runs between the two, it sets the flag to 0
    // again, so a change that misses this swap is picked up by the next draw; at worst that draw
    // swaps an empty map.
    const bool pending = d.effectsApplied.exchange(1) == 0;
    const std::lock_guard lock(d.effectsMutex);
    if (pending) effects.swap(d.effects);
    color = d.outputColor;
    hdr = d.outputHDR;
    colorChanged = d.colorChanged;
    d.colorChanged = false;
    for (auto& [effect, values] : effects) v.setEffect(effect, values.data());
  }
  GLApi& api = gl();
  GLint prev = -1;
  // A negative fbo means drawing into whatever frame buffer is bound. prev stays -1 if the binding
  // cannot be queried, and the restore below is then skipped, as there is no known binding to
  // return to.
  if (d.fbo >= 0) {
    if (api.GetIntegerv) api.GetIntegerv(GL_FRAMEBUFFER_BINDING, &prev);
    if (prev != d.fbo && api.BindFramebuffer)
      ZEL_GL_GUARD(api, api.BindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(d.fbo)),
                   "gl.BindFramebuffer(0x8D40, d->fbo)", __LINE__, "zel::abi::GLVideoRenderer::draw");
  }
  // One draw consumes the changed flag, so the pair's own stored colour is compared too. A second
  // context whose pair still holds the old colour space is then updated at its next draw.
  if (colorChanged || !r->colorSet || !(r->color == color)) {
    r->color = color;
    r->hdr = hdr;
    r->colorSet = true;
    v.setOutputColor(color, hdr);
  }
  v.setFrame(frame, true);
  float bg[4] = {0, 0, 0, 0};
  backgroundColor(&bg[0], &bg[1], &bg[2], &bg[3]);
  v.clear(bg[0], bg[1], bg[2], bg[3]);
  const bool drawn = v.prepare();
  if (drawn) {
    d.viewportOf(v);
    bool pointMapChanged = false;
    const float* points = getPointMap(&pointMapChanged);
    if (pointMapChanged) v.setPointMap(points);
    v.render(transform2d());
  }
  if (d.fbo >= 0 && prev != d.fbo && prev >= 0 && api.BindFramebuffer)
    ZEL_GL_GUARD(api, api.BindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(prev)),
                 "gl.BindFramebuffer(0x8D40, prevFbo)", __LINE__, "zel::abi::GLVideoRenderer::draw");
  // A picture whose textures could not be made is not drawn (only the background is).
  return drawn || !frame.isValid() ? frame : VideoFrame();
}

void* GLVideoRenderer::ensureOffscreenSurface(float, float) { return nullptr; }

HWTimer* GLVideoRenderer::newTimer() { return GLTimer::create(); }

void GLVideoRenderer::drawOverlays(const VideoFrame& image, const float* const points, const float* transform, int) {
  const Context::Scope scope;  // one native current-context query for all the GL calls below
  // Uses lookup() and not check(), so overlays neither change the remembered context id nor set
  // the rendered callback.
  Renderers& r = d_->lookup(Context::current());
  OpenGLVideo& o = *r.overlay;
  o.setFrame(image, true);
  if (!o.prepare()) return;
  d_->viewportOf(o);
  o.setPointMap(points);
  o.render(transform);
}

void GLVideoRenderer::beforeNewFrameRendering(const VideoFrame&) {}

bool GLVideoRenderer::grabFromOffscreenSurface(VideoFrame* out, bool viewport) {
  const Context::Scope scope;  // one native current-context query for all the GL calls below
  Renderers* r = d_->check();
  if (!r) return false;
  static constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  return r->video->readBack(out, viewport ? nullptr : kIdentity);
}

void GLVideoRenderer::changed(VideoEffect effect, const float* values, int count) {
  const std::lock_guard lock(d_->effectsMutex);
  // The values are copied, so the caller's array is needed only during the call. A negative count
  // stores an empty list.
  if (values)
    d_->effects[effect].assign(values, values + std::max(count, 0));
  else
    d_->effects.erase(effect);
  d_->effectsApplied.store(0);
}

void GLVideoRenderer::setColorSpace(const ColorSpace& output, const HDRMetadata& metadata) {
  const std::lock_guard lock(d_->effectsMutex);
  d_->outputColor = output;
  d_->outputHDR = metadata;
  d_->colorChanged = true;
}

void registerGLRenderer() {
  GLRenderAPI api;
  VideoRenderer::registerOnce(api, [] { return static_cast<VideoRenderer*>(new GLVideoRenderer()); });
}

}  // namespace zel::abi
