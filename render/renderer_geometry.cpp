// VideoRenderer geometry: surface, viewport, aspect, rotation, scale, the 2D transform, point mapping,
// the point map and subtitle overlay placement.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <iostream>
#include <numbers>
#include <string>
#include <utility>

#include "core/format_string.h"
#include "core/nearly_equal.h"
#include "render/video_renderer_private.h"
#include "zel/log.h"

namespace zel::abi {
namespace {

// Larger surfaces are a caller's mistake, not a display.
constexpr float kMaxSurfaceSide = 65536.0f;
// Viewport fractions beyond this (a viewport 1024 surfaces away or wide) are no picture either; within
// it every viewport on the largest surface stays well inside the GL integer range.
constexpr float kMaxViewportFraction = 1024.0f;

bool finite(float v) { return std::isfinite(v); }
bool viewportFraction(float v) { return finite(v) && std::fabs(v) <= kMaxViewportFraction; }

void refused(const char* what) {
  std::clog << LogLevel::Warning << "VideoRenderer::" << what << " refused: values out of range" << std::endl;
}

// Column-major rotation about +z.
void rotationZ(float* m, float theta) {
  mat4Identity(m);
  const float c = std::cos(theta), s = std::sin(theta);
  // At 90 degrees c = 0 and s = 1, so (1, 0) goes to (0, 1).
  m[0] = c;
  m[1] = s;
  m[4] = -s;
  m[5] = c;
}

// Prints row by row although the storage runs by column: row r, column c is m[4 * c + r].
std::string matrixText(const float* m) {
  std::string text = "mat<4, 4>(";
  for (int r = 0; r < 4; ++r) {
    text += '\n';
    for (int c = 0; c < 4; ++c) text += formatString("%f  ", m[4 * c + r]);
  }
  text += ')';
  return text;
}

const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

}  // namespace

// ---- setters and getters ---------------------------------------------------------------------------------

// Runs change on the geometry under its lock; when it reports a change, the transform is marked and a
// redraw asked for (outside the lock).
template <typename Change>
void VideoRenderer::Private::changeGeometry(Change&& change) {
  {
    std::lock_guard lock(geometryMutex);
    if (!change(geometry)) return;
    const Geometry& g = geometry;
    // Worked out with each change, so viewportHasArea can answer from an atomic without the lock.
    // The test is on products: a zero surface side or a negative viewport width both give no area.
    viewportArea.store((g.right - g.left) * g.surfaceWidth > 0 && (g.bottom - g.top) * g.surfaceHeight > 0,
                       std::memory_order_release);
    geometry.transformDirty = true;
  }
  requestUpdateIfAuto();
}

// Zero sides are accepted and mean that there is nothing to draw on yet: viewportHasArea turns
// false and updateTransform builds no matrix.
VideoRenderer& VideoRenderer::setSurfaceSize(float width, float height) {
  if (!finite(width) || !finite(height) || width < 0 || height < 0 || width > kMaxSurfaceSide ||
      height > kMaxSurfaceSide) {
    refused("setSurfaceSize");
    return *this;
  }
  d_->changeGeometry([&](Geometry& g) {
    if (g.surfaceWidth == width && g.surfaceHeight == height) return false;
    g.surfaceWidth = width;
    g.surfaceHeight = height;
    return true;
  });
  return *this;
}

float VideoRenderer::surfaceWidth() const {
  return d_->readGeometry([](const Geometry& g) { return g.surfaceWidth; });
}
float VideoRenderer::surfaceHeight() const {
  return d_->readGeometry([](const Geometry& g) { return g.surfaceHeight; });
}

// Arguments are fractions of the surface and are kept as edges: x 0.25 with width 0.5 stores left
// 0.25 and right 0.75. The width is derived again for the comparison, so rounding may make a
// repeated call count as a change, which costs a redraw and nothing else.
VideoRenderer& VideoRenderer::setViewport(float x, float y, float width, float height) {
  if (!viewportFraction(x) || !viewportFraction(y) || !viewportFraction(width) || !viewportFraction(height)) {
    refused("setViewport");
    return *this;
  }
  d_->changeGeometry([&](Geometry& g) {
    if (g.left == x && g.top == y && g.right - g.left == width && g.bottom - g.top == height) return false;
    g.left = x;
    g.top = y;
    g.right = x + width;
    g.bottom = y + height;
    return true;
  });
  return *this;
}

float VideoRenderer::x() const { return d_->readGeometry([](const Geometry& g) { return g.left; }); }
float VideoRenderer::y() const { return d_->readGeometry([](const Geometry& g) { return g.top; }); }
float VideoRenderer::width() const { return d_->readGeometry([](const Geometry& g) { return g.right - g.left; }); }
float VideoRenderer::height() const { return d_->readGeometry([](const Geometry& g) { return g.bottom - g.top; }); }

// The value is read in updateTransform: 0 stretches the picture over the viewport, a positive
// value fits it inside, a negative one fills the viewport and crops. kFrameAspect and
// kFrameAspectCrop take the ratio from the frame instead of from the value.
VideoRenderer& VideoRenderer::setAspectRatio(float value) {
  if (!finite(value)) {
    refused("setAspectRatio");
    return *this;
  }
  // exchange stores the new value and returns the old one, so the comparison tells whether
  // anything changed.
  d_->changeGeometry([&](Geometry& g) { return std::exchange(g.aspect, value) != value; });
  return *this;
}

float VideoRenderer::aspectRatio() const { return d_->readGeometry([](const Geometry& g) { return g.aspect; }); }

// Angles that are not a multiple of 90 are ignored without a message.
VideoRenderer& VideoRenderer::setOrientation(int degrees) {
  if (degrees % 90 != 0) return *this;
  // % keeps the sign of its left side, hence the second step: -90 becomes 270, 450 becomes 90.
  const int normalised = ((degrees % 360) + 360) % 360;
  d_->changeGeometry([&](Geometry& g) { return std::exchange(g.orientation, normalised) != normalised; });
  return *this;
}

int VideoRenderer::orientation() const {
  return d_->readGeometry([](const Geometry& g) { return g.orientation; });
}

// Negative factors are allowed and mirror the picture on that axis.
VideoRenderer& VideoRenderer::scale(float x, float y) {
  // A zero scale could never be mapped back.
  if (!finite(x) || !finite(y) || x == 0 || y == 0) {
    refused("scale");
    return *this;
  }
  d_->changeGeometry([&](Geometry& g) {
    if (g.scaleX == x && g.scaleY == y) return false;
    g.scaleX = x;
    g.scaleY = y;
    return true;
  });
  return *this;
}

// Neither marks the transform nor asks for a redraw, as the other setters here do; the colour is
// stored for the next reader.
void VideoRenderer::setBackgroundColor(float r, float g, float b, float a) {
  std::lock_guard lock(d_->geometryMutex);
  float* c = d_->geometry.background;
  c[0] = r;
  c[1] = g;
  c[2] = b;
  c[3] = a;
}

void VideoRenderer::backgroundColor(float* r, float* g, float* b, float* a) const {
  std::lock_guard lock(d_->geometryMutex);
  const float* c = d_->geometry.background;
  if (r) *r = c[0];
  if (g) *g = c[1];
  if (b) *b = c[2];
  if (a) *a = c[3];
}

// ---- the transform ---------------------------------------------------------------------------------------

bool VideoRenderer::Private::viewportHasArea() const { return viewportArea.load(std::memory_order_acquire); }

// Copies what the transform needs from a frame and marks it dirty on a difference. It has to run
// before updateTransform for the same frame, which takes rotation and flip from the geometry, not
// from the frame.
void VideoRenderer::Private::takeFrameInputs(const VideoFrame& frame) {
  std::lock_guard lock(geometryMutex);
  Geometry& g = geometry;
  // The shape matters here, not the size: from 1920x1080 to 1280x720 the ratio stays, and
  // updateTransform would divide the common factor out anyway. With aspect 0 the picture is
  // stretched and its shape plays no part.
  if (g.aspect != 0 && frame.height() > 0) {
    const float r = static_cast<float>(frame.width()) / static_cast<float>(frame.height());
    if (!nearlyEqual(r, g.frameAspect)) {
      g.frameAspect = r;
      g.transformDirty = true;
    }
  }
  const int rotation = frame.rotation();
  const bool flip = frame.flip();
  if (rotation != g.frameRotation || flip != g.frameFlip) {
    g.frameRotation = rotation;
    g.frameFlip = flip;
    g.transformDirty = true;
  }
}

// Rebuilds the drawing matrix and the point-mapping matrix when something marked them dirty. False
// comes from the call that meets a viewport without area; the flag is spent by then and both
// matrices keep their last values until another change marks them.
bool VideoRenderer::Private::updateTransform(const VideoFrame& frame) {
  if (!geometry.transformDirty.load(std::memory_order_acquire)) return true;
  std::unique_lock lock(geometryMutex);
  Geometry& g = geometry;
  // The test above spares the lock on draws with nothing new. This one claims the flag under the
  // lock, so a change made after the unlock marks it afresh and is picked up by the next call.
  if (!g.transformDirty.exchange(false)) return true;
  const float vw = (g.right - g.left) * g.surfaceWidth;
  const float vh = (g.bottom - g.top) * g.surfaceHeight;
  const int fw = frame.width(), fh = frame.height();
  const std::string sizeLine =
      formatString("VideoRenderer WxH=%fx%f %fx%f, frame: %dx%d", vw, vh, g.surfaceWidth, g.surfaceHeight, fw, fh);
  if (vw <= 0 || vh <= 0) {
    lock.unlock();
    std::clog << LogLevel::Debug << sizeLine << std::endl;
    return false;
  }
  // The viewer's orientation and the frame's own rotation add up: 90 + 90 is a half turn, so
  // quarter is false.
  const int rot = g.orientation + g.frameRotation;
  const bool quarter = rot % 180 != 0;
  // The viewport as the unturned picture sees it: after a quarter turn the picture's width runs
  // along the viewport's height.
  const float wp = quarter ? vh : vw, hp = quarter ? vw : vh;
  const float a = g.aspect;
  float shownX = 1, shownY = 1;
  float m[16], n[16];
  mat4Identity(m);
  if (a != 0 && fw > 0 && fh > 0) {
    float sx, sy;
    if (a == VideoRenderer::kFrameAspect || a == VideoRenderer::kFrameAspectCrop) {
      // Frame size over viewport size on each axis; only the ratio of the two survives the
      // division by mx. A 1920x1080 frame in a 1000x1000 viewport gives 1.92 and 1.08. Fitting
      // divides by 1.92 and shows 1 by 0.5625, with bars; cropping divides by 1.08 and shows about
      // 1.78 by 1.
      sx = static_cast<float>(fw) / wp;
      sy = static_cast<float>(fh) / hp;
    } else {
      // An explicit ratio is set against the viewport's: 2 in 1600x900 gives 2 / 1.778 = 1.125
      // against 1, thus 1 by 0.889 after the division, a picture of 1600x800.
      sx = std::fabs(a) / (wp / hp);
      sy = 1;
    }
    const float par = frame.pixelAspectRatio();
    if (std::isfinite(par) && par > 0) sx *= par;  // an unusable ratio counts as square pixels
    // Back to the viewport's axes: the square viewport example turned by 90 degrees gives x 1.08
    // and y 1.92, so the bars move to the sides.
    float x = quarter ? sy : sx, y = quarter ? sx : sy;
    const float mx = a > 0 ? std::fmax(x, y) : std::fmin(x, y);
    // A zero or infinite factor would spoil the matrix; the picture then stays stretched over the
    // viewport.
    if (std::isfinite(mx) && mx > 0) {
      shownX = x / mx;
      shownY = y / mx;
      mat4Scale(m, shownX, shownY, 1);
    }
  }
  // n is the same transform for mapPoint, which keeps the caller's y direction. Flipping y before
  // and after reverses a rotation and leaves scales alone, so the two matrices differ just in the
  // sign of theta. A change to one has to be mirrored in the other.
  std::copy(m, m + 16, n);
  if (rot != 0) {
    const float theta = static_cast<float>(rot * std::numbers::pi / 180.0);
    float r[16];
    rotationZ(r, theta);
    mat4Multiply(m, m, r);
    rotationZ(r, -theta);
    mat4Multiply(n, n, r);
  }
  const float f = g.frameFlip ? -1.0f : 1.0f;
  // The flip is a negative vertical scale joined with the user's scale, applied after the rotation
  // and thus along the viewport's vertical axis.
  if (g.scaleX != 1 || g.scaleY != 1 || f != 1) {
    float s[16];
    mat4Scale(s, g.scaleX, f * g.scaleY, 1);
    mat4Multiply(m, s, m);
    mat4Multiply(n, s, n);
  }
  std::copy(m, m + 16, transform);
  std::copy(n, n + 16, g.mapping);
  // Raised after both matrices are written, so a reader that sees the new number finds the new
  // values.
  transformVersion.fetch_add(1);
  // Copied out so that the log lines can be written without holding up the setters.
  const int orientation = g.orientation;
  lock.unlock();
  std::clog << LogLevel::Debug << sizeLine << std::endl;
  std::clog << LogLevel::Debug
            << formatString("update transform 2d. scale: (%f, %f), orientation: %d", shownX, shownY, orientation)
            << std::endl;
  std::clog << LogLevel::Debug << "m: " << matrixText(m) << std::endl;
  return true;
}

// With a point map the overlay or picture points already carry the placement, so a second
// transform would move them twice. The pointer leads to live storage, not to a copy.
const float* VideoRenderer::transform2d() const {
  return d_->pointMap.count.load() > 0 ? kIdentity : d_->transform;
}

uint64_t VideoRenderer::transformVersion() const { return d_->transformVersion.load(); }

// ---- point mapping ---------------------------------------------------------------------------------------

void VideoRenderer::mapPoint(MapDirection direction, float* x, float* y, float* z) const {
  if (!x || !y) {
    std::clog << LogLevel::Warning << "VideoRenderer::mapPoint without a point" << std::endl;
    return;
  }
  if (d_->pointMap.count.load() > 0) {
    float p[9];
    {
      std::lock_guard lock(d_->pointMap.mutex);
      std::copy(d_->pointMap.matrix, d_->pointMap.matrix + 9, p);
    }
    // The 3x3 matrix is stored by column: scales at 0 and 4, shifts at 6 and 7. With a scale of
    // 0.5 and a shift of 0.25, frame x 1 maps to 0.75, and 0.75 maps back to 1. z is left as it
    // is.
    const float sx = p[0], sy = p[4], tx = p[6], ty = p[7];
    if (direction == FrameToViewport) {
      *x = sx * *x + tx;
      *y = sy * *y + ty;
    } else {
      *x = (*x - tx) / sx;  // setPointMap keeps both scales non-zero
      *y = (*y - ty) / sy;
    }
    return;
  }
  float n[16];
  {
    std::lock_guard lock(d_->geometryMutex);
    std::copy(d_->geometry.mapping, d_->geometry.mapping + 16, n);
  }
  // From 0..1 to -1..1, so that the matrix scales and turns about the centre: 0.75 becomes 0.5,
  // and the way back halves and adds 0.5.
  const float X = 2 * *x - 1, Y = 2 * *y - 1, Z = z ? *z : 0.0f;
  if (direction == FrameToViewport) {
    const float vx = n[0] * X + n[4] * Y + n[8] * Z + n[12];
    const float vy = n[1] * X + n[5] * Y + n[9] * Z + n[13];
    const float vz = n[2] * X + n[6] * Y + n[10] * Z + n[14];
    *x = vx * 0.5f + 0.5f;
    *y = vy * 0.5f + 0.5f;
    if (z) *z = vz * 0.5f + 0.5f;
    return;
  }
  // The 2D affine part (rows and columns 0, 1, 3), inverted by adjugate and determinant.
  const float a = n[0], b = n[4], c = n[12];
  const float d = n[1], e = n[5], f = n[13];
  const float g = n[3], h = n[7], i = n[15];
  const float A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
  const float det = a * A + b * B + c * C;
  // The point keeps its old values here. NaN passes the first test, since NaN != 0 is true, and is
  // caught by the second.
  if (!(det != 0) || !std::isfinite(det)) {
    std::clog << LogLevel::Warning << "VideoRenderer::mapPoint: the transform cannot be inverted" << std::endl;
    return;
  }
  const float D = -(b * i - c * h), E = a * i - c * g, F = -(a * h - b * g);
  const float G = b * f - c * e, H = -(a * f - c * d), I = a * e - b * d;
  // No perspective division is needed: scales and z rotations leave the last row at 0, 0, 1, for
  // which u2 comes out as 1.
  const float u0 = (A * X + D * Y + G) / det;
  const float u1 = (B * X + E * Y + H) / det;
  const float u2 = (C * X + F * Y + I) / det;
  *x = u0 * 0.5f + 0.5f;
  *y = u1 * 0.5f + 0.5f;
  if (z) *z = u2 * 0.5f + 0.5f;
}

// Two opposite corners per side, as x0, y0, x1, y1, define a scale and a shift on each axis; a
// side that is null stands for the whole unit square. Both null, or count 0, removes the map.
void VideoRenderer::setPointMap(const float* videoPoints, const float* viewportPoints, int count) {
  PointMap& pm = d_->pointMap;
  if ((!videoPoints && !viewportPoints) || count == 0) {
    std::lock_guard lock(pm.mutex);
    pm.count.exchange(0);
    pm.consumed.exchange(0);
    return;
  }
  // An unsupported count leaves a map set earlier in force.
  if (count != 2) {
    std::clog << LogLevel::Warning << "VideoRenderer::setPointMap with " << count << " points: NOT IMPLEMENTED"
              << std::endl;
    return;
  }
  static const float kUnit[4] = {0, 0, 1, 1};
  const float* v = videoPoints ? videoPoints : kUnit;
  const float* w = viewportPoints ? viewportPoints : kUnit;
  float s[2], t[2];
  for (int axis = 0; axis < 2; ++axis) {
    const float span = v[2 + axis] - v[axis];
    s[axis] = (w[2 + axis] - w[axis]) / (span != 0 ? span : 1.0f);
    t[axis] = w[axis] - s[axis] * v[axis];
    // A zero scale is refused because mapPoint divides by it. Both axes are checked before
    // anything is stored, so a refusal leaves the earlier map whole.
    if (span == 0 || !std::isfinite(span) || !(s[axis] != 0) || !std::isfinite(s[axis]) ||
        !std::isfinite(t[axis])) {
      std::clog << LogLevel::Warning << "VideoRenderer::setPointMap refused: the points must differ on both axes"
                << std::endl;
      return;
    }
  }
  std::lock_guard lock(pm.mutex);
  const float matrix[9] = {s[0], 0, 0, 0, s[1], 0, t[0], t[1], 1};
  std::copy(matrix, matrix + 9, pm.matrix);
  // Rearranged by corner: video x, y, then viewport x, y, for the first corner and then for the
  // second. serveSnapshot relies on this order, and draw() builds its overlay points the same way.
  const float points[8] = {v[0], v[1], w[0], w[1], v[2], v[3], w[2], w[3]};
  std::copy(points, points + 8, pm.points);
  pm.count.exchange(2);
  // Tells the next getPointMap that its copy is out of date.
  pm.consumed.exchange(0);
}

// changed works both ways. Passed in as true, it asks for the current copy without marking the map
// as taken; otherwise the first call after a setPointMap refreshes the copy and reports true, and
// later ones report false. Null means that no map is set.
const float* VideoRenderer::getPointMap(bool* changed) {
  PointMap& pm = d_->pointMap;
  if (changed && *changed) return pm.count.load() > 0 ? pm.copy : nullptr;
  const int before = pm.consumed.exchange(1);
  if (changed) *changed = before == 0;
  if (before == 0) {
    std::lock_guard lock(pm.mutex);
    // Callers receive this copy, so a setPointMap on another thread does not alter the points they
    // are reading.
    std::copy(pm.points, pm.points + 8, pm.copy);
  }
  return pm.count.load() > 0 ? pm.copy : nullptr;
}

// ---- subtitle overlays -----------------------------------------------------------------------------------

void VideoRenderer::draw(const SubImageSet& images) {
  if (images.width <= 0 || images.height <= 0) {
    if (!images.images.empty())
      std::clog << LogLevel::Warning << "VideoRenderer: subtitle canvas " << images.width << "x" << images.height
                << " has no area, images skipped" << std::endl;
    return;
  }
  // A picture without its position cannot be placed.
  const size_t placed = std::min(images.images.size(), images.positions.size());
  if (placed < images.images.size())
    std::clog << LogLevel::Warning << "VideoRenderer: " << images.images.size() - placed
              << " subtitle images without a position skipped" << std::endl;
  // Images laid out for the output stay where they are; the others follow the picture's own
  // scaling and rotation.
  const float* transform = images.outputCoordinates ? kIdentity : transform2d();
  const float cw = static_cast<float>(images.width), ch = static_cast<float>(images.height);
  for (size_t i = 0; i < placed; ++i) {
    const VideoFrame& image = images.images[i];
    const SubImageSet::Position& at = images.positions[i];
    // Canvas pixels become fractions of the canvas: on 1920x1080, a 192x108 image at (960, 540)
    // covers 0.5 to 0.6 on both axes.
    const float x0 = static_cast<float>(at.x) / cw, y0 = static_cast<float>(at.y) / ch;
    const float x1 = (static_cast<float>(at.x) + static_cast<float>(image.width())) / cw;
    const float y1 = (static_cast<float>(at.y) + static_cast<float>(image.height())) / ch;
    // Image corner (0, 0) goes with the top-left position and (1, 1) with the bottom-right, so the
    // whole image is used.
    const float points[8] = {0, 0, x0, y0, 1, 1, x1, y1};
    drawOverlays(image, points, transform, 1);
  }
}

}  // namespace zel::abi
