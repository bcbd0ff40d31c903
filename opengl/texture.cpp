/*
 * Gives GL textures their storage, fills them from host memory and reads rendered pixels back. The
 * usual path is setSize(), which records the dimensions, then allocate(), which fixes format, row
 * alignment and storage, then a bind and upload(), which copies rows directly or through a
 * pixel-unpack buffer. A changed size or immutable storage marks an owned name for replacement,
 * and create() carries that out by destroying the old name first. FBO builds on this: resize()
 * attaches a renderbuffer or its one texture, and readPixels() copies the result out. GL calls go
 * through gl(), whose entry points are largely tested before use, and small scope objects put
 * changed GL state back.
 */
#include "opengl/texture.h"

#include <chrono>
#include <cstring>
#include <iostream>
#include <limits>

#include "core/env_number.h"
#include "opengl/context.h"
#include "opengl/gl_api.h"
#include "opengl/gl_check.h"
#include "opengl/gl_format.h"
#include "opengl/upload_choice.h"
#include "zel/log.h"

namespace XRB::opengl {

using zel::abi::LogLevel;

namespace {

constexpr GLenum GL_PIXEL_PACK_BUFFER_BINDING = 0x88ED;
// The largest value of a 32-bit int. Byte counts are checked against it in 64-bit arithmetic
// before they are kept or multiplied as int.
constexpr int64_t kMaxBytes = 0x7fffffff;

// -1 when unset, else whether the integer value is positive.
int envFlag(const char* name) {
  // Zero and negative values both count as off, so the caller can tell "switched off" (0) from
  // "not set" (-1).
  int32_t value = 0;
  return zel::envInt32(name, &value) ? (value > 0 ? 1 : 0) : -1;
}

// Adjusts the given bits by the two environment switches. With GL_PBO set to 1 the result has
// PixelBuffer, with 0 it has neither upload bit, and unset it has MeasuredUpload, which leaves the
// path to upload().
uint8_t initialTextureFlags(uint8_t flags) {
  static const int pbo = envFlag("GL_PBO");
  static const int immutable = envFlag("GL_IMMUTABLE_TEX");
  if (pbo >= 0) flags = pbo ? (flags | Texture::PixelBuffer) : (flags & ~Texture::PixelBuffer);
  else flags |= Texture::MeasuredUpload;
  if (immutable >= 0) flags = immutable ? (flags | Texture::ImmutableStorage) : (flags & ~Texture::ImmutableStorage);
  return flags;
}

// Integer textures cannot be filtered linearly in GL; a linear filter would make them incomplete,
// so callers use this to keep them on nearest.
bool integerFormat(GLenum format) {
  return format == GL_RED_INTEGER || format == GL_RG_INTEGER || format == GL_RGB_INTEGER ||
         format == GL_RGBA_INTEGER;
}

// Binds 0 to a buffer target for the scope when the application left a buffer there, so host pointers
// stay pointers.
class ClearBufferBinding {
 public:
  ClearBufferBinding(GLApi& api, GLenum target, GLenum query) : api_(api), target_(target) {
    // Without pixel buffers the query itself would be a GL error.
    const Context* ctx = Context::current();
    if (ctx && ctx->hasFeature(Context::PBO) && api.GetIntegerv) api.GetIntegerv(query, &saved_);
    // While a buffer is bound here, GL reads a pixel pointer as an offset into that buffer. A
    // saved_ of 0 means nothing was bound or the query was not possible, and then neither
    // constructor nor destructor touches the binding.
    if (saved_ && api.BindBuffer) api.BindBuffer(target, 0);
  }
  ~ClearBufferBinding() {
    if (saved_ && api_.BindBuffer) api_.BindBuffer(target_, static_cast<GLuint>(saved_));
  }

 private:
  GLApi& api_;
  GLenum target_;
  GLint saved_ = 0;
};

// Sets one pixel-store parameter for the scope and puts the former value back at the end.
class PixelStore {
 public:
  PixelStore(GLApi& api, GLenum name, GLint value) : api_(api), name_(name) {
    if (api.GetIntegerv) api.GetIntegerv(name, &saved_);
    if (api.PixelStorei) api.PixelStorei(name, value);
  }
  ~PixelStore() {
    // An alignment is 1, 2, 4 or 8 in GL, so 0 can only mean that the old value was not read and
    // there is nothing to put back.
    if (api_.PixelStorei && saved_) api_.PixelStorei(name_, saved_);
  }

