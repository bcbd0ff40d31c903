// Texture: one GL texture, owned (its name generated here) or wrapped (a name owned elsewhere, never
// deleted here), with storage for a size and a format triple and uploads from host memory, directly or
// through a pixel-unpack buffer. FBO: an off-screen RGBA colour target (a texture or a renderbuffer) for
// reading rendered pixels back.
//
// Threads: the thread of the GL context that owns the names; all calls go through gl() of that context.
// Ownership: an owning Texture deletes its name and pixel buffer at destroy() or destruction; an FBO owns
// its framebuffer, renderbuffer and texture. State the application had bound (unpack and pack buffers,
// alignments, the framebuffer binding) is restored after each call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "opengl/gl_buffer.h"
#include "opengl/gl_types.h"

namespace XRB::opengl {

class Texture {
 public:
  // MeasuredUpload: the context's timed choice (UploadChoice) decides between the pixel buffer and the
  // direct upload; setting or clearing PixelBuffer explicitly ends it.
  enum Flag : uint8_t { ImmutableStorage = 0x1, PixelBuffer = 0x2, MeasuredUpload = 0x4 };

  // GL_PBO and GL_IMMUTABLE_TEX (read once per process) set the initial flags; without GL_PBO the upload
  // path is measured.
  explicit Texture(GLuint id = 0, GLenum target = 0, bool owns = true);
  ~Texture();
  Texture(Texture&& other) noexcept;
  Texture& operator=(Texture&& other) noexcept;
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;

  GLuint id() const;
  int width() const;
  int height() const;
  int stride() const;
  int alignment() const;
  GLenum target() const;
  GLint internalFormat() const;
  GLenum format() const;
  GLenum dataType() const;
  uint8_t flags() const;
  // on sets the bits, off clears them; setFlags(0, true) clears all.
  void setFlags(uint8_t bits, bool on);
  void setFilter(bool linearMin, bool linearMag);
  // The filter of a texture with storage, changed at once (the texture is bound to the active unit for
  // it); nothing is called when it is so already. An integer format stays nearest.
  void changeFilter(bool linear);
  // Both filters are linear (as set; an integer format samples nearest regardless).
  bool linearFilter() const;
  const Buffer& pbo() const;

  bool create();
  void destroy();
  // A missing stride or width (0) is derived from the other once the format is known. Negative values
  // are refused.
  bool setSize(int stride, int width, int height);
  // Storage for the size set before. False (logged, nothing allocated) without a name, for a size that
  // cannot be derived or does not fit, or for a stride shorter than a row.
  bool allocate(GLenum target, GLint internalFormat, GLenum format, GLenum dataType);
  // height * stride bytes from data into the bound texture.
  bool upload(const void* data);
  void bind();
  void bindToUnit(int unit);
  float texelWidth() const;
  float texelHeight() const;

 private:
  struct Private;
  std::unique_ptr<Private> d;
};

class FBO {
 public:
  // FBO_USE_RENDERBUFFER (read at each construction) picks a renderbuffer instead of a texture.
  FBO();
  ~FBO();
  FBO(const FBO&) = delete;
  FBO& operator=(const FBO&) = delete;

  // False for a size that is not positive or too large, or an incomplete framebuffer.
  bool resize(int width, int height);
  // bind(true) saves the current framebuffer and binds this one; bind(false) restores it.
  bool bind(bool on = true);
  GLuint id() const;
  GLuint colorAttachment() const;
  bool usesRenderbuffer() const;
  int width() const;
  int height() const;
  Texture& texture();
  // Reads the whole target as RGBA8 rows into dest, which must hold width * height * 4 bytes; the pixel
  // count, 0 when refused.
  int readPixels(void* dest, size_t destBytes);

 private:
  struct Private;
  std::unique_ptr<Private> d;
};

}  // namespace XRB::opengl
