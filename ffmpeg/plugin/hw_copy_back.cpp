#include "ffmpeg/plugin/hw_copy_back.h"

#include "ffmpeg/glue/av_abi.h"
#include "ffmpeg/glue/av_log.h"
#include "ffmpeg/glue/av_video_frame.h"
#include "ffmpeg/glue/avrt.h"

namespace ffmpeg {
namespace {

// Whether every buffer of f is held by f alone (no frame handed out still shows its pixels).
bool onlyHolder(const avrt::AVFrame* f) {
  avrt::AVBufferRef* const(&buf)[8] = AVGET(f, buf);
  if (!buf[0]) return false;
  for (avrt::AVBufferRef* b : buf)
    if (b && !avrt::av_buffer_is_writable(b)) return false;
  return true;
}

}  // namespace

HostCopyBack::~HostCopyBack() {
  for (avrt::AVFrame*& f : targets_)
    if (f) avrt::av_frame_free(&f);
}

zel::abi::VideoFrame HostCopyBack::copy(const avrt::AVFrame* frame) {
  avrt::AVFrame* target = nullptr;
  for (avrt::AVFrame* f : targets_) {
    if (f && onlyHolder(f) && AVGET(f, width) == AVGET(frame, width) && AVGET(f, height) == AVGET(frame, height)) {
      target = f;
      break;
    }
  }
  if (!target) {
    // The next target in turn gets new buffers; frames handed out keep the old ones.
    avrt::AVFrame*& slot = targets_[next_];
    next_ = (next_ + 1) % kTargets;
    if (!slot) slot = avrt::av_frame_alloc();
    if (!slot) return {};
    avrt::av_frame_unref(slot);
    target = slot;
  }
  const int ret = avrt::av_hwframe_transfer_data(target, frame, 0);
  if (ret < 0) {
    avrt::logError("avrt::av_hwframe_transfer_data(sw_frame_.get(), avframe, 0)", __FILE__, __LINE__, ret);
    avrt::av_frame_unref(target);
    return {};
  }
  // The planes are the transfer's; every property comes from the decoded frame itself (copying them into
  // a reused target would pile up its side data).
  zel::abi::VideoFrame out;
  toVideoFrame(out, target, avrt::AVRational{1, 1000000});
  copyFrameProperties(out, frame);
  return out;
}

}  // namespace ffmpeg
