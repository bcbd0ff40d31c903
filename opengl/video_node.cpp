/*
 * Draws the current video frame into whatever frame buffer is bound, and can repeat that draw
 * off-screen to read it back as rgba. The setters store state or hand it to the material.
 * prepare() then binds the material, and render() picks a program for it, refreshes matrix and
 * geometry, draws and unbinds it again, so each render() needs a successful prepare() before it.
 * readBack() runs the same pair against its own FBO. Matrix and geometry are cached between draws
 * and sent again only when something they depend on has changed.
 */
#include "opengl/video_node.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>

#include "core/log.h"
#include "opengl/context.h"
#include "opengl/geometry.h"
#include "opengl/gl_api.h"
#include "opengl/shader.h"
#include "opengl/texture.h"
#include "opengl/video_material.h"
#include "opengl/video_shader.h"

namespace zel::abi {

using namespace XRB::opengl;

namespace {
constexpr GLenum kViewport = 0x0BA2, kBlend = 0x0BE2, kBlendDstRGB = 0x80C8, kBlendSrcRGB = 0x80C9,
                 kBlendDstAlpha = 0x80CA, kBlendSrcAlpha = 0x80CB, kSrcAlpha = 0x0302, kOneMinusSrcAlpha = 0x0303,
                 kOneMinusDstAlpha = 0x0305, kOne = 1;
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// Pixels far beyond any frame buffer: a viewport is kept inside them so its corners stay GL integers.
constexpr float kMaxViewportPixels = 1 << 30;

// NaN and infinities become 0, because render() casts these values to GL integers and such a cast
// is undefined for them.
float boundPixels(float v) { return std::isfinite(v) ? std::clamp(v, -kMaxViewportPixels, kMaxViewportPixels) : 0.0f; }

// Bitwise comparison: a matrix holding -0.0 does not count as identity. That costs only the
// unscaled sampling in render(), not correctness.
bool identity(const float* m) { return std::memcmp(m, kIdentity, sizeof kIdentity) == 0; }
}  // namespace

struct OpenGLVideo::Private {
  GLVideoMaterial material;
  bool blend = false;
  bool geometryDirty = true;
  uint64_t lastMaterialType = 0;
  double timestamp = -1.0;
  // The cached values are what the geometry was last checked against in updateGeometry(). The NaN
  // crop can equal no real crop, so the first draw always builds the geometry.
  GLenum cachedTarget = GL_TEXTURE_2D;
  float cachedCrop = NAN;
  float cachedPlaneCrops[8] = {};
  int cachedWidth = 0, cachedHeight = 0;
  // The vertex matrix as last sent, by value: callers keep one address and change its content.
  float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // Only compared with the program in use, never dereferenced.
  const MaterialShader* matrixProgram = nullptr;
  float drawMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // of the last draw, not read-back
  // Set while readBack() renders, so that its flipped matrix does not replace drawMatrix.
  // Otherwise a second readBack() without a matrix would flip an already flipped one.
  bool inReadBack = false;
  float viewport[4] = {0, 0, 1, 1};
  TexturedGeometry geometry;
  uint32_t contextId = 0;
  bool hasContext = false;
  std::unique_ptr<GeometryRenderer> geometryRenderer;
  // Borrowed, not copied: the eight floats must stay alive until another map or null is set. They
  // are two corners, each as texture x, y followed by viewport x, y.
  const float* pointMap = nullptr;
  std::function<void(double)> onRendered;
  ProgramCache programs;
  bool hasNativeBuffer = false;

