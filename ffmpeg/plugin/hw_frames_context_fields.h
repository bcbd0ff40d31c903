// The fields the video decoder sets in a hardware frames context it builds itself: the Direct3D 11
// texture flags of "nv12sr" pools (NV12 textures a renderer samples, shared with other devices) and the
// QSV decoder-target surfaces.
//
// Threads: the decode thread (format negotiation), on a frames context not yet initialised.
#pragma once

#include "ffmpeg/glue/av_types.h"
#include "zel/native_video_buffer.h"

namespace ffmpeg {

// Whether the frames context needs the Direct3D 11 texture flags: a Direct3D 11 hardware format, no
// copy-back, and a pool that asks for NV12 shader resources ("nv12sr").
bool wantsNv12ShaderResource(int hwFormat, int copyMode, zel::abi::NativeVideoBufferPool* pool);

// The decoder's integer properties for the texture flags (defaults 0, 0, 1, 1).
struct D3D11TextureOptions {
  int nthandle = 0;
  int kmt = 0;
  int shared = 1;
  int shaderResource = 1;
};
// Adds MiscFlags (shared: NT handle and/or keyed mutex, else plain shared) and BindFlags (shader resource)
// to the frames context's AVD3D11VAFramesContext.
void addD3D11TextureFlags(avrt::AVHWFramesContext* frames, const D3D11TextureOptions& options);

// QSV decoder targets: the QSV format, the codec's software format, the coded size rounded up to 32, a
// pool of 32 surfaces of the decoder-target memory type.
void setQsvDecoderTargets(avrt::AVHWFramesContext* frames, int qsvFormat, int swFormat, int codedWidth,
                          int codedHeight);

}  // namespace ffmpeg
