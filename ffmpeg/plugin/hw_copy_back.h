// Copy-back of hardware pictures to host memory with av_hwframe_transfer_data. The transfer targets are
// reused only while no frame handed out shares their buffers and the size stays, so a picture given out
// keeps its pixels while later ones are transferred; a consumer that drops its pictures promptly costs
// no allocation per picture.
//
// Threads: one caller at a time (the decode thread). Ownership: the targets are owned here; the frames
// returned hold their own references to the transferred buffers.
#pragma once

#include "ffmpeg/glue/av_types.h"
#include "zel/video_frame.h"

namespace ffmpeg {

class HostCopyBack {
 public:
  HostCopyBack() = default;
  ~HostCopyBack();
  HostCopyBack(const HostCopyBack&) = delete;
  HostCopyBack& operator=(const HostCopyBack&) = delete;

  // The picture of a hardware frame in host memory, with the frame's properties (time in microseconds);
  // invalid when the transfer failed (logged).
  zel::abi::VideoFrame copy(const avrt::AVFrame* frame);

 private:
  static constexpr int kTargets = 4;
  avrt::AVFrame* targets_[kTargets] = {};
  int next_ = 0;
};

}  // namespace ffmpeg