  void updateGeometry(opengl::VideoShader& program, bool contextChanged);
  void convert(float a, float b, int plane, float* x, float* y) const;
};

OpenGLVideo::OpenGLVideo() : d(std::make_unique<Private>()) {}

// Programs and geometry renderer go before Finish, which waits for the GL commands issued so far.
// The material is destroyed after that, together with d.
OpenGLVideo::~OpenGLVideo() {
  d->programs.cleanup();
  d->geometryRenderer.reset();
  GLApi& api = gl();
  if (api.Finish) api.Finish();
}

GLVideoMaterial& OpenGLVideo::material() { return d->material; }

void OpenGLVideo::setFrame(const VideoFrame& frame, bool linearFilter) {
  d->material.setFrame(frame, linearFilter);
  // Blending is needed when the pixels carry alpha themselves or when a valid separate alpha layer
  // comes with the frame.
  d->blend = frame.format().hasAlpha() || (frame.layer(VideoFrame::Alpha) && frame.layer(VideoFrame::Alpha)->isValid());
  d->timestamp = frame.timestamp();
  d->hasNativeBuffer = frame.nativeBuffer() != nullptr;
}

void OpenGLVideo::setOutputColor(const ColorSpace& colorSpace, const HDRMetadata& hdr) {
  d->material.setOutputColor(ShaderColor{colorSpace, hdr, nullptr});
}

void OpenGLVideo::setEffect(VideoEffect effect, const float* values) { d->material.setEffect(effect, values); }

void OpenGLVideo::setViewport(float x, float y, float w, float h) {
  d->viewport[0] = boundPixels(x);
  d->viewport[1] = boundPixels(y);
  d->viewport[2] = boundPixels(w);
  d->viewport[3] = boundPixels(h);
}

// Marks the geometry dirty even for an unchanged address, since the floats behind it may differ.
// The previous map is returned so that a caller such as readBack() can put it back.
const float* OpenGLVideo::setPointMap(const float* points) {
  const float* previous = d->pointMap;
  d->pointMap = points;
  d->geometryDirty = true;
  return previous;
}

void OpenGLVideo::setRenderedCallback(std::function<void(double)> callback) { d->onRendered = std::move(callback); }

// A component outside 0..1 cancels the whole clear; the negated test also catches NaN.
void OpenGLVideo::clear(float r, float g, float b, float a) {
  for (float c : {r, g, b, a})
    if (!(c >= 0 && c <= 1)) return;
  GLApi& api = gl();
  if (!api.ClearColor || !api.Clear) return;
  api.ClearColor(r, g, b, a);
  api.Clear(0x4100);
}

bool OpenGLVideo::prepare() {
  if (!Context::current()) {
    char line[64];
    std::snprintf(line, sizeof line, "%p %s No GL context", static_cast<void*>(this), "updateResources");
    std::clog << LogLevel::Warning << line << std::endl;
    return false;
  }
  if (!d->geometryRenderer) d->geometryRenderer = std::make_unique<GeometryRenderer>();
  if (d->material.bind()) return true;
  d->material.unbind();
  // Nothing can be drawn, so the renderer lets go of the geometry. The dirty flag makes the next
  // draw that succeeds build and send it again.
  d->geometryRenderer->update(nullptr);
  d->geometryDirty = true;
  return false;
}

// Turns a point map coordinate into a texture coordinate of plane p. Values up to 1 are fractions
// of the frame, larger ones are frame pixels. With a 1920 wide frame in a 2048 wide texture, a =
// 960 becomes 960 * 2048 / 1920 = 1024 for a rectangle target and 960 / 1920 = 0.5 otherwise,
// before the crop is applied.
void OpenGLVideo::Private::convert(float a, float b, int p, float* x, float* y) const {
  const VideoFormat format(material.textureFormat());
  const int planes = format.planeCount();
  // Colour planes are all measured against plane 0; a plane beyond the format's own count uses its
  // own texture.
  const Texture& t = material.texture(p >= planes ? p : 0);
  const float fw = static_cast<float>(std::max(material.frameWidth(), 1));
  const float fh = static_cast<float>(std::max(material.frameHeight(), 1));
  const float tw = static_cast<float>(std::max(t.width(), 1));
  const float e = tw / fw;
  const bool rectangle = material.target() == GL_TEXTURE_RECTANGLE;
  if (rectangle) {
    a = a * (a <= 1 ? tw : e);
    if (b <= 1) b = b * fh;
  } else {
    if (a > 1) a = a / tw * e;
    if (b > 1) b = b / fh;
  }
  // Rectangle textures are addressed in texels, so a subsampled plane needs its own scale.
  // Normalised coordinates are the same for planes of different size, hence plane 0's factor.
  const int q = rectangle && p < planes ? p : 0;
  *x = a * material.planeCrop(p) * format.normalizedWidth(q);
  *y = b * material.planeCrop(4 + p) * format.normalizedHeight(q);
}

void OpenGLVideo::Private::updateGeometry(opengl::VideoShader& program, bool contextChanged) {
  const float crop = material.cropWidth();
  if (std::isnan(cachedCrop) || crop != cachedCrop) {
    geometryDirty = true;
    cachedCrop = crop;
  }
  const int n = program.textureLocationCount();
  // Per-plane crops and the number of coordinate sets decide the geometry too: a frame whose crops differ
  // only beyond the smallest one, or a program that shares fewer sets, needs new coordinates.
  float crops[8];
  for (int i = 0; i < 8; ++i) crops[i] = material.planeCrop(i);
  if (std::memcmp(crops, cachedPlaneCrops, sizeof crops) != 0 ||
      geometry.textureCount() != (program.multiCoord() ? std::max(n, 1) : 1)) {
    geometryDirty = true;
    std::memcpy(cachedPlaneCrops, crops, sizeof crops);
  }
  if (program.target() != cachedTarget) {
    geometryDirty = true;
    cachedTarget = program.target();
  } else if (!geometryDirty) {
    // Rectangle coordinates are in texels and therefore depend on the frame size.
    if (cachedTarget == GL_TEXTURE_RECTANGLE &&
        (material.frameWidth() != cachedWidth || material.frameHeight() != cachedHeight)) {
      geometryDirty = true;
      cachedWidth = material.frameWidth();
      cachedHeight = material.frameHeight();
    }
    if (!geometryDirty) {
      // The coordinates still hold, but the new context has to be given the geometry again.
      if (contextChanged) geometryRenderer->update(&geometry);
      return;
    }
  }
  geometry.setTextureCount(program.multiCoord() ? n : 1);
  float t0x = 0, t0y = 0, v0x = 0, v0y = 0, t1x = 1, t1y = 1, v1x = 1, v1y = 1;
  if (pointMap) {
    t0x = pointMap[0], t0y = pointMap[1], v0x = pointMap[2], v0y = pointMap[3];
    t1x = pointMap[4], t1y = pointMap[5], v1x = pointMap[6], v1y = pointMap[7];
  }
  // Maps viewport fractions with y down to clip space with y up. The default corners (0,0) and
  // (1,1) give the origin (-1, 1), width 2 and height -2; the negative height is intended.
  const float x = 2 * v0x - 1, y = 1 - 2 * v0y;
  geometry.setRect({x, y, (2 * v1x - 1) - x, (1 - 2 * v1y) - y});
  auto setTex = [&](int plane, int set) {
    float x0, y0, x1, y1;
    convert(t0x, t0y, plane, &x0, &y0);
    convert(t1x, t1y, plane, &x1, &y1);
    geometry.setTexRect({x0, y0, x1 - x0, y1 - y0}, set);
  };
  setTex(0, 0);
  if (program.multiCoord())
    for (int i = 1; i < n; ++i) setTex(program.sharedCoordPlane() < i ? i - 1 : i, i);
  geometryDirty = false;
  geometryRenderer->update(&geometry);
}

void OpenGLVideo::render(const float* matrix) {
  Private& p = *d;
  Context* ctx = Context::current();
  if (!ctx || !p.geometryRenderer) return;
  const bool contextChanged = !p.hasContext || ctx->id != p.contextId;
  p.hasContext = true;
  p.contextId = ctx->id;
  // The type selects the cached program, so frames that give the same type share one.
  const uint64_t t = p.material.type();
  const bool typeChanged = t != p.lastMaterialType;
  if (typeChanged) {
    char line[80];
    std::snprintf(line, sizeof line, "material changed: %p => %p", reinterpret_cast<void*>(p.lastMaterialType),
                  reinterpret_cast<void*>(t));
    std::clog << LogLevel::Debug << line << std::endl;
    p.lastMaterialType = t;
  }
  auto* program = static_cast<opengl::VideoShader*>(p.programs.get(p.material, t));
  // Returns before any GL state is changed, but still releases what prepare() bound.
  if (!program || !program->programId()) {
    p.material.unbind();
    return;
  }
  GLApi& api = gl();
  program->use(true);
  GLint savedViewport[4] = {0, 0, 0, 0};
  if (api.GetIntegerv) api.GetIntegerv(kViewport, savedViewport);
  if (api.Viewport)
    api.Viewport(static_cast<GLint>(p.viewport[0]), static_cast<GLint>(p.viewport[1]),
                 static_cast<GLsizei>(p.viewport[2]), static_cast<GLsizei>(p.viewport[3]));
  program->update(p.material);
  const float* m = matrix ? matrix : kIdentity;
  if (!p.inReadBack) std::memcpy(p.drawMatrix, m, sizeof p.drawMatrix);
  // Uniforms belong to a program object, so a different program needs the matrix even when its
  // values are unchanged.
  if (typeChanged || program != p.matrixProgram || std::memcmp(m, p.matrix, sizeof p.matrix) != 0) {
    program->setMatrix(m);
    std::memcpy(p.matrix, m, sizeof p.matrix);
    p.matrixProgram = program;
  }
  p.updateGeometry(*program, contextChanged);
  // Neither moved, scaled nor mapped, and on whole pixels: a plane of the viewport's size has a texel
  // centre on each pixel centre.
  const bool unscaled = !p.pointMap && identity(m) && identity(p.material.textureMatrix()) &&
                        std::all_of(std::begin(p.viewport), std::end(p.viewport),
                                    [](float v) { return v == std::floor(v); });
  // Called on every draw: 0 x 0 returns the planes to the frame's filter after an unscaled draw. A
  // viewport starting at x = 0.5 already counts as scaled.
  p.material.sampleUnscaledAt(unscaled ? static_cast<int>(p.viewport[2]) : 0,
                              unscaled ? static_cast<int>(p.viewport[3]) : 0);
  GLboolean blendWasOn = 0;
  if (api.GetBooleanv) api.GetBooleanv(kBlend, &blendWasOn);
  // GL's initial blend factors, used for restoring if the current ones cannot be queried.
  GLint factors[4] = {kOne, 0, kOne, 0};
  if (p.blend) {
    if (api.GetIntegerv) {
      api.GetIntegerv(kBlendSrcRGB, &factors[0]);
      api.GetIntegerv(kBlendDstRGB, &factors[1]);
      api.GetIntegerv(kBlendSrcAlpha, &factors[2]);
      api.GetIntegerv(kBlendDstAlpha, &factors[3]);
    }
    if (!blendWasOn && api.Enable) api.Enable(kBlend);
    // Colour is mixed by source alpha, while alpha accumulates coverage: 0.5 drawn over 0.5 gives
    // 0.5 * (1 - 0.5) + 0.5 = 0.75.
    if (api.BlendFuncSeparate) api.BlendFuncSeparate(kSrcAlpha, kOneMinusSrcAlpha, kOneMinusDstAlpha, kOne);
  } else if (blendWasOn && api.Disable) {
    // An opaque frame must not be mixed with the background because the application left blending
    // on.
    api.Disable(kBlend);
  }
  p.geometryRenderer->render();
  if (p.blend) {
    if (api.BlendFuncSeparate)
      api.BlendFuncSeparate(static_cast<GLenum>(factors[0]), static_cast<GLenum>(factors[1]),
                            static_cast<GLenum>(factors[2]), static_cast<GLenum>(factors[3]));
    if (!blendWasOn && api.Disable) api.Disable(kBlend);
  } else if (blendWasOn && api.Enable) {
    api.Enable(kBlend);
  }
  p.material.unbind();
  if (p.onRendered) {
    p.onRendered(p.timestamp);
    Context::forgetCurrent();  // the application may have made another context current
  }
  if (api.Viewport) api.Viewport(savedViewport[0], savedViewport[1], savedViewport[2], savedViewport[3]);
  program->use(false);
}

// Draws the frame into an FBO and copies the pixels to the caller's frame. Without a matrix it
// repeats the last draw, point map included; with one, the point map is set aside.
bool OpenGLVideo::readBack(VideoFrame* frame, const float* matrix) {
  if (!frame) return false;
  int w = frame->width(), h = frame->height();
  if (w < 1 || h < 1) {
    w = d->material.frameWidth();
    h = d->material.frameHeight();
  }
  if (w < 1 || h < 1) return false;
  // Only an rgba plane with room for every row is written into; anything else gets a frame of its own.
  auto plane = frame->buffer(0);
  const int stride = plane ? frame->bytesPerLine(0) : 0;
  const bool usable = plane && frame->format() == rgba && plane->data() && stride >= w * 4 && stride % 4 == 0 &&
                      plane->size() >= static_cast<size_t>(stride) * static_cast<size_t>(h);
  if (!usable) {
    int strides[4] = {w * 4, 0, 0, 0};
    *frame = VideoFrame(w, h, VideoFormat(rgba), strides);
    plane = frame->buffer(0);
    if (!plane || !plane->data()) return false;
  }
  const int rowBytes = frame->bytesPerLine(0);
  FBO fbo;
  // The FBO is as wide as the stride, not the picture, so that its rows line up with the plane's.
  // For w = 1000 and a stride of 4096 bytes it is 1024 pixels wide, and the last 24 columns keep
  // the clear colour.
  if (!fbo.resize(rowBytes / 4, h)) return false;
  fbo.bind(true);
  bool ok = false;
  if (prepare()) {
    float savedViewport[4];
    std::memcpy(savedViewport, d->viewport, sizeof savedViewport);
    setViewport(0, 0, static_cast<float>(w), static_cast<float>(h));
    clear(0, 0, 0, 0);
    float m[16];
    std::memcpy(m, matrix ? matrix : d->drawMatrix, sizeof m);
    // Rows come out top-down: the output's y flips (the whole row, so rotated transforms flip too); the
    // caller's matrix stays as it is.
    for (int i : {1, 5, 9, 13}) m[i] = -m[i];
    const float* savedPointMap = matrix ? setPointMap(nullptr) : d->pointMap;
    d->inReadBack = true;
    render(m);
    d->inReadBack = false;
    if (matrix) setPointMap(savedPointMap);
    ok = fbo.readPixels(plane->data(), plane->size()) > 0;
    // The on-screen viewport returns even when reading the pixels failed.
    std::memcpy(d->viewport, savedViewport, sizeof savedViewport);
  }
  fbo.bind(false);
  return ok;
}

}  // namespace zel::abi
