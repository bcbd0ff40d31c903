// Video frames through a libavfilter graph.
#include "ffmpeg/plugin/avfilter_video_processor.h"

#include <cstdio>
#include <iostream>

#include "ffmpeg/glue/av_log.h"
#include "ffmpeg/glue/av_video_frame.h"
#include "ffmpeg/glue/avrt.h"
#include "zel/log.h"

namespace ffmpeg {

using zel::abi::ColorSpace;
using zel::abi::VideoFrame;

namespace {

// Runs pictures through a libavfilter graph and puts its own scale and format filters behind the
// user's text when an output size, colour space or pixel format is asked for. A property change
// just raises a flag; push builds the graph once each pad has told its format through a picture,
// and rebuilds it when something changed. pull takes finished pictures from the sink. The unit
// here must match the time base setupVideo gives the sources.
constexpr avrt::AVRational kMicroseconds{1, 1000000};  // of every picture sent in

ColorSpace colorSpaceOf(const VideoFrame& frame) {
  ColorSpace cs;
  frame.colorSpace(&cs, false);
  return cs;
}

}  // namespace

AVFilterVideoProcessor* AVFilterVideoProcessor::create() {
  if (!avrt::load("avfilter", true)) return nullptr;
  return new AVFilterVideoProcessor();
}

void AVFilterVideoProcessor::onPropertyChanged(const std::string& key, const std::string& value) {
  if (key == "avfilter") {
    graph_.set(value);
    // The new text may name other pads, so the known formats go and held pictures with them: each
    // pad must deliver again.
    slots_.clear();
  } else if (key == "hwdevice" && value != hwSpec_) {
    hwSpec_ = value;
    graph_.changed = true;
  } else if (key == "avfilter.threads" && filter_.setThreadsText(value)) {
    graph_.changed = true;
  } else {
    return;
  }
  initializeRequired(true);
}

bool AVFilterVideoProcessor::rebuild() {
  std::vector<VideoInput> inputs;
  for (int pad : graph_.pads) {
    const Slot& s = slots_[static_cast<size_t>(pad)];
    inputs.push_back({pad, s.format, s.width, s.height});
  }
  if (!filter_.setupHwDevices(graph_.text, hwSpec_) || !filter_.setupVideo(inputs)) return false;
  // setupVideo has freed the graph that owned these.
  scale_ = format_ = nullptr;
  // With a device open the pictures may live in hardware memory, which the software scale filter
  // cannot take, so neither own filter is added and the graph text alone decides size and format.
  const bool device = filter_.defaultDevice() != nullptr;
  const bool sizeWanted = !device && outWidth() > 0 && outHeight() > 0;
  const bool rangeWanted = !device && !(outColorSpace() == ColorSpace());
  if (sizeWanted || rangeWanted) {
    const int outRange = static_cast<int>(outColorSpace().range);
    // Several inputs have no single range to name, so scale then gets 0, unspecified.
    const int inRange = graph_.pads.size() == 1 ? static_cast<int>(slots_[static_cast<size_t>(*graph_.pads.begin())].colorSpace.range) : 0;
    char opt[128];
    if (sizeWanted)
      std::snprintf(opt, sizeof(opt), "width=%d:height=%d:in_range=%d:out_range=%d", outWidth(), outHeight(), inRange,
                    outRange);
    else
      std::snprintf(opt, sizeof(opt), "in_range=%d:out_range=%d", inRange, outRange);
    if (AV_CHECK(avrt::avfilter_graph_create_filter(&scale_, avrt::avfilter_get_by_name("scale"), "scale", opt, nullptr,
                                                    filter_.graph())) < 0)
      return false;
  }
  if (!device && outFormat() != zel::abi::PixelFormat::unknown) {
    char opt[128];
    std::snprintf(opt, sizeof(opt), "pix_fmts=%s", zel::abi::VideoFormat(outFormat()).name());
    if (AV_CHECK(avrt::avfilter_graph_create_filter(&format_, avrt::avfilter_get_by_name("format"), "format", opt,
                                                    nullptr, filter_.graph())) < 0)
      return false;
  }
  // The text's output goes to fout_begin, and fout_end goes to the sink. With one filter both are
  // that filter; with none both are null and configure uses the sink.
  avrt::AVFilterContext* fout_begin = scale_ ? scale_ : format_;
  avrt::AVFilterContext* fout_end = format_ ? format_ : scale_;
  if (scale_ && format_ && AV_CHECK(avrt::avfilter_link(fout_begin, 0, fout_end, 0)) < 0) return false;
  if (fout_end && AV_CHECK(avrt::avfilter_link(fout_end, 0, filter_.sink(), 0)) < 0) return false;
  if (!filter_.configure(graph_.text, fout_begin)) return false;
  graph_.changed = false;
  return true;
}

bool AVFilterVideoProcessor::send(int pad, const VideoFrame& frame) {
  return filter_.sendFrame(pad, [&](avrt::AVFrame* f) {
    fillAVFrame(f, frame, kMicroseconds);
    return true;
  });
}

// Commands the running scale filter, which spares a rebuild. A side not asked for follows the
// picture: output width 640 and no height with a 1920x1080 picture gives 640 and 1080. A refused
// command is logged and the picture is still sent.
void AVFilterVideoProcessor::resize(const VideoFrame& in) {
  const int w = outWidth() >= 1 ? outWidth() : in.width();
  const int h = outHeight() >= 1 ? outHeight() : in.height();
  for (const auto& [cmd, value] : {std::pair{"width", w}, std::pair{"height", h}}) {
    const int r = avrt::avfilter_process_command(scale_, cmd, std::to_string(value).data(), nullptr, 0, 0);
    if (r < 0)
      avrt::logError("avrt::avfilter_process_command(fc, cmd, std::to_string(value).data(), nullptr, 0, 0)", __FILE__,
                     __LINE__, r);
  }
}

bool AVFilterVideoProcessor::push(const VideoFrame& in, int padIndex) {
  if (!in.isValid() || !scalerTakes(in, "avfilter")) return false;
  const int index = slotForPad(graph_.text, graph_.pads, padIndex);
  if (index < 0) return false;
  if (slots_.size() < static_cast<size_t>(index) + 1) slots_.resize(static_cast<size_t>(index) + 1);
  Slot& slot = slots_[static_cast<size_t>(index)];
  const ColorSpace cs = colorSpaceOf(in);
  // Compared before the slot is overwritten below. A pad's first picture is no change, as known is
  // still false.
  const bool changed = slot.known && (slot.format != in.format().format() || slot.width != in.width() ||
                                      slot.height != in.height() || !(slot.colorSpace == cs));
  const bool colorSpaceRequest = updateColorSpaceRequired(false);
  if (colorSpaceRequest || graph_.changed || changed) initializeRequired(true);
  slot.format = in.format().format();
  slot.width = in.width();
  slot.height = in.height();
  slot.colorSpace = cs;
  slot.known = true;
  if (!allPadsKnown(graph_.pads, slots_)) {
    // Replaces an earlier picture held for the same pad.
    slot.pending = in;
    return true;
  }
  if (initializeRequired(false) || !filter_.configured()) {
    if (!rebuild()) {
      // Raised again so that the next push retries; this picture is dropped, while those already
      // held stay.
      initializeRequired(true);
      return false;
    }
    // The frames held while pads were missing go first; a failure here keeps the new graph.
    if (!sendHeldFrames(slots_, graph_.pads, index, [this](int pad, const VideoFrame& f) { return send(pad, f); }))
      return false;
  }
  if (updateSizeRequired(false) && scale_) resize(in);
  Slot& current = slots_[static_cast<size_t>(index)];
  if (!send(index, in)) return false;
  // A picture can still be held here after an earlier rebuild failed; sendHeldFrames skips this
  // pad, and the newer picture takes its place.
  current.pending.reset();
  return true;
}

bool AVFilterVideoProcessor::pull(VideoFrame& out) {
  // The time base comes from the sink, since filters may change it on the way.
  return filter_.pullFrame([&](avrt::AVFrame* f, avrt::AVRational timeBase) { return toVideoFrame(out, f, timeBase); });
}

void registerAVFilterVideo() {
  zel::abi::FrameProcessor<VideoFrame>::registerOnce(
      "AVFilter", []() -> zel::abi::FrameProcessor<VideoFrame>* { return AVFilterVideoProcessor::create(); });
}

}  // namespace ffmpeg
