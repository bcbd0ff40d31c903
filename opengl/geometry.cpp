/*
 * Holds interleaved vertex data as bytes and draws it with whatever buffer objects the context and
 * settings allow. GeometryRenderer::update copies a geometry into the buffers and records its
 * layout in the array object when stride, attributes or index buffer changed. render then binds
 * through bindAttributes, issues one draw call and undoes the binding with unbindAttributes. Where
 * a vertex or index buffer is missing, the draw reads the geometry's own memory, so the geometry
 * must still be alive and unchanged in size at that point.
 */
#include "opengl/geometry.h"

#include <cstring>
#include <iostream>

#include "core/env_number.h"
#include "opengl/context.h"
#include "opengl/gl_api.h"
#include "zel/log.h"

namespace XRB::opengl {

using zel::abi::LogLevel;

namespace {

// In the GL enumeration the binding query is the target plus 2 for both targets: 0x8892 gives
// 0x8894, and 0x8893 gives 0x8895.
constexpr GLenum GL_ARRAY_BUFFER_BINDING = GL_ARRAY_BUFFER + 2;
constexpr GLenum GL_ELEMENT_ARRAY_BUFFER_BINDING = GL_ELEMENT_ARRAY_BUFFER + 2;
// Vertex data beyond this is refused instead of overflowing the 32-bit sizes GL takes.
constexpr int64_t kMaxBytes = 0x7fffffff;

// An unset variable, or one that envInt32 does not accept, leaves the feature on; only a value of
// 0 turns it off.
bool envOff(const char* name) {
  int32_t value = 0;
  return zel::envInt32(name, &value) && value == 0;
}

// Names are left out of the comparison because attributes are bound by their index, so a renamed
// attribute needs no new recording.
bool sameLayout(const std::vector<VertexAttribute>& a, const std::vector<VertexAttribute>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].tupleSize != b[i].tupleSize || a[i].offset != b[i].offset || a[i].type != b[i].type ||
        a[i].normalize != b[i].normalize)
      return false;
  return true;
}

// Without a current context the answer is false, so callers take the non-core path.
bool coreProfile(const Context* ctx) { return ctx && !ctx->isGLES() && ctx->profile() == 1; }

}  // namespace

// The product is formed in 64 bits so that the limit test sees the true size. With a stride of 16,
// 134217727 vertices (2147483632 bytes) pass and one more is refused. Existing vertices are not
// kept: all bytes become zero.
void Geometry::allocate(int count) {
  const int64_t bytes = static_cast<int64_t>(count) * stride();
  if (count < 0 || bytes > kMaxBytes) {
    std::clog << LogLevel::Warning << "Geometry::allocate: refused vertex count " << count << std::endl;
    count = 0;
  }
  vertexCount = count;
  indexCount = 0;
  vertexData.assign(static_cast<size_t>(count) * static_cast<size_t>(stride()), 0);
  indexData.clear();
}

// Any type other than short or int counts as one byte per index. Six unsigned shorts give 12; a
// negative or oversized total gives 0.
int Geometry::indexDataSize() const {
  const int unit = indexType == GL_UNSIGNED_SHORT ? 2 : indexType == GL_UNSIGNED_INT ? 4 : 1;
  const int64_t bytes = static_cast<int64_t>(indexCount) * unit;
  return bytes < 0 || bytes > kMaxBytes ? 0 : static_cast<int>(bytes);
}

// textureCount_ is still 0 and no vertex data exists yet, so setTextureCount must run before
// points are set. Even a count of 1 is then a change, and allocates 4 vertices of 16 bytes.
TexturedGeometry::TexturedGeometry() {
  vertexCount = 4;
  attributes_ = {{false, GL_FLOAT, 2, 0, {}}, {false, GL_FLOAT, 2, 8, {}}};
}

void TexturedGeometry::setTextureCount(int n) {
  if (n <= 0) n = 1;
  if (n == textureCount_) return;
  // Stored before allocate, which sizes the data through stride(). Positions, texture coordinates
  // and indices set earlier are lost, so they must be set again.
  textureCount_ = n;
  allocate(vertexCount);
  const size_t wanted = static_cast<size_t>(n) + 1;
  // From the initial two attributes, n = 3 starts at t = 1 and appends offsets 16 and 24, giving
  // 0, 8, 16, 24 within a stride of 32.
  for (size_t t = attributes_.size() - 1; attributes_.size() < wanted; ++t)
    attributes_.push_back({false, GL_FLOAT, 2, static_cast<int>(8 + 8 * t), {}});
  attributes_.resize(wanted);
}

