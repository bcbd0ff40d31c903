// DRM-PRIME pictures: the drm::Frame record built from the AVDRMFrameDescriptor FFmpeg keeps in data[0],
// and the software format of such pictures when FFmpeg's frames context names a hardware one.
//
// Threads: drmFrameOf on any thread; a DrmFormatGuess belongs to one decoder (its decode thread).
#pragma once

#include <optional>

#include "ffmpeg/glue/av_types.h"
#include "zel/drm_frame.h"
#include "zel/video_format.h"

namespace ffmpeg {

// The record of frame's descriptor (sizes from frame, format as given); nullopt when the frame has no
// descriptor or the descriptor has no layers (nothing a pool could show).
std::optional<zel::abi::drm::Frame> drmFrameOf(const avrt::AVFrame* frame, const zel::abi::VideoFormat& format);

// The pixels' format of DRM-PRIME pictures. Some FFmpeg releases report a hardware sw_format for them; the
// first layer's fourcc then tells (P010, P030, NC30: p010le; NV12, NC12: nv12). The first guess of an
// open is logged and remembered.
class DrmFormatGuess {
 public:
  // sw: the frames context's sw_format; returned as it is when it is a software format or the fourcc
  // tells nothing.
  int softwareFormat(const avrt::AVFrame* frame, int sw);
  // A new negotiation: the next guess is logged again.
  void reset() { remembered_ = -1; }
  int remembered() const { return remembered_; }

 private:
  int remembered_ = -1;
};

}  // namespace ffmpeg