 private:
  GLApi& api_;
  GLenum name_;
  GLint saved_ = 0;
};

}  // namespace

// State behind a Texture. It is null after the Texture was moved from, which is why the methods
// test d or make a new one.
struct Texture::Private {
  bool owns = true;
  bool linearMin = true;
  bool linearMag = true;
  GLuint id = 0;
  int stride = 0;
  int width = 0;
  int height = 0;
  int alignment = 1;
  GLenum target = 0;
  GLint internalFormat = 0;
  GLenum format = 0;
  GLenum dataType = 0;
  uint8_t flags = 0;
  // Tells create() to replace an owned name even though one exists. It is set by setSize() on a
  // new size and by allocate() when the storage is immutable.
  bool recreate = false;
  bool immutable = false;  // the name has immutable storage, so new storage needs a new name
  Buffer pbo{GL_PIXEL_UNPACK_BUFFER};

  // A pixel buffer of height x stride bytes; false (none kept) when it cannot be made.
  bool ensurePixelBuffer();
  // height x stride bytes through the pixel buffer; false when it cannot be mapped (then it is gone).
  bool uploadThroughPixelBuffer(GLApi& api, const void* data);
};

bool Texture::Private::ensurePixelBuffer() {
  // The product fits an int because allocate() refuses anything above kMaxBytes before it asks for
  // the buffer.
  const int size = height * stride;
  // A buffer of the right size is kept across uploads; one of another size keeps its object and
  // gets new storage below.
  if (pbo.id() && pbo.size() == size) return true;
  if (!pbo.id()) {
    std::clog << LogLevel::Debug << "Creating PBO..." << std::endl;
    pbo.create();
  }
  pbo.bind(true);
  if (!pbo.isBound()) {
    std::clog << LogLevel::Warning << "Failed to bind PBO!" << std::endl;
    pbo.bind(false);
    pbo.destroy();
    return false;
  }
  std::clog << LogLevel::Debug << "Allocate PBO, size: " << size << std::endl;
  const bool allocated = pbo.allocate(nullptr, size);
  pbo.bind(false);
  if (!allocated) {
    std::clog << LogLevel::Warning << "Failed to allocate PBO data!" << std::endl;
    pbo.destroy();
  }
  return allocated;
}

bool Texture::Private::uploadThroughPixelBuffer(GLApi& api, const void* data) {
  pbo.bind(true);
  if (void* mapped = pbo.map()) {
    // Copies the whole buffer, height * stride bytes including row padding, so data must hold that
    // many. For 100 rows of 304 bytes that is 30400.
    std::memcpy(mapped, data, static_cast<size_t>(pbo.size()));
    // GL refuses to read pixels from a buffer that is still mapped, so the unmap has to come
    // before the transfer.
    pbo.unmap();
    // With the pixel buffer bound, the null pointer means offset 0 in that buffer, not missing
    // data.
    api.TexSubImage2D(target, 0, 0, 0, width, height, format, dataType, nullptr);
    pbo.bind(false);
    return true;
  }
  std::clog << LogLevel::Warning << "map pbo error. fallack normal texture upload from " << data << std::endl;
  pbo.bind(false);
  // Dropping the buffer makes the caller fall back to a direct upload, and without an id the plain
  // PixelBuffer path is skipped on later uploads until allocate() makes a new one.
  pbo.destroy();
  return false;
}

Texture::Texture(GLuint id, GLenum target, bool owns) : d(std::make_unique<Private>()) {
  d->id = id;
  d->target = target;
  d->owns = owns;
  d->flags = initialTextureFlags(0);
}

Texture::~Texture() {
  if (d) destroy();
}

Texture::Texture(Texture&& other) noexcept : d(std::move(other.d)) {}

Texture& Texture::operator=(Texture&& other) noexcept {
  if (this != &other) {
    // The name held here must be deleted through GL first; replacing the unique_ptr alone would
    // drop the id without deleting the texture.
    if (d) destroy();
    d = std::move(other.d);
  }
  return *this;
}

GLuint Texture::id() const { return d ? d->id : 0; }
int Texture::width() const { return d ? d->width : 0; }
int Texture::height() const { return d ? d->height : 0; }
int Texture::stride() const { return d ? d->stride : 0; }
int Texture::alignment() const { return d ? d->alignment : 1; }
GLenum Texture::target() const { return d ? d->target : 0; }
GLint Texture::internalFormat() const { return d ? d->internalFormat : 0; }
GLenum Texture::format() const { return d ? d->format : 0; }
GLenum Texture::dataType() const { return d ? d->dataType : 0; }
uint8_t Texture::flags() const { return d ? d->flags : 0; }

const Buffer& Texture::pbo() const {
  // A moved-from Texture still has to return a valid reference, so it gives this shared buffer
  // object, on which no storage is made here.
  static const Buffer none(GL_PIXEL_UNPACK_BUFFER);
  return d ? d->pbo : none;
}

void Texture::setFlags(uint8_t bits, bool on) {
  // A fresh Private starts with no flags: the environment switches are applied in the constructor
  // only.
  if (!d) d = std::make_unique<Private>();
  if (bits == 0 && on) d->flags = 0;
  else if (on) d->flags |= bits;
  else d->flags &= static_cast<uint8_t>(~bits);
  // Naming PixelBuffer, whether to set or clear it, is an explicit choice and so ends the
  // measuring.
  if (bits & PixelBuffer) d->flags &= static_cast<uint8_t>(~MeasuredUpload);
}

// Only records the filters; allocate() passes them to GL. changeFilter() is the one that alters
// existing storage.
void Texture::setFilter(bool linearMin, bool linearMag) {
  if (!d) d = std::make_unique<Private>();
  d->linearMin = linearMin;
  d->linearMag = linearMag;
}

void Texture::changeFilter(bool linear) {
  if (!d || !d->id || (d->linearMin == linear && d->linearMag == linear)) return;
  d->linearMin = d->linearMag = linear;
  GLApi& api = gl();
  // The wish is already recorded at this point, so linearFilter() reports it even though an
  // integer texture is left as it is in GL.
  if (!api.BindTexture || !api.TexParameteri || integerFormat(d->format)) return;
  api.BindTexture(d->target, d->id);
  const GLint filter = linear ? GL_LINEAR : GL_NEAREST;
  api.TexParameteri(d->target, GL_TEXTURE_MAG_FILTER, filter);
  api.TexParameteri(d->target, GL_TEXTURE_MIN_FILTER, filter);
}

bool Texture::linearFilter() const { return !d || (d->linearMin && d->linearMag); }

// Makes sure there is a name. An existing one is kept unless recreate is set; otherwise destroy()
// clears the old name together with its size and format, so callers must save or write the size
// around this call.
bool Texture::create() {
  if (!d) d = std::make_unique<Private>();
  if (d->id && !d->recreate) return true;
  GLApi& api = gl();
  if (!api.GenTextures) {
    std::clog << LogLevel::Warning << "Texture::create: no current GL context" << std::endl;
    // Without GL entry points a wrapped name still counts as usable, while an owned one is
    // reported as failed.
    return d->id != 0 && !d->owns;
  }
  if (!d->owns) {
    // A wrapped name is never replaced.
    d->recreate = false;
    return d->id != 0;
  }
  destroy();
  api.GenTextures(1, &d->id);
  std::clog << LogLevel::Debug << "texture created: " << d->id << std::endl;
  // If GL gave no name, the request stays pending for the next call.
  d->recreate = d->id == 0;
  d->immutable = false;
  return d->id != 0;
}

void Texture::destroy() {
  if (!d) return;
  // The pixel buffer belongs to this object even when the texture name is wrapped, so it goes
  // before the ownership test.
  d->pbo.destroy();
  if (!d->owns || !d->id) return;
  GLApi& api = gl();
  if (api.DeleteTextures)
    ZEL_GL_GUARD(api, api.DeleteTextures(1, &d->id), "gl.DeleteTextures(1, &d->id)", 96,
                 "XRB::opengl::Texture::destroy");
  d->id = 0;
  d->stride = d->width = d->height = d->alignment = 0;
  d->target = 0;
  d->internalFormat = 0;
  d->format = d->dataType = 0;
  d->immutable = false;
}

bool Texture::setSize(int stride, int width, int height) {
  if (!d) d = std::make_unique<Private>();
  if (stride < 0 || width < 0 || height < 0) {
    std::clog << LogLevel::Warning << "Texture::setSize: refused " << stride << ", " << width << "x" << height
              << std::endl;
    return false;
  }
  if ((width != d->width || height != d->height) && d->owns) d->recreate = true;
  // Must run before the new size is stored, because replacing the name clears stride, width and
  // height.
  create();
  d->stride = stride;
  d->width = width;
  d->height = height;
  // Derives the missing value when a format is already known, e.g. width 100 at 4 bytes a texel
  // gives stride 400, and stride 400 gives width 100. After create() replaced the name the format
  // is 0 again, and the derivation is left to allocate().
  if ((stride <= 0 || width <= 0) && d->format && d->dataType) {
    const int bytes = bytesOfGLFormat(d->format, d->dataType);
    if (bytes > 0 && width > 0) d->stride = static_cast<int>(std::min<int64_t>(int64_t{width} * bytes, kMaxBytes));
    else if (bytes > 0) d->width = stride / bytes;
  }
  return true;
}

bool Texture::allocate(GLenum target, GLint internalFormat, GLenum format, GLenum dataType) {
  if (!d) d = std::make_unique<Private>();
  // New storage on a name with immutable storage needs a new name.
  if (d->immutable && d->owns) d->recreate = true;
  // A new name starts without a size: the one set before stays.
  const int setStride = d->stride, setWidth = d->width, setHeight = d->height;
  // Replacing the name resets the stored size, so the height is put back next, and stride and
  // width are worked on as locals until the checks have passed.
  if (!create()) return false;
  d->height = setHeight;
  int stride = setStride, width = setWidth;
  const int bytes = format && dataType ? bytesOfGLFormat(format, dataType) : 0;
  if (stride < 1 || width < 1) {
    if (!format || !dataType) {
      std::clog << LogLevel::Error
                << "ERROR! Unable to guess texture stride or width without internal format and data type"
                << std::endl;
      return false;
    }
    if (bytes <= 0) {
      std::clog << LogLevel::Error << "Texture::allocate: no pixel size for format " << format << " type "
                << dataType << std::endl;
      return false;
    }
    if (width > 0) stride = static_cast<int>(std::min<int64_t>(int64_t{width} * bytes, kMaxBytes + 1));
    else width = stride / bytes;
  }
  // Compares in 64 bits, so a large stride times height cannot wrap around and slip under the
  // limit.
  if (width < 1 || d->height < 1 || int64_t{stride} * d->height > kMaxBytes) {
    std::clog << LogLevel::Error << "Texture::allocate: refused size " << width << "x" << d->height << ", stride "
              << stride << std::endl;
    return false;
  }
  // A row must fit in its stride: 100 texels of 4 bytes need 400, so 396 is refused and 416 passes
  // this test. Without a known texel size there is nothing to compare.
  if (bytes > 0 && int64_t{width} * bytes > stride) {
    std::clog << LogLevel::Error << "Texture::allocate: stride " << stride << " is shorter than a row of " << width
              << " texels" << std::endl;
    return false;
  }
  GLApi& api = gl();
  if (!api.BindTexture || !api.TexParameteri || !api.TexImage2D) return false;
  d->target = target;
  d->internalFormat = internalFormat;
  d->format = format;
  d->dataType = dataType;
  d->stride = stride;
  d->width = width;
  // The largest of 8, 4, 2 and 1 that divides the stride, later given to GL as the unpack
  // alignment. A row of 101 three-byte texels is 303 bytes; with stride 304 the alignment is 8,
  // and GL rounds each row up to 304.
  d->alignment = stride % 8 == 0 ? 8 : stride % 4 == 0 ? 4 : stride % 2 == 0 ? 2 : 1;

  GLint savedTexture = 0;
  // The former binding is looked up for 2D textures only; for other targets the value stays 0 and
  // the target is left unbound afterwards.
  if (target == GL_TEXTURE_2D && api.GetIntegerv) api.GetIntegerv(GL_TEXTURE_BINDING_2D, &savedTexture);
  api.BindTexture(target, d->id);
  const bool nearest = integerFormat(format);
  api.TexParameteri(target, GL_TEXTURE_MAG_FILTER, d->linearMag && !nearest ? GL_LINEAR : GL_NEAREST);
  // GL's default minifying filter expects mipmaps. Only level 0 gets storage here, so without this
  // call the texture would be incomplete and could not be sampled properly.
  api.TexParameteri(target, GL_TEXTURE_MIN_FILTER, d->linearMin && !nearest ? GL_LINEAR : GL_NEAREST);
  api.TexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  api.TexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  bool stored = false;
  const GLint sized = sizedInternalFormat(format, dataType);
  if ((d->flags & ImmutableStorage) && api.TexStorage2D && sized) {
    // Clears older errors first, so that the check after TexStorage2D speaks of that call alone.
    // If it failed, stored stays false and TexImage2D makes ordinary storage instead.
    drainGLErrors(api);
    api.TexStorage2D(target, 1, static_cast<GLenum>(sized), d->width, d->height);
    if (!api.GetError || api.GetError() == GL_NO_ERROR) {
      // Immutable storage needs a sized format, so internalFormat() may then differ from the one
      // the caller passed.
      d->internalFormat = sized;
      d->immutable = true;
      stored = true;
    }
  }
  if (!stored) {
    const GLsizei w = d->width, h = d->height;
    ZEL_GL_GUARD(api, api.TexImage2D(target, 0, internalFormat, w, h, 0, format, dataType, nullptr),
                 "gl.TexImage2D(target, 0, internalFormat, d->w, d->h, 0 , format, dataType, nullptr)", 190,
                 "XRB::opengl::Texture::allocate");
  }
  api.BindTexture(target, static_cast<GLuint>(savedTexture));

  Context* ctx = Context::current();
  if (!ctx || !ctx->hasFeature(Context::PBO)) {
    // Without pixel buffer support both flags go, which sends upload() straight to the direct
    // path.
    d->flags &= static_cast<uint8_t>(~(PixelBuffer | MeasuredUpload));
  } else if ((d->flags & PixelBuffer) && !d->ensurePixelBuffer()) {
    d->flags &= static_cast<uint8_t>(~PixelBuffer);
  }
  return true;
}

// Writes to whatever texture is bound to the target, so the caller binds this one first, for
// example with bind(). The size and format come from the last allocate(), and data must cover
// height * stride bytes.
bool Texture::upload(const void* data) {
  if (!data) {
    std::clog << LogLevel::Warning << "null texture data ptr" << std::endl;
    return false;
  }
  if (!d || !d->id || !d->format || d->width < 1 || d->height < 1) {
    std::clog << LogLevel::Warning << "Texture::upload: the texture has no storage" << std::endl;
    return false;
  }
  const Context::Scope scope;  // one current-context query for the calls below (none inside a draw's)
  GLApi& api = gl();
  if (!api.TexSubImage2D) return false;
  const GLsizei w = d->width, h = d->height;
  // The rows are stride apart on both paths, so both need the alignment.
  const PixelStore alignment(api, GL_UNPACK_ALIGNMENT, d->alignment);
  if (d->flags & MeasuredUpload) {
    const int64_t bytes = static_cast<int64_t>(h) * d->stride;
    // The choice is made by byte count, so textures of equal size in bytes share the lookup key.
    const UploadChoice::Next next = UploadChoice::next(bytes);
    // The size kept the direct upload: the pixel buffer its trials made would only hold a copy of a plane.
    if (!next.measuring && next.path == UploadChoice::Direct && d->pbo.id()) d->pbo.destroy();
    // The clock is read only for a trial; otherwise start is a dummy, and elapsedNs is not called.
    const auto start = next.measuring ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
    const auto elapsedNs = [&start] {
      return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    };
    if (next.path == UploadChoice::PixelBuffer) {
      if (d->ensurePixelBuffer() && d->uploadThroughPixelBuffer(api, data)) {
        if (next.measuring) UploadChoice::record(bytes, UploadChoice::PixelBuffer, elapsedNs());
        return true;
      }
      // A pixel buffer that could not be made or mapped is recorded with the longest possible
      // time, so it cannot look faster than a real one. Control then goes on to the direct upload,
      // so the data still arrives.
      UploadChoice::record(bytes, UploadChoice::PixelBuffer, std::numeric_limits<int64_t>::max());
    }
    {
      // The inner block ends before the time is taken, so putting the application's buffer back is
      // part of the measured cost. The second test of the path below keeps a fallback from being
      // recorded as a direct trial.
      const ClearBufferBinding unpack(api, GL_PIXEL_UNPACK_BUFFER, GL_PIXEL_UNPACK_BUFFER_BINDING);
      api.TexSubImage2D(d->target, 0, 0, 0, w, h, d->format, d->dataType, data);
    }
    if (next.measuring && next.path == UploadChoice::Direct) UploadChoice::record(bytes, UploadChoice::Direct, elapsedNs());
    return true;
  }
  if ((d->flags & PixelBuffer) && d->pbo.id() && d->uploadThroughPixelBuffer(api, data)) return true;
  const ClearBufferBinding unpack(api, GL_PIXEL_UNPACK_BUFFER, GL_PIXEL_UNPACK_BUFFER_BINDING);
  api.TexSubImage2D(d->target, 0, 0, 0, w, h, d->format, d->dataType, data);
  return true;
}

void Texture::bind() {
  GLApi& api = gl();
  if (d && d->id && api.BindTexture) api.BindTexture(d->target, d->id);
}

// Leaves the given unit active, so later texture calls act on that unit until another is chosen.
void Texture::bindToUnit(int unit) {
  GLApi& api = gl();
  if (!d || !d->id || unit < 0 || !api.ActiveTexture || !api.BindTexture) return;
  api.ActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
  api.BindTexture(d->target, d->id);
}

float Texture::texelWidth() const {
  // Rectangle textures are addressed in texels rather than 0 to 1, so one step is 1. Otherwise a
  // width of 256 gives 1/256, and an unknown width gives 0 instead of a division by zero.
  if (d && d->target == GL_TEXTURE_RECTANGLE) return 1.0f;
  return d && d->width > 0 ? 1.0f / static_cast<float>(d->width) : 0.0f;
}

float Texture::texelHeight() const {
  if (d && d->target == GL_TEXTURE_RECTANGLE) return 1.0f;
  return d && d->height > 0 ? 1.0f / static_cast<float>(d->height) : 0.0f;
}

struct FBO::Private {
  bool useRenderbuffer = false;
  GLuint fbo = 0;
  GLint prevFbo = 0;
  int width = 0;
  int height = 0;
  GLuint rb = 0;
  std::vector<Texture> textures;
};

FBO::FBO() : d(std::make_unique<Private>()) {
  int32_t value = 0;
  d->useRenderbuffer = zel::envInt32("FBO_USE_RENDERBUFFER", &value) && value != 0;
  // The other methods index textures[0] without a test, so this one entry must exist from the
  // start. It holds no GL name until resize() needs it.
  d->textures.emplace_back(0, 0, true);
}

// Deletes the renderbuffer and framebuffer; the texture follows when d is destroyed after this
// body, so the context has to be current throughout.
FBO::~FBO() {
  GLApi& api = gl();
  if (d->rb && api.DeleteRenderbuffers) api.DeleteRenderbuffers(1, &d->rb);
  if (d->fbo && api.DeleteFramebuffers) api.DeleteFramebuffers(1, &d->fbo);
}

GLuint FBO::id() const { return d->fbo; }
GLuint FBO::colorAttachment() const { return d->rb ? d->rb : d->textures[0].id(); }
bool FBO::usesRenderbuffer() const { return d->rb != 0; }
int FBO::width() const { return d->width; }
int FBO::height() const { return d->height; }
Texture& FBO::texture() { return d->textures[0]; }

bool FBO::resize(int w, int h) {
  // Counts 4 bytes a pixel in 64 bits: 23170x23170 needs 2147395600 bytes and passes, 23171x23171
  // needs 2147580964 and is refused. This also keeps the int product returned by readPixels() in
  // range.
  if (w <= 0 || h <= 0 || int64_t{w} * h * 4 > kMaxBytes) {
    std::clog << LogLevel::Warning << "FBO::resize: refused size " << w << "x" << h << std::endl;
    return false;
  }
  if (w == d->width && h == d->height && d->fbo) return true;
  GLApi& api = gl();
  Context* ctx = Context::current();
  if (!ctx || !api.GenFramebuffers || !api.BindFramebuffer || !api.FramebufferTexture2D || !api.GetIntegerv) {
    std::clog << LogLevel::Warning << "FBO::resize: no current GL context with frame buffers" << std::endl;
    return false;
  }
  d->width = w;
  d->height = h;
  // Turns the version into a three-digit number: 2.1 becomes 210 and counts as old, 3.0 becomes
  // 300 and does not. Old contexts get the unsized GL_RGBA, except for a renderbuffer where the
  // extension offers GL_RGBA8.
  const bool old = (ctx->major() * 10 + ctx->minor()) * 10 < 300;
  GLint previous = 0;
  api.GetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
  if (!d->fbo) api.GenFramebuffers(1, &d->fbo);
  api.BindFramebuffer(GL_FRAMEBUFFER, d->fbo);
  const bool renderbuffer = d->useRenderbuffer && api.GenRenderbuffers && api.BindRenderbuffer &&
                            api.RenderbufferStorage && api.FramebufferRenderbuffer;
  std::clog << LogLevel::Debug << "resize color attachment " << (renderbuffer ? "render buffer" : "texture")
            << std::endl;
  if (renderbuffer) {
    if (!d->rb)
      ZEL_GL_GUARD(api, api.GenRenderbuffers(1, &d->rb), "gl.GenRenderbuffers(1, &d->rb)", 263,
                   "XRB::opengl::FBO::resize");
    const GLenum format = old && !ctx->hasExtension({"OES_rgb8_rgba8"}) ? GL_RGBA : GL_RGBA8;
    api.BindRenderbuffer(GL_RENDERBUFFER, d->rb);
    api.RenderbufferStorage(GL_RENDERBUFFER, format, w, h);
    api.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, d->rb);
    api.BindRenderbuffer(GL_RENDERBUFFER, 0);
  } else {
    Texture& texture = d->textures[0];
    // Drops the flags the environment set, so this texture gets ordinary storage and no pixel
    // buffer.
    texture.setFlags(0, true);
    // Stride 0 lets allocate() derive it from the format; a width of 640 gives 2560 bytes.
    texture.setSize(0, w, h);
    texture.allocate(GL_TEXTURE_2D, old ? GL_RGBA : GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE);
    // Has to follow allocate(): a new size gives the texture a new name, and the framebuffer must
    // be attached to that one.
    api.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture.id(), 0);
  }
  const GLenum status = api.CheckFramebufferStatus ? api.CheckFramebufferStatus(GL_FRAMEBUFFER) : 0;
  // The former framebuffer is bound again before the status is judged, so success and failure both
  // leave the binding as it was. A missing status function yields 0, which counts as incomplete.
  api.BindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    std::clog << LogLevel::Warning << "FBO::resize: frame buffer status " << std::hex << status << std::dec
              << std::endl;
    return false;
  }
  return true;
}

