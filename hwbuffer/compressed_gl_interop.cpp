/*
 * Uploads the compressed blocks of a record into a pair of textures kept per GL context. A map
 * looks up the current context's pair, returns it at once if it still holds the requested picture,
 * and otherwise makes it again when size or format differ, then uploads each texture. How storage
 * is allocated depends on one process-wide setting, which createTextures may lower and the upload
 * step reads afterwards. Texture 0 is required, while a failed upload of texture 1 does not fail
 * the map.
 */
#include "hwbuffer/compressed_gl_interop.h"

#include <atomic>
#include <cstdlib>
#include <iostream>

#include "core/format_string.h"
#include "core/platform/platform.h"
#include "opengl/context.h"
#include "opengl/gl_api.h"
#include "opengl/gl_types.h"
#include "zel/log.h"

namespace zel {
namespace {

using namespace abi;
using XRB::opengl::Context;
using XRB::opengl::gl;
using XRB::opengl::GLenum;
using XRB::opengl::GLint;
using XRB::opengl::GLuint;

constexpr GLenum kTexture2D = 0x0DE1;
constexpr GLenum kMinFilter = 0x2801;
constexpr GLenum kMagFilter = 0x2800;
constexpr GLenum kWrapS = 0x2802;
constexpr GLenum kWrapT = 0x2803;
constexpr GLint kLinear = 0x2601;
constexpr GLint kClampToEdge = 0x812F;
constexpr GLenum kNoError = 0;

// The internal format serves both storage and compressed uploads; format and type are used only by
// the glTexImage2D allocation.
struct GLFormat {
  GLenum internal = 0;
  GLenum format = 0;
  GLenum type = 0x1401;  // GL_UNSIGNED_BYTE
};

// The compressed internal formats of the block formats the pool carries; 0 for others.
GLFormat glFormatOf(int32_t format) {
  // bc3cocgsy shares the entry of bc3, since GL stores both as the same kind of block. An unlisted
  // format yields 0, which GL rejects as a compressed format, so the upload's error check catches
  // it.
  switch (static_cast<PixelFormat>(format)) {
    case PixelFormat::bc1: return {0x83F0, 0x1907};                  // RGB DXT1, GL_RGB
    case PixelFormat::bc3:
    case PixelFormat::bc3cocgsy: return {0x83F3, 0x1908};            // RGBA DXT5, GL_RGBA
    case PixelFormat::bc4: return {0x8DBB, 0x1903};                  // RED RGTC1, GL_RED
    default: return {};
  }
}

// The variable is read when the static is first initialised. Unset gives -1, "1" gives 1, and text
// without a leading number gives 0 through atoi.
std::atomic<int>& storageSetting() {
  static std::atomic<int> setting{[] {
    const char* text = platform::getEnv("GL_IMMUTABLE_TEX");
    return text ? std::atoi(text) : -1;
  }()};
  return setting;
}

// One GL context's textures.
struct ContextResources {
  GLuint texture[2] = {0, 0};
  // True until the first compressed upload has allocated the texture; consulted only while the
  // storage setting is negative.
  bool needsAllocation[2] = {true, true};
  GLenum internal[2] = {0, 0};
  uint64_t holds = 0;  // the picture whose blocks the textures hold
  // What the textures were made for: an upload of another size or format does not fit their storage.
  int width = 0, height = 0;
  // -1 in the second entry means the pair was made without a second texture.
  int32_t format[2] = {-1, -1};
};

// Also resets the allocation flags and the held picture, so new textures start without storage and
// cannot pass for an earlier upload.
void deleteTextures(ContextResources& r) {
  for (GLuint& t : r.texture) {
    if (t && gl().DeleteTextures) gl().DeleteTextures(1, &t);
    t = 0;
  }
  r.needsAllocation[0] = r.needsAllocation[1] = true;
  r.holds = 0;
}

void releaseResources(ContextResources* r) {
  std::clog << LogLevel::Debug << "release Compressed-GL interop resources" << std::endl;
  deleteTextures(*r);
  delete r;
}

// The second format is compared as -1 when the record has no second buffer, matching what
// createTextures stored. A pair made for one texture therefore does not fit a record of the same
// size that has two.
bool madeFor(const ContextResources& r, const CompressedBuffers& record) {
  return r.width == record.width && r.height == record.height && r.format[0] == record.format[0] &&
         r.format[1] == (record.buffer[1] ? record.format[1] : -1);
}

// Records what the pair is made for, then creates the textures and, depending on the setting,
// their storage. The blocks themselves are uploaded later by map.
void createTextures(const CompressedBuffers& record, const Context& context, ContextResources& r) {
  const int count = record.buffer[1] ? 2 : 1;
  r.width = record.width;
  r.height = record.height;
  r.format[0] = record.format[0];
  r.format[1] = count == 2 ? record.format[1] : -1;
  gl().GenTextures(count, r.texture);
  for (int i = 0; i < count; ++i) {
    const GLFormat f = glFormatOf(record.format[i]);
    r.internal[i] = f.internal;
    gl().BindTexture(kTexture2D, r.texture[i]);
    // GL's default minifying filter expects mipmaps; with level 0 alone the texture would be
    // incomplete and could not be sampled properly.
    gl().TexParameteri(kTexture2D, kMinFilter, kLinear);
    gl().TexParameteri(kTexture2D, kMagFilter, kLinear);
    gl().TexParameteri(kTexture2D, kWrapS, kClampToEdge);
    gl().TexParameteri(kTexture2D, kWrapT, kClampToEdge);
    // Read again for each texture, because the previous pass may have lowered it to -1.
    const int storage = storageSetting().load();
    if (storage > 0 && gl().TexStorage2D) {
      gl().TexStorage2D(kTexture2D, 1, f.internal, record.width, record.height);
    } else if (storage != 0) {
      // Reached with -1, or with a positive setting when glTexStorage2D is absent. Nothing is
      // allocated here; the first compressed upload does it.
      storageSetting().store(-1);
    } else if (context.isGLES()) {
      // A setting of 0 cannot be used on GLES, where glTexImage2D does not take these compressed
      // internal formats, so allocation is left to the upload.
      storageSetting().store(-1);
    } else {
      // Null data reserves storage only; the blocks follow through glCompressedTexSubImage2D.
      gl().TexImage2D(kTexture2D, 0, static_cast<GLint>(f.internal), record.width, record.height, 0, f.format,
                      f.type, nullptr);
    }
    gl().BindTexture(kTexture2D, 0);
  }
}

// The picture's blocks are not in texture 0: the map fails rather than show what the textures held.
bool failUpload(ContextResources& r, GLMapResult* result) {
  // With 0 here the next map of the same picture uploads again instead of taking the shortcut.
  r.holds = 0;
  *result = GLMapResult();
  std::clog << LogLevel::Debug << "Compressed-GL: the map fails, texture 0 holds no picture" << std::endl;
  return false;
}

}  // namespace

class CompressedGLInterop::Private {
 public:
  Private() : resources([] { return new ContextResources(); }, releaseResources) {}
  Context::Local<ContextResources> resources;
};

// Calling storageSetting here fixes the environment's value at construction, before a map or
// immutableStorage asks for it.
CompressedGLInterop::CompressedGLInterop() : d_(std::make_unique<Private>()) { storageSetting(); }
CompressedGLInterop::~CompressedGLInterop() = default;

int CompressedGLInterop::immutableStorage() { return storageSetting().load(); }

// Decides by format[1] and not by the second buffer, so a record with one texture must carry -1
// there.
PixelFormat compressedFrameFormat(const CompressedBuffers& record) {
  return record.format[1] != -1 ? PixelFormat::bc34cocgsy : static_cast<PixelFormat>(record.format[0]);
}

bool CompressedGLInterop::map(const CompressedBuffers& record, uint64_t picture, GLMapResult* result,
                              MapParameter* param) {
  Context* context = Context::current();
  // The entry points are checked before the context's resources are looked up, so a context that
  // cannot upload gets no textures.
  if (!context || !gl().GenTextures || !gl().CompressedTexImage2D || !gl().CompressedTexSubImage2D) return false;
  ContextResources* r = d_->resources.value(context);
  if (!r) return false;
  if (param) param->format = compressedFrameFormat(record);
  // Every buffer of the pool shares the context's textures: skip the upload only while they still hold
  // this buffer's blocks.
  if (r->texture[0] && r->holds == picture) {
    for (int i = 0; i < 2; ++i) result->textures[i] = r->texture[i];
    result->target = kTexture2D;
    return true;
  }
  if (r->texture[0] && !madeFor(*r, record)) {
    std::clog << LogLevel::Debug
              << formatString("Compressed-GL: textures of %dx%d made again for a picture of %dx%d", r->width,
                              r->height, record.width, record.height)
              << std::endl;
    // Zeroes the texture names, which makes the next step create a fitting pair.
    deleteTextures(*r);
  }
  if (r->texture[0] == 0) createTextures(record, *context, *r);
  // Set ahead of the upload; failUpload takes it back to 0 if texture 0 fails.
  r->holds = picture;
  for (int i = 0; i < 2; ++i) {
    if (!record.buffer[i] || !r->texture[i]) continue;
    const VideoFormat format(static_cast<PixelFormat>(record.format[i]));
    const int bytes = format.bytesPerFrame(record.width, record.height);
    const uint8_t* blocks = record.buffer[i]->constData();
    // The sum is made in 64 bits after the offset is known not to be negative, so it cannot wrap
    // around and pass the comparison.
    if (!blocks || record.offset[i] < 0 || bytes <= 0 ||
        static_cast<uint64_t>(record.offset[i]) + static_cast<uint64_t>(bytes) > record.buffer[i]->size()) {
      std::clog << LogLevel::Debug << formatString("Compressed-GL: texture %d is smaller than its picture", i)
                << std::endl;
      if (i == 0) return failUpload(*r, result);
      continue;
    }
    if (param) {
      param->width[i] = record.width;
      param->height[i] = record.height;
    }
    result->textures[i] = r->texture[i];
    gl().BindTexture(kTexture2D, r->texture[i]);
    // Drains errors left by earlier GL calls, so that the check after the upload reports this
    // upload alone.
    while (gl().GetError() != kNoError) {
    }
    const uint8_t* data = blocks + record.offset[i];
    // With setting -1 the first upload defines the texture and its storage, and later pictures of
    // the same size replace the blocks through the sub-image call. With storage made beforehand,
    // even the first upload takes the sub-image branch, as immutable storage cannot be defined
    // anew.
    if (storageSetting().load() < 0 && r->needsAllocation[i]) {
      r->needsAllocation[i] = false;
      gl().CompressedTexImage2D(kTexture2D, 0, r->internal[i], record.width, record.height, 0, bytes, data);
    } else {
      gl().CompressedTexSubImage2D(kTexture2D, 0, 0, 0, record.width, record.height, r->internal[i], bytes, data);
    }
    if (const GLenum error = gl().GetError(); error != kNoError) {
      std::clog << LogLevel::Debug << formatString("GL ERROR glCompressed(Sub)TexImage2D: %#x", error) << std::endl;
      if (i == 0) {
        gl().BindTexture(kTexture2D, 0);
        return failUpload(*r, result);
      }
      // Losing texture 1 costs only that texture. Its zeroed name makes later uploads skip it
      // until the pair is made again.
      if (i == 1) {
        gl().DeleteTextures(1, &r->texture[1]);
        r->texture[1] = 0;
        result->textures[1] = 0;
      }
    }
    gl().BindTexture(kTexture2D, 0);
  }
  result->target = kTexture2D;
  return true;
}

}  // namespace zel