// A negative i wraps in the computation of at, but the range test rejects it before at is used.
// The size test also covers a vertexCount that was assigned without allocate.
void TexturedGeometry::setPair(int i, int offset, float x, float y) {
  const size_t at = static_cast<size_t>(i) * static_cast<size_t>(stride()) + static_cast<size_t>(offset);
  if (i < 0 || i >= vertexCount || at + 8 > vertexData.size()) {
    std::clog << LogLevel::Warning << "TexturedGeometry: vertex " << i << " is outside " << vertexCount
              << " vertices" << std::endl;
    return;
  }
  const float xy[2] = {x, y};
  std::memcpy(vertexData.data() + at, xy, sizeof xy);
}

void TexturedGeometry::setPoint(int i, float x, float y) { setPair(i, 0, x, y); }

// The set is checked first because a too large t could land inside the next vertex. With two sets
// the stride is 24, so vertex 2, set 1 is written at 2 * 24 + 16 = 64.
void TexturedGeometry::setTexPoint(int i, float x, float y, int t) {
  if (t < 0 || t >= textureCount_) {
    std::clog << LogLevel::Warning << "TexturedGeometry: texture set " << t << " of " << textureCount_ << std::endl;
    return;
  }
  setPair(i, 8 + 8 * t, x, y);
}

template <typename Setter>
void TexturedGeometry::setQuad(const RectF& r, Setter set) {
  set(0, r.x, r.y);
  set(1, r.x, r.y + r.h);
  // A strip zigzags between the left and right edges, while a fan walks round the outline, so
  // vertices 2 and 3 trade places. Other primitives get only the first two corners. Changing
  // primitive later requires setting the rectangles again.
  if (primitive == GL_TRIANGLE_STRIP) {
    set(2, r.x + r.w, r.y);
    set(3, r.x + r.w, r.y + r.h);
  } else if (primitive == GL_TRIANGLE_FAN) {
    set(3, r.x + r.w, r.y);
    set(2, r.x + r.w, r.y + r.h);
  }
}

void TexturedGeometry::setRect(const RectF& rect) {
  setQuad(rect, [this](int i, float x, float y) { setPoint(i, x, y); });
}

void TexturedGeometry::setTexRect(const RectF& rect, int t) {
  setQuad(rect, [this, t](int i, float x, float y) { setTexPoint(i, x, y, t); });
}

GeometryRenderer::GeometryRenderer() {
  if (envOff("GL_VBO")) features_ &= ~static_cast<uint32_t>(UseVBO);
  if (envOff("GL_VAO")) features_ &= ~static_cast<uint32_t>(UseVAO);
}

GeometryRenderer::~GeometryRenderer() = default;

// Turning a feature off only stops new objects from being created; an existing buffer or array
// object stays in use until update(nullptr) destroys it.
void GeometryRenderer::setFeature(Feature f, bool on) {
  if (on) features_ |= f;
  else features_ &= ~static_cast<uint32_t>(f);
}

// wanted controls creation only: an existing index buffer is still updated, with length 0, when
// the indices are gone. Without a buffer the function returns quietly and the draw falls back to
// client memory.
void GeometryRenderer::upload(Buffer& buffer, Feature feature, bool wanted, const char* createText,
                              const char* errorText, const std::vector<uint8_t>& data, int len) {
  if ((features_ & feature) && !buffer.id() && wanted) {
    std::clog << LogLevel::Debug << createText << std::endl;
    if (!buffer.create()) std::clog << LogLevel::Warning << errorText << std::endl;
  }
  if (!buffer.id()) return;
  if (data.size() < static_cast<size_t>(len)) {
    std::clog << LogLevel::Warning << "GeometryRenderer: " << data.size() << " bytes of data for " << len
              << " wanted; not uploaded" << std::endl;
    return;
  }
  buffer.bind(true);
  const void* source = len > 0 ? data.data() : nullptr;
  // Storage is reallocated only when the length changes; otherwise it is reused, through a mapping
  // if one is available and a plain write if not.
  if (len != buffer.size()) {
    buffer.allocate(source, len);
  } else if (len > 0) {
    void* mapped = (features_ & MapCopy) ? buffer.map() : nullptr;
    if (mapped) {
      std::memcpy(mapped, source, static_cast<size_t>(len));
      buffer.unmap();
    } else {
      buffer.write(source, len);
    }
  }
  buffer.bind(false);
}