// Calls come in pairs, as prevFbo holds a single saved binding. After bind(false) it is 0, so
// another bind(false) selects the default framebuffer.
bool FBO::bind(bool on) {
  GLApi& api = gl();
  if (!d->fbo || !api.BindFramebuffer || !api.GetIntegerv) return false;
  if (on) {
    api.GetIntegerv(GL_FRAMEBUFFER_BINDING, &d->prevFbo);
    api.BindFramebuffer(GL_FRAMEBUFFER, d->fbo);
  } else {
    api.BindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(d->prevFbo));
    d->prevFbo = 0;
  }
  return true;
}

int FBO::readPixels(void* dest, size_t destBytes) {
  // For 64x32 this is 8192 bytes, and the call returns 2048 pixels. Before a first resize() it is
  // 0, which is refused like a short buffer.
  const size_t needed = static_cast<size_t>(d->width) * static_cast<size_t>(d->height) * 4;
  if (!dest || destBytes < needed || needed == 0) {
    std::clog << LogLevel::Warning << "FBO::readPixels: " << destBytes << " bytes for " << needed << " refused"
              << std::endl;
    return 0;
  }
  GLApi& api = gl();
  if (!d->fbo || !api.ReadPixels || !api.BindFramebuffer || !api.GetIntegerv) return 0;
  GLint previous = 0;
  api.GetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
  api.BindFramebuffer(GL_FRAMEBUFFER, d->fbo);
  {
    const ClearBufferBinding pack(api, GL_PIXEL_PACK_BUFFER, GL_PIXEL_PACK_BUFFER_BINDING);
    // RGBA rows are a multiple of 4 bytes long, so alignment 4 adds no padding and the rows lie
    // directly one after another in dest.
    const PixelStore alignment(api, GL_PACK_ALIGNMENT, 4);
    api.ReadPixels(0, 0, d->width, d->height, GL_RGBA, GL_UNSIGNED_BYTE, dest);
  }
  api.BindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
  return d->width * d->height;
}

}  // namespace XRB::opengl
