// AVFilterVideoProcessor: the FrameProcessor<VideoFrame> "AVFilter": frames run through the graph text of
// the property "avfilter" (pads named by their labels, "[0][1]overlay"), then through its own scale and
// format filters for the output size, range and pixel format. "hwdevice" names hardware devices.
//
// Threads: one caller at a time; no lock is held across a filter call (there is none).
// Ownership: the processor owns its graph, the frames held for pads still waiting for their first frame
//; frames from pull hold their own references.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ffmpeg/plugin/avfilter_base.h"
#include "zel/video_frame.h"

namespace ffmpeg {

class AVFilterVideoProcessor final : public zel::abi::VideoProcessor {
 public:
  // Null when libavfilter cannot be loaded.
  static AVFilterVideoProcessor* create();

  void onPropertyChanged(const std::string& key, const std::string& value) override;

  // A frame for an input pad (the pad index counts only while the graph names two or more pads); true
  // when taken, also when only held until every pad has delivered a frame.
  bool push(const zel::abi::VideoFrame& in, int padIndex) override;
  // One frame from the sink; false when none is ready.
  bool pull(zel::abi::VideoFrame& out) override;

 private:
  struct Slot {
    zel::abi::PixelFormat format = zel::abi::PixelFormat::unknown;
    zel::abi::ColorSpace colorSpace;
    int width = 0;
    int height = 0;
    std::optional<zel::abi::VideoFrame> pending;
    bool known = false;
  };

  AVFilterVideoProcessor() = default;
  bool rebuild();
  bool send(int pad, const zel::abi::VideoFrame& frame);
  void resize(const zel::abi::VideoFrame& in);

  AVFilterBase filter_;
  GraphText graph_;
  std::string hwSpec_;
  std::vector<Slot> slots_;
  avrt::AVFilterContext* scale_ = nullptr;
  avrt::AVFilterContext* format_ = nullptr;
};

// Registers "AVFilter" as a FrameProcessor<VideoFrame>.
void registerAVFilterVideo();

}  // namespace ffmpeg
