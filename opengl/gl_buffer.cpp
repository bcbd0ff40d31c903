/*
 * Wraps GL buffer and vertex-array names in owning objects that reach GL through the function
 * table gl() returns, testing a pointer before calling through it. A Buffer starts without a name:
 * create() makes one, bind() attaches it to its target, and allocate(), write(), map() and unmap()
 * then act on whatever that target has bound, so the order create, bind, allocate, write matters.
 * The name, size and saved binding live in Private, which a move hands over whole. VAO follows the
 * same life cycle but remembers no earlier binding.
 */
#include "opengl/gl_buffer.h"

#include <iostream>

#include "opengl/gl_api.h"
#include "opengl/gl_check.h"
#include "zel/log.h"

namespace XRB::opengl {

using zel::abi::LogLevel;

namespace {

// Takes a missing GetIntegerv pointer as the sign that no context is current; what names the
// caller in the log line.
bool haveContext(const GLApi& api, const char* what) {
  if (api.GetIntegerv) return true;
  std::clog << LogLevel::Warning << what << ": no current GL context" << std::endl;
  return false;
}

}  // namespace

GLenum bufferBindingQuery(GLenum target) {
  switch (target) {
    case GL_PIXEL_UNPACK_BUFFER:
      return GL_PIXEL_UNPACK_BUFFER_BINDING;
    case GL_UNIFORM_BUFFER:
      return GL_UNIFORM_BUFFER_BINDING;
    case GL_TEXTURE_BUFFER:
      return GL_TEXTURE_BUFFER;
    default:
      // For the array and element-array targets the binding query lies two above the target, for
      // example 0x8892 gives 0x8894. The targets that break this pattern have their own cases
      // above.
      return target + 2;
  }
}

struct Buffer::Private {
  explicit Private(GLenum t) : type(t) {}
  ~Private() {
    // Moved-from and never created buffers have id 0 and touch no GL here.
    if (!id) return;
    GLApi& api = gl();
    if (api.DeleteBuffers)
      ZEL_GL_GUARD(api, api.DeleteBuffers(1, &id), "gl.DeleteBuffers(1, &id)", 28,
                   "XRB::opengl::Buffer::Private::~Private");
  }
  GLenum type;
  GLenum usage = GL_STATIC_DRAW;
  GLenum actualUsage = GL_STATIC_DRAW;
  GLuint id = 0;
  int size = 0;
  // 0 means nothing is saved, -1 that the target had no buffer bound, and a positive value is the
  // name to bind again.
  GLint savedBinding = 0;
};

Buffer::Buffer(GLenum type) : d(std::make_unique<Private>(type)) {}
Buffer::~Buffer() = default;
// The swap leaves other with a fresh, nameless Private instead of null, because the methods
// dereference d without a test.
Buffer::Buffer(Buffer&& other) noexcept : d(std::make_unique<Private>(other.d->type)) { std::swap(d, other.d); }
Buffer& Buffer::operator=(Buffer&& other) noexcept {
  if (this != &other) {
    // Dropping the old Private here deletes the GL name this object held before.
    d = std::move(other.d);
    // d already holds the moved state, so the type is read from it and not from the now empty
    // other.d.
    other.d = std::make_unique<Private>(d->type);
  }
  return *this;
}

bool Buffer::create() {
  if (d->id) return true;
  GLApi& api = gl();
  if (!api.GenBuffers) {
    std::clog << LogLevel::Warning << "Buffer::create: no current GL context" << std::endl;
    return false;
  }
  api.GenBuffers(1, &d->id);
  return d->id != 0;
}

void Buffer::destroy() {
  if (!d->id) return;
  GLApi& api = gl();
  if (api.DeleteBuffers)
    ZEL_GL_GUARD(api, api.DeleteBuffers(1, &d->id), "gl.DeleteBuffers(1, &d->id)", 85,
                 "XRB::opengl::Buffer::destroy");
  // Cleared even when no delete call was possible, so create() can make a new name afterwards.
  d->id = 0;
  d->size = 0;
  d->savedBinding = 0;
}

// Works on the buffer bound to the target, not on id, so bind this one first or another buffer's
// storage is replaced while this size changes.
bool Buffer::allocate(const void* data, int count) {
  if (!d->id) return false;
  if (count < 0) {
    std::clog << LogLevel::Warning << "Buffer::allocate: negative size " << count << std::endl;
    return false;
  }
  GLApi& api = gl();
  if (!api.BufferData) return haveContext(api, "Buffer::allocate");
  if (ZEL_GL_GUARD(api, api.BufferData(d->type, count, data, d->actualUsage),
                   "gl.BufferData(d->type, count, data, d->actualUsage)", 110, "XRB::opengl::Buffer::allocate"))
    return false;
  d->size = count;
  return true;
}

bool Buffer::write(const void* data, int count) {
  if (!d->id) return false;
  // With size 64, a count of 64 passes and 65 is refused; 0 passes if data is not null.
  if (!data || count < 0 || count > d->size) {
    std::clog << LogLevel::Warning << "Buffer::write: " << count << " bytes do not fit a buffer of " << d->size
              << std::endl;
    return false;
  }
  GLApi& api = gl();
  if (!api.BufferSubData) return haveContext(api, "Buffer::write");
  api.BufferSubData(d->type, 0, count, data);
  return true;
}

bool Buffer::bind(bool on) {
  if (!d->id) return false;
  GLApi& api = gl();
  if (!api.BindBuffer || !haveContext(api, "Buffer::bind")) return false;
  GLuint name = 0;
  // If buffer 7 was bound, the first bind(true) saves 7 and binds id; the next call of either kind
  // binds 7 and clears the save.
  if (on && !d->savedBinding) {
    GLint current = 0;
    api.GetIntegerv(bufferBindingQuery(d->type), &current);
    // A binding of 0 is kept as "nothing saved"; restoring then binds 0 as well.
    d->savedBinding = current ? current : -1;
    name = d->id;
  } else {
    name = d->savedBinding > 0 ? static_cast<GLuint>(d->savedBinding) : 0;
    d->savedBinding = 0;
  }
  const GLuint id = name;
  return ZEL_GL_GUARD(api, api.BindBuffer(d->type, id), "gl.BindBuffer(d->type, id)", 128,
                      "XRB::opengl::Buffer::bind") == GL_NO_ERROR;
}

bool Buffer::isBound() const {
  if (!d->id) return false;
  GLApi& api = gl();
  if (!api.GetIntegerv) return false;
  GLint current = 0;
  api.GetIntegerv(bufferBindingQuery(d->type), &current);
  return static_cast<GLuint>(current) == d->id;
}

GLuint Buffer::id() const { return d->id; }
GLenum Buffer::type() const { return d->type; }
int Buffer::size() const { return d->id ? d->size : 0; }

void* Buffer::map() {
  if (!d->id || d->size <= 0) return nullptr;
  GLApi& api = gl();
  // A null answer from MapBufferRange also falls through to the older MapBuffer.
  if (api.MapBufferRange)
    if (void* p = api.MapBufferRange(d->type, 0, d->size, GL_MAP_WRITE_BIT)) return p;
  if (api.MapBuffer) return api.MapBuffer(d->type, GL_WRITE_ONLY);
  return nullptr;
}

bool Buffer::unmap() {
  if (!d->id) return false;
  GLApi& api = gl();
  // GL_FALSE from glUnmapBuffer means the contents were lost while mapped, so the data must be
  // written again.
  return api.UnmapBuffer && api.UnmapBuffer(d->type) == GL_TRUE;
}

VAO::~VAO() { destroy(); }

bool VAO::create() {
  // Unlike Buffer::create, a second call here is refused with false and the existing name is kept.
  if (id_) {
    std::clog << LogLevel::Warning << "VAO is already created" << std::endl;
    return false;
  }
  GLApi& api = gl();
  if (!api.GenVertexArrays) {
    std::clog << LogLevel::Warning << "VAO is not supported" << std::endl;
    return false;
  }
  ZEL_GL_GUARD(api, api.GenVertexArrays(1, &id_), "gl.GenVertexArrays(1, &id_)", 30, "XRB::opengl::VAO::create");
  return id_ != 0;
}

bool VAO::bind(bool on) {
  if (!id_) return false;
  GLApi& api = gl();
  if (!api.BindVertexArray) return false;
  api.BindVertexArray(on ? id_ : 0);
  return true;
}

void VAO::destroy() {
  if (!id_) return;
  GLApi& api = gl();
  if (api.DeleteVertexArrays)
    ZEL_GL_GUARD(api, api.DeleteVertexArrays(1, &id_), "gl.DeleteVertexArrays(1, &id_)", 41,
                 "XRB::opengl::VAO::destroy");
  // Zeroing makes the destructor's later destroy() do nothing.
  id_ = 0;
}

}  // namespace XRB::opengl
