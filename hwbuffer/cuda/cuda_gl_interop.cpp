/*
 * Puts a CUDA picture into OpenGL textures, either straight into texture arrays or through
 * pixel-buffer objects. CudaGLInterop::map fetches the current GL context's GLResources record,
 * has ensureGL create and register the objects, has transferFromCuda copy the planes, and with
 * buffers uploads them into the textures. The record remembers which buffer's picture it holds, so
 * mapping the same one again skips the copy. Objects must be unmapped, then unregistered from
 * CUDA, then deleted in GL, with their CUDA context pushed for the CUDA steps.
 */
#include "hwbuffer/cuda/cuda_gl_interop.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iostream>

#include "core/format_string.h"
#include "hwbuffer/cuda/cuda_context_scope.h"
#include "hwbuffer/cuda/cuda_graphics_mapping.h"
#include "hwbuffer/cuda/cuda_plane_copy.h"
#include "opengl/context.h"
#include "opengl/gl_api.h"
#include "zel/log.h"
#include "zel/video_format.h"

namespace zel::abi {
namespace {

using namespace cuda;
using XRB::opengl::Context;
using XRB::opengl::gl;
using XRB::opengl::GLenum;
using XRB::opengl::GLint;
using XRB::opengl::GLubyte;
using XRB::opengl::GLuint;

constexpr GLenum kTexture2D = 0x0DE1;
constexpr GLenum kPixelUnpackBuffer = 0x88EC;
constexpr GLenum kStreamDraw = 0x88E0;
constexpr GLenum kVendor = 0x1F00, kRenderer = 0x1F01;
// Write-discard tells CUDA that old contents need not be kept, so each transfer has to fill the
// planes completely.
constexpr unsigned kRegisterWriteDiscard = 2;  // CU_GRAPHICS_REGISTER_FLAGS_WRITE_DISCARD
// CUDA_CHECK prints the source text of its call, so the identifier used there is what the log
// shows.
constexpr unsigned CU_GRAPHICS_REGISTER_FLAGS_WRITE_DISCARD = kRegisterWriteDiscard;

// One GL context's textures for the pool.
struct GLResources {
  // A nonzero first entry means objects exist, possibly from a setup that failed halfway.
  GLuint textures[4] = {};
  GLuint pbo[4] = {};
  // Filled from index 0 without gaps; the loops over it stop at the first null.
  CUgraphicsResource resources[4] = {};
  uint32_t formats[4] = {}, types[4] = {};
  int planes = 0;
  // -1 until asked, then 1 or 0.
  int nvidia = -1;
  // -1 until asked, then 0 for none, or 9 or 11 for the Direct3D version behind the GL.
  int d3d = -1;
  // Stay 0 until setup has completed.
  int width = 0, height = 0;
  PixelFormat format = PixelFormat::unknown;
  // Null until map first gets this far; afterwards it keeps the CUDA context alive for the
  // release.
  std::shared_ptr<CUctx_st> cuctx;
  // 0 means no picture, so a buffer's id must not be 0.
  uint64_t holder = 0;  // the buffer whose picture the textures hold
  CudaGraphicsMapping mapping;  // of resources; kept across transfers with "persistent"
  CudaPlaneTarget targets[3];   // what mapping gave, per plane
};

void resetCuGfxRes(CUcontext ctx, CUgraphicsResource* resources, int count) {
  if (!ctx || count < 1 || !resources[0]) return;
  const bool pushed = CUDA_CHECK("zel::abi::CUDABufferPool::resetCuGfxRes", cuCtxPushCurrent(ctx)) == kSuccess;
  for (int i = 0; i < count && resources[i]; ++i)
    CUDA_CHECK("zel::abi::CUDABufferPool::resetCuGfxRes", cuGraphicsUnregisterResource(resources[i]));
  // Cleared even if unregistering failed, so no handle is unregistered twice.
  for (int i = 0; i < count; ++i) resources[i] = nullptr;
  CUcontext popped = nullptr;
  // Popping without a successful push would remove a context that belongs to the caller.
  if (pushed) CUDA_CHECK("zel::abi::CUDABufferPool::resetCuGfxRes", cuCtxPopCurrent(&popped));
}

// Releases the record's GL and CUDA objects (kept as a record, to be made again).
void releaseObjects(GLResources* r) {
  if (!r->cuctx) return;
  // A mapping has to end before its resources are unregistered, and both precede the deletion of
  // the GL objects they refer to.
  r->mapping.release(r->cuctx.get());
  resetCuGfxRes(r->cuctx.get(), r->resources, 4);
  for (GLuint& t : r->textures) {
    if (t && gl().DeleteTextures) gl().DeleteTextures(1, &t);
    t = 0;
  }
  for (GLuint& b : r->pbo) {
    if (b && gl().DeleteBuffers) gl().DeleteBuffers(1, &b);
    b = 0;
  }
  // A zero size can never match a request, so the next ensureGL builds anew.
  r->width = r->height = 0;
  r->holder = 0;
}

// Deleter for the per-context records; the delete drops the CUDA context reference after the
// objects are gone.
void releaseRecord(GLResources* r) {
  std::clog << "release CUDA-GL interop resources" << std::endl;
  releaseObjects(r);
  delete r;
}

// A case-sensitive substring test; null text, which glGetString gives on error, counts as no
// match.
bool names(const GLubyte* text, const char* what) {
  return text && std::strstr(reinterpret_cast<const char*>(text), what);
}

// Context pushed for the scope.
class Pushed : public CudaContextScope {
 public:
  explicit Pushed(CUcontext ctx)
      : CudaContextScope(ctx, "zel::abi::CUDABufferPool::transfer_to_gl", "zel::abi::CUDABufferPool::transfer_to_gl") {}
  bool ok() const { return pushed(); }
};

int planeWidth(const VideoFormat& f, int w, int plane) { return f.width(w, plane); }
int planeHeight(const VideoFormat& f, int h, int plane) { return f.height(h, plane); }

}  // namespace

class CudaGLInterop::Private {
 public:
  Private() : resources([] { return new GLResources(); }, releaseRecord) {}
  Context::Local<GLResources> resources;
};

CudaGLInterop::CudaGLInterop() : d_(std::make_unique<Private>()) {}
CudaGLInterop::~CudaGLInterop() = default;

namespace {

bool ensureGL(GLResources& r, const VideoFormat& format, int w, int h, const CudaGLSettings& s) {
  // Another format of the same size needs other textures: nv12 ones cannot hold p010 rows.
  if (r.textures[0] && r.width == w && r.height == h && r.format == format.format()) return true;
  // Also clears what an earlier failed setup left behind.
  if (r.textures[0]) releaseObjects(&r);
  const Pushed pushed(s.context.get());
  if (!pushed.ok()) return false;
  int32_t internals[4] = {};
  if (!format.toGL(internals, r.formats, r.types, true)) return false;
  // The limit matches the three entries of targets.
  r.planes = std::min(format.planeCount(), 3);
  gl().GenTextures(r.planes, r.textures);
  if (s.pbo) gl().GenBuffers(r.planes, r.pbo);
  std::clog << formatString(s.pbo ? "CUDA interop with OpenGL PBO %s persistent map"
                                  : "CUDA interop with OpenGL Texture %s persistent map",
                            s.persistent ? "w/" : "w/o")
            << std::endl;
  for (int i = 0; i < r.planes; ++i) {
    const int pw = planeWidth(format, w, i), ph = planeHeight(format, h, i);
    gl().BindTexture(kTexture2D, r.textures[i]);
    gl().TexImage2D(kTexture2D, 0, internals[i], pw, ph, 0, r.formats[i], r.types[i], nullptr);
    gl().TexParameteri(kTexture2D, 0x2802, 0x812F);  // wrap s: clamp to edge
    gl().TexParameteri(kTexture2D, 0x2803, 0x812F);  // wrap t
    // The GL default minification filter needs mipmaps, and with level 0 alone the texture would
    // be incomplete.
    gl().TexParameteri(kTexture2D, 0x2801, 0x2601);  // min filter: linear
    gl().TexParameteri(kTexture2D, 0x2800, 0x2601);  // mag filter
    gl().BindTexture(kTexture2D, 0);
    CUgraphicsResource gfxres = nullptr;
    if (s.pbo) {
      gl().BindBuffer(kPixelUnpackBuffer, r.pbo[i]);
      // Widened before multiplying: 131072 bytes per row times 16384 rows is 2147483648, one more
      // than a 32-bit int holds.
      gl().BufferData(kPixelUnpackBuffer, static_cast<intptr_t>(format.bytesPerLine(w, i)) * ph, nullptr,
                      kStreamDraw);
      // While an unpack buffer is bound, the null passed to TexImage2D for the next plane would
      // mean offset 0 in that buffer instead of no data.
      gl().BindBuffer(kPixelUnpackBuffer, 0);
      GLResources* ctx_res_ = &r;
      if (CUDA_CHECK("zel::abi::CUDABufferPool::ensureGL",
                     cuGraphicsGLRegisterBuffer(&gfxres, ctx_res_->pbo[i], CU_GRAPHICS_REGISTER_FLAGS_WRITE_DISCARD)) !=
          kSuccess)
        return false;
    } else {
      const GLuint t = r.textures[i];
      if (CUDA_CHECK("zel::abi::CUDABufferPool::ensureGL",
                     cuGraphicsGLRegisterImage(&gfxres, t, 0x0DE1, CU_GRAPHICS_REGISTER_FLAGS_WRITE_DISCARD)) !=
          kSuccess)
        return false;
    }
    r.resources[i] = gfxres;
  }
  // Recorded last, so a failure above leaves the size at 0 and the next call starts over.
  r.width = w;
  r.height = h;
  r.format = format.format();
  return true;
}

// Copies the picture's planes into the registered resources (buffers or texture arrays).
bool transferFromCuda(GLResources& r, const CUDAFrame& frame, const VideoFormat& format, int w, int h,
                      const CudaGLSettings& s) {
  const Pushed pushed(s.context.get());
  if (!pushed.ok()) return false;
  CUstream stream_ = s.stream;
  unsigned n = 0;
  while (n < 3 && r.resources[n]) ++n;
  if (n == 0) return false;
  bool fresh = false;
  if (!r.mapping.begin(r.resources, n, stream_, &fresh)) return false;
  bool ok = true;
  // Targets are fetched when the mapping is new; a kept mapping reuses those stored in the record.
  for (int i = 0; fresh && ok && i < r.planes && i < 3; ++i) {
    CUgraphicsResource res = r.resources[i] ? r.resources[i] : r.resources[0];
    r.targets[i] = CudaPlaneTarget();
    if (s.pbo) {
      ok = CUDA_CHECK("zel::abi::CUDABufferPool::transfer_from_cuda",
                      cuGraphicsResourceGetMappedPointer(&r.targets[i].device, nullptr, res)) == kSuccess;
    } else {
      ok = CUDA_CHECK("zel::abi::CUDABufferPool::transfer_from_cuda",
                      cuGraphicsSubResourceGetMappedArray(&r.targets[i].array, res, 0, 0)) == kSuccess;
    }
  }
  ok = ok && copyPlanesFromCuda(frame, format, w, h, r.targets, r.planes, stream_);
  // A failed transfer gives the mapping up: the next one maps and asks for its targets afresh.
  r.mapping.finish(stream_, s.persistent && ok);
  return ok;
}

std::atomic<bool>& nvidiaWarningGiven() {
  // One flag for the whole process: exchange returns the old value, so a single caller logs the
  // warning.
  static std::atomic<bool> given{false};
  return given;
}

}  // namespace

bool CudaGLInterop::map(const CUDAFrame& frame, uint64_t holder, const CudaGLSettings& s, GLMapResult* result,
                        MapParameter* param) {
  Context* context = Context::current();
  if (!context || !s.context || !gl().GenTextures || !gl().TexSubImage2D || !gl().GenBuffers) return false;
  GLResources* r = d_->resources.value(context);
  if (!r) return false;
  if (!r->cuctx) {
    r->cuctx = s.context;
    r->nvidia = names(gl().GetString(kVendor), "NVIDIA") || names(gl().GetString(kRenderer), "NVIDIA") ? 1 : 0;
    if (!r->nvidia && !nvidiaWarningGiven().exchange(true))
      std::clog << LogLevel::Warning
                << "NVIDIA gfx driver is not used by current app, ROFA 0 copy rendering will not work" << std::endl;
  }
  if (r->d3d < 0) {
    const GLubyte* renderer = gl().GetString(kRenderer);
    // ANGLE, which runs GL over Direct3D, names the version in its renderer string.
    r->d3d = names(renderer, "Direct3D11") ? 11 : names(renderer, "Direct3D9") ? 9 : 0;
  }
  if (s.host || r->nvidia == 0 || r->d3d != 0) return false;
  const VideoFormat format(static_cast<PixelFormat>(frame.format));
  // Without param the size becomes -1 and the range test below refuses it.
  const int w = param ? param->width[0] : -1, h = param ? param->height[0] : -1;
  if (!format.isValid() || w < 1 || h < 1 || w > 16384 || h > 16384) return false;
  // A re-map needs the textures to hold this buffer's picture still, at this size.
  const bool holds =
      r->textures[0] && r->holder == holder && r->width == w && r->height == h && r->format == format.format();
  if (!holds) {
    // Forgotten before copying, so a transfer that fails partway is not later taken for a complete
    // picture.
    r->holder = 0;
    if (!ensureGL(*r, format, w, h, s) || !transferFromCuda(*r, frame, format, w, h, s)) return false;
    if (s.pbo) {
      for (int i = 0; i < r->planes; ++i) {
        gl().BindBuffer(kPixelUnpackBuffer, r->pbo[i]);
        gl().BindTexture(kTexture2D, r->textures[i]);
        // With the buffer bound, null is an offset: the upload reads from its start. The texture
        // route needs no such step, as CUDA wrote the arrays directly.
        gl().TexSubImage2D(kTexture2D, 0, 0, 0, planeWidth(format, w, i), planeHeight(format, h, i), r->formats[i],
                           r->types[i], nullptr);
      }
      gl().BindTexture(kTexture2D, 0);
      gl().BindBuffer(kPixelUnpackBuffer, 0);
    }
    r->holder = holder;
  }
  // Entries beyond the plane count are set to 0, so none keeps a stale name.
  for (int i = 0; i < 4; ++i) result->textures[i] = i < r->planes ? r->textures[i] : 0;
  result->target = kTexture2D;
  if (param) param->format = frame.format;
  return true;
}

}  // namespace zel::abi