void GeometryRenderer::update(const Geometry* g) {
  if (!g) {
    geometry_ = nullptr;
    vbo_.destroy();
    ibo_.destroy();
    vao_.destroy();
    // Forgetting the layout makes the next update record it again in a new array object.
    cachedStride_ = 0;
    cachedAttributes_.clear();
    recordedIbo_ = 0;
    return;
  }
  geometry_ = g;
  // The index buffer comes before the layout step, which compares and records its id.
  upload(ibo_, UseIBO, g->indexCount > 0, "creating IBO...", "IBO create error", g->indexData,
         g->indexCount > 0 ? g->indexDataSize() : 0);
  const int64_t vertexBytes = static_cast<int64_t>(g->vertexCount) * g->stride();
  upload(vbo_, UseVBO, true, "creating vbo...", "VBO create error", g->vertexData,
         vertexBytes < 0 || vertexBytes > kMaxBytes ? 0 : static_cast<int>(vertexBytes));

  // An index buffer made after the layout was recorded must still reach the array object.
  if (g->stride() == cachedStride_ && sameLayout(g->attributes(), cachedAttributes_) && ibo_.id() == recordedIbo_)
    return;
  // Cached even if no array object can be made below; bindAttributes then sets the pointers on
  // each draw instead.
  cachedStride_ = g->stride();
  cachedAttributes_ = g->attributes();
  recordedIbo_ = ibo_.id();

  bool wantVao = (features_ & UseVAO) != 0;
  if (!wantVao && coreProfile(Context::current())) {
    // A core profile draws nothing without a vertex-array object.
    if (!coreVaoWarned_) std::clog << LogLevel::Warning << "GL_VAO=0 ignored on a core profile" << std::endl;
    coreVaoWarned_ = true;
    wantVao = true;
  }
  if (wantVao && !vao_.id()) {
    std::clog << LogLevel::Debug << "creating vao..." << std::endl;
    if (!vao_.create()) std::clog << LogLevel::Warning << "VAO create error" << std::endl;
  }
  if (!vao_.bind(true)) return;
  GLApi& api = gl();
  if (vbo_.id() && api.VertexAttribPointer && api.EnableVertexAttribArray) {
    vbo_.bind(true);
    const auto& attributes = g->attributes();
    for (size_t i = 0; i < attributes.size(); ++i) {
      const VertexAttribute& a = attributes[i];
      // The position in the attribute list is the shader location. With a buffer bound, the
      // pointer argument is a byte offset into it.
      api.VertexAttribPointer(static_cast<GLuint>(i), a.tupleSize, a.type, a.normalize, g->stride(),
                              reinterpret_cast<const void*>(static_cast<intptr_t>(a.offset)));
      api.EnableVertexAttribArray(static_cast<GLuint>(i));
    }
    // The recorded pointers already refer to the vertex buffer, so unbinding it does not disturb
    // the array object.
    vbo_.bind(false);
  }
  // The element binding belongs to the array object, so it is set inside it and never restored.
  if (ibo_.id() && api.BindBuffer) api.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo_.id());
  vao_.bind(false);
}

// vaoBound may be hypothetical: bindAttributes passes true to ask before it binds anything.
// Without a current context client arrays are allowed.
bool GeometryRenderer::clientArraysAllowed(bool vaoBound) {
  const Context* ctx = Context::current();
  const char* why = nullptr;
  if (coreProfile(ctx)) why = "a core profile has no client-memory vertex arrays";
  else if (vaoBound && ctx && ctx->isGLES() && ctx->major() >= 3)
    why = "GLES 3 has no client-memory vertex arrays in a vertex-array object";
  if (!why) return true;
  if (!clientArrayWarned_)
    std::clog << LogLevel::Warning << "GeometryRenderer (GL_VBO=0): " << why << std::endl;
  clientArrayWarned_ = true;
  return false;
}

