// VideoProcessorSWS: the FrameProcessor<VideoFrame> "SWScale", pixel format, size and YUV coefficient
// conversion through libswscale (bilinear).
//
// Threads: one caller at a time (the registry's create/get hand each processor to one user); no locks.
// Ownership: the processor owns its SwsContext and output AVFrame; frames from pull share the AVFrame's
// buffers, and the next push gives the AVFrame new buffers while an earlier output still holds them.
#pragma once

#include "zel/color_space.h"
#include "zel/video_frame.h"

namespace avrt {
struct AVFrame;
struct SwsContext;
}  // namespace avrt

namespace ffmpeg {

class VideoProcessorSWS final : public zel::abi::VideoProcessor {
 public:
  // Null when libswscale cannot be loaded.
  static VideoProcessorSWS* create();
  ~VideoProcessorSWS() override;

 protected:
  bool push(const zel::abi::VideoFrame& in, int padIndex) override;
  bool pull(zel::abi::VideoFrame& out) override;

 private:
  VideoProcessorSWS() = default;
  bool updateColorDetails(const zel::abi::ColorSpace& cs);
  bool ensureOutput(int width, int height, zel::abi::PixelFormat format);

  avrt::SwsContext* ctx_ = nullptr;
  zel::abi::PixelFormat inFormat_ = zel::abi::PixelFormat::unknown;
  zel::abi::ColorSpace inColorSpace_;
  int inWidth_ = 0;
  int inHeight_ = 0;
  bool ready_ = false;  // a converted frame waits for pull
  double timestamp_ = 0;
  avrt::AVFrame* out_ = nullptr;
  avrt::AVFrame* src_ = nullptr;  // the input's planes, refilled for every frame
  zel::abi::PixelFormat outFormatUsed_ = zel::abi::PixelFormat::unknown;
};

// Registers "SWScale" as a FrameProcessor<VideoFrame>.
void registerSWScale();

}  // namespace ffmpeg
