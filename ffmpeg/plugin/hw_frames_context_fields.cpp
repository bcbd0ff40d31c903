/*
 * Decides whether a Direct3D 11 frames context needs texture flags, and writes those flags or the
 * QSV surface settings into a context. The flag writer adds bits to those already there, while the
 * QSV writer replaces the fields it sets. Both have to run before the context is initialised,
 * because FFmpeg sets up its surfaces from these fields then.
 */
#include "ffmpeg/plugin/hw_frames_context_fields.h"

#include <cstdint>

#include "ffmpeg/glue/av_abi.h"
#include "ffmpeg/glue/avrt.h"

namespace ffmpeg {
namespace {

// Direct3D 11 resource flags (d3d11.h).
constexpr uint32_t kMiscShared = 0x2;               // D3D11_RESOURCE_MISC_SHARED
constexpr uint32_t kMiscSharedKeyedMutex = 0x100;   // D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX
constexpr uint32_t kMiscSharedNtHandle = 0x800;     // D3D11_RESOURCE_MISC_SHARED_NTHANDLE
constexpr uint32_t kBindShaderResource = 0x8;       // D3D11_BIND_SHADER_RESOURCE
constexpr int kMfxMemTypeDecoderTarget = 16;        // MFX_MEMTYPE_VIDEO_MEMORY_DECODER_TARGET
constexpr int kQsvSurfaces = 32;

// Rounds up to a multiple of 32: 1080 becomes 1088, and 1920 stays.
int alignUp32(int v) { return (v + 31) & ~31; }

// T must be the struct that belongs to the context's device type; the cast checks nothing.
template <typename T>
T* hwctxOf(avrt::AVHWFramesContext* frames) {
  return static_cast<T*>(static_cast<void*>(AVGET(frames, hwctx)));
}

}  // namespace

bool wantsNv12ShaderResource(int hwFormat, int copyMode, zel::abi::NativeVideoBufferPool* pool) {
  if (hwFormat == -1 || copyMode != 0 || !pool) return false;
  if (hwFormat != avrt::av_get_pix_fmt("d3d11") && hwFormat != avrt::av_get_pix_fmt("d3d11va_vld")) return false;
  return pool->nativeResource("nv12sr") != nullptr;
}

void addD3D11TextureFlags(avrt::AVHWFramesContext* frames, const D3D11TextureOptions& o) {
  auto* d3d11 = hwctxOf<avrt::AVD3D11VAFramesContext>(frames);
  if (!d3d11) return;
  const bool shared = o.nthandle != 0 || o.kmt != 0 || o.shared != 0;
  if (shared) {
    uint32_t misc = 0;
    if (o.nthandle) misc |= kMiscSharedNtHandle;
    if (o.kmt) misc |= kMiscSharedKeyedMutex;
    // Plain shared is only the fallback, since Direct3D 11 doesn't allow it together with the
    // keyed mutex. The default options give 0x2; nthandle and kmt both set give 0x900, whatever
    // shared says.
    if (!misc) misc = kMiscShared;
    AVGET(d3d11, MiscFlags) = AVGET(d3d11, MiscFlags) | misc;
  }
  if (o.shaderResource) AVGET(d3d11, BindFlags) = AVGET(d3d11, BindFlags) | kBindShaderResource;
}

void setQsvDecoderTargets(avrt::AVHWFramesContext* frames, int qsvFormat, int swFormat, int codedWidth,
                          int codedHeight) {
  AVGET(frames, format) = qsvFormat;
  AVGET(frames, sw_format) = swFormat;
  AVGET(frames, width) = alignUp32(codedWidth);
  AVGET(frames, height) = alignUp32(codedHeight);
  AVGET(frames, initial_pool_size) = kQsvSurfaces;
  if (auto* qsv = hwctxOf<avrt::AVQSVFramesContext>(frames)) AVGET(qsv, frame_type) = kMfxMemTypeDecoderTarget;
}

}  // namespace ffmpeg