// After true the caller must call unbindAttributes; after false nothing is left to undo.
bool GeometryRenderer::bindAttributes() {
  GLApi& api = gl();
  if (!geometry_ || !api.VertexAttribPointer || !api.EnableVertexAttribArray || !api.GetIntegerv) return false;
  const Geometry& g = *geometry_;
  vaoBound_ = false;
  // On GLES 3 without a vertex buffer the array object is skipped, since client arrays still work
  // outside one.
  const bool vaoUsable = vao_.id() && (vbo_.id() || clientArraysAllowed(true));
  if (vaoUsable && vao_.bind(true)) {
    vaoBound_ = true;
    // update has already recorded the pointers and the index buffer in the array object.
    if (vbo_.id()) return true;
  } else {
    if (ibo_.id()) ibo_.bind(true);
    if (vbo_.id()) vbo_.bind(true);
  }
  const uint8_t* base = nullptr;
  if (!vbo_.id()) {
    if (!clientArraysAllowed(vaoBound_) || g.vertexData.size() < static_cast<size_t>(g.vertexCount) * g.stride()) {
      unbindAttributes();
      return false;
    }
    base = g.vertexData.data();
    // A buffer bound by the application would turn the client pointers into offsets.
    GLint bound = 0;
    api.GetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
    savedArrayBuffer_ = bound;
    if (bound && api.BindBuffer) api.BindBuffer(GL_ARRAY_BUFFER, 0);
  }
  // With an element buffer bound, DrawElements would take the address of indexData for an offset.
  if (!ibo_.id() && g.indexCount > 0) {
    GLint bound = 0;
    api.GetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &bound);
    savedElementBuffer_ = bound;
    if (bound && api.BindBuffer) api.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  }
  const auto& attributes = g.attributes();
  for (size_t i = 0; i < attributes.size(); ++i) {
    const VertexAttribute& a = attributes[i];
    api.EnableVertexAttribArray(static_cast<GLuint>(i));
    const uint8_t* pointer = base ? base + a.offset : nullptr;
    api.VertexAttribPointer(static_cast<GLuint>(i), a.tupleSize, a.type, a.normalize, g.stride(),
                            base ? static_cast<const void*>(pointer)
                                 : reinterpret_cast<const void*>(static_cast<intptr_t>(a.offset)));
  }
  return true;
}

void GeometryRenderer::unbindAttributes() {
  GLApi& api = gl();
  // Restored while the array object is still bound, because the element binding belongs to it. A
  // saved 0 means there is nothing to restore.
  if (savedElementBuffer_ && api.BindBuffer)
    api.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLuint>(savedElementBuffer_));
  if (savedArrayBuffer_ && api.BindBuffer) api.BindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(savedArrayBuffer_));
  savedElementBuffer_ = savedArrayBuffer_ = 0;
  if (vaoBound_ && vao_.bind(false)) {
    vaoBound_ = false;
    return;
  }
  vaoBound_ = false;
  if (ibo_.id()) ibo_.bind(false);
  if (vbo_.id()) vbo_.bind(false);
}

bool GeometryRenderer::render() {
  if (!geometry_) return false;
  const Geometry& g = *geometry_;
  GLApi& api = gl();
  if (!api.DrawArrays || !api.DrawElements) return false;
  // Only client-memory indices need this check, as DrawElements would read past the end of the
  // vector.
  if (g.indexCount > 0 && !ibo_.id() && g.indexData.size() < static_cast<size_t>(g.indexDataSize())) {
    std::clog << LogLevel::Warning << "GeometryRenderer: index data shorter than its count" << std::endl;
    return false;
  }
  if (!bindAttributes()) return false;
  // With an index buffer, null means offset 0 into it.
  if (g.indexCount <= 0) api.DrawArrays(g.primitive, 0, g.vertexCount);
  else api.DrawElements(g.primitive, g.indexCount, g.indexType, ibo_.id() ? nullptr : g.indexData.data());
  unbindAttributes();
  return true;
}

}  // namespace XRB::opengl
