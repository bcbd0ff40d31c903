// Buffer: one GL buffer object (vertex, index, pixel-unpack or uniform data); VAO: one vertex-array object.
//
// Threads: the thread whose current GL context owns the names; every call goes through gl() of that
// context. Without a current context every operation fails (false, null) and logs, and nothing is called.
// Ownership: a Buffer or VAO owns its GL name and deletes it on destroy() or destruction (only while a
// context is current; otherwise the name is left to the context's own end).
#pragma once

#include <memory>

#include "opengl/gl_types.h"

namespace XRB::opengl {

class Buffer {
 public:
  explicit Buffer(GLenum type);
  ~Buffer();
  Buffer(Buffer&& other) noexcept;
  Buffer& operator=(Buffer&& other) noexcept;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  bool create();
  void destroy();
  // glBufferData of count bytes (data may be null); size() changes only on success.
  bool allocate(const void* data, int count);
  // glBufferSubData at offset 0; count must fit in size().
  bool write(const void* data, int count);
  // bind(true) saves the target's current binding and binds this buffer; every other call restores the
  // saved binding (bind(true) twice in a row thus restores).
  bool bind(bool on = true);
  bool isBound() const;
  GLuint id() const;
  GLenum type() const;
  int size() const;
  // The whole buffer for writing, or null; pair with unmap().
  void* map();
  bool unmap();

 private:
  struct Private;
  std::unique_ptr<Private> d;
};

class VAO {
 public:
  VAO() = default;
  ~VAO();
  VAO(const VAO&) = delete;
  VAO& operator=(const VAO&) = delete;

  bool create();
  // true binds this array, false binds 0; false without a name or without vertex-array support.
  bool bind(bool on = true);
  void destroy();
  GLuint id() const { return id_; }

 private:
  GLuint id_ = 0;
};

// The glGetIntegerv name that answers the buffer bound to target.
GLenum bufferBindingQuery(GLenum target);

}  // namespace XRB::opengl
