// AVFilterBase: one libavfilter graph of a frame processor: numbered buffer sources (pad i feeds source
// i), one buffer sink, the user's graph text linked between them, and the hardware devices that hardware
// filters need. The pad-label rule and the grammar of device texts live here too.
//
// Threads: none inside; a processor uses its AVFilterBase from one thread at a time.
// Ownership: the object owns the graph (and through it every filter context it hands out) and the device
// references, and two AVFrames reused for every frame sent and taken; source(), sink() and graph() are
// borrowed until the next set-up or destruction.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ffmpeg/glue/av_types.h"
#include "zel/audio_format.h"
#include "zel/video_format.h"

namespace avrt {
struct AVBufferRef;
struct AVFilterContext;
struct AVFilterGraph;
struct AVFilterInOut;
struct AVFrame;
}  // namespace avrt

namespace ffmpeg {

// "in" is 0; otherwise the number of the label's trailing decimal digits when it is at most 1024; -1 for
// everything else (empty, no trailing digit, too large).
int parsePadIndex(const std::string& label);
// Every bracketed label of the text that names a pad (inputs, outputs and intermediate labels alike).
std::set<int> inputPads(const std::string& graph);
// The text uses hwupload/hwdownload/hwmap or a filter with a hardware suffix.
bool needsHwDevice(const std::string& graph);
// The device type of a hardware filter name ("scale_cuda" -> "cuda").
std::optional<std::string> hwDeviceTypeForFilter(const std::string& filterName);
// FFmpeg's description of a channel mask ("stereo", "5.1").
std::string describeChannelLayout(uint64_t mask);
// Whether the loaded libavfilter has the graph segment API (9.1.100, FFmpeg 6.0).
bool hasSegmentApi();

// The input slot a frame given for padIndex goes to: 0 while the graph names fewer than two pads, else
// padIndex itself when the graph names it; -1 when the frame is refused.
int slotForPad(const std::string& graph, const std::set<int>& pads, int padIndex);
// Whether every pad has delivered its parameters (slots indexed by pad, with a `known` member).
template <typename Slot>
bool allPadsKnown(const std::set<int>& pads, const std::vector<Slot>& slots) {
  for (int pad : pads)
    if (pad < 0 || static_cast<size_t>(pad) >= slots.size() || !slots[static_cast<size_t>(pad)].known) return false;
  return true;
}

// After a rebuild: sends and releases the frames held for every pad but `except` (ascending);
// false at the first one send(pad, frame) refuses.
template <typename Slot, typename Send>
bool sendHeldFrames(std::vector<Slot>& slots, const std::set<int>& pads, int except, Send&& send) {
  for (int pad : pads) {
    auto& held = slots[static_cast<size_t>(pad)].pending;
    if (pad == except || !held) continue;
    const auto frame = *held;
    held.reset();
    if (!send(pad, frame)) return false;
  }
  return true;
}

struct AudioInput {
  int pad;
  zel::abi::AudioFormat format;
};
struct VideoInput {
  int pad;
  zel::abi::PixelFormat format;
  int width;
  int height;
};

// The graph text a processor filters with (the property "avfilter") and the pads it names.
struct GraphText {
  std::string text;
  bool changed = false;  // cleared after a successful rebuild
  std::set<int> pads{0};  // {0} when the text names none
  void set(const std::string& value);
};

class AVFilterBase {
 public:
  struct HwDevice {
    std::string type;
    std::string name;    // as the device text gave it; not used for look-ups
    std::string device;  // empty: FFmpeg's default device
    avrt::AVBufferRef* ctx = nullptr;
  };

  AVFilterBase() = default;
  virtual ~AVFilterBase();
  AVFilterBase(const AVFilterBase&) = delete;
  AVFilterBase& operator=(const AVFilterBase&) = delete;

  avrt::AVFilterGraph* graph() const { return fg_; }
  avrt::AVFilterContext* sink() const { return sink_; }
  // Worker threads of the graphs set up from now on: 0 FFmpeg's choice, -1 the platform's default
  // (defaultFilterGraphThreads).
  void setThreads(int threads) { threads_ = threads; }
  int threads() const;
  // The property "avfilter.threads": a count of 0 or more (the graph is to be set up again: true); other
  // texts are logged and change nothing (false).
  bool setThreadsText(const std::string& text);
  // Null for an index without a source.
  avrt::AVFilterContext* source(int index) const;

  // A new graph with the sink and one source per input (list order); false for an empty list or at the
  // first failure. The devices stay.
  bool setupAudio(const std::vector<AudioInput>& inputs);
  bool setupVideo(const std::vector<VideoInput>& inputs);
  // Devices from spec ("type[=name][:device[,key=value]...]", ';'-separated) and those the graph's
  // filter suffixes imply.
  bool setupHwDevices(const std::string& graph, const std::string& spec);
  // Links the graph text between source 0 and head (null: the sink), configures and logs the dump.
  bool configure(const std::string& graph, avrt::AVFilterContext* head);
  // Whether the graph set up last was configured: a set-up that failed half-way leaves sources that lead
  // nowhere, and nothing is sent into them or taken from the sink until the next set-up succeeds.
  bool configured() const { return configured_; }
  // Takes a reference to f's buffers; false for a missing source or a graph not configured (silently) or a
  // refused frame (logged).
  bool addFrame(int index, avrt::AVFrame* f);
  // fill(AVFrame*) -> bool writes a frame into the reused input AVFrame, which then goes to the source.
  template <typename Fill>
  bool sendFrame(int index, Fill&& fill) {
    if (!source(index) || !reusable(&inFrame_)) return false;
    const bool ok = fill(inFrame_) && addFrame(index, inFrame_);
    unref(inFrame_);  // the source took the references it keeps
    return ok;
  }
  // One frame from the sink into the reused output AVFrame, handed to convert(AVFrame*, time base) -> bool;
  // false without a configured graph, when the sink has no frame or convert fails.
  template <typename Convert>
  bool pullFrame(Convert&& convert) {
    if (!configured_ || !sink_ || !reusable(&sinkFrame_) || !takeFromSink(sinkFrame_)) return false;
    const bool ok = convert(sinkFrame_, sinkTimeBase());
    unref(sinkFrame_);
    return ok;
  }

  const std::vector<HwDevice>& devices() const { return devices_; }
  const std::string& defaultType() const { return defaultType_; }
  const HwDevice* defaultDevice() const;
  const HwDevice* deviceForFilter(const std::string& filterName) const;
  void clearDevices();

 private:
  static bool reusable(avrt::AVFrame** f);
  static void unref(avrt::AVFrame* f);
  bool takeFromSink(avrt::AVFrame* f);
  avrt::AVRational sinkTimeBase() const;
  bool beginGraph(bool audio);
  bool createSink(bool audio);
  bool addSource(int index, const char* filterName, const char* args);
  bool parseGraph(const std::string& graph, avrt::AVFilterContext* head);
  bool bindHwDevices();
  bool linkPads(avrt::AVFilterInOut* inputs, avrt::AVFilterInOut* outputs, avrt::AVFilterContext* head);

  avrt::AVFilterGraph* fg_ = nullptr;
  int threads_ = -1;
  bool configured_ = false;
  std::vector<avrt::AVFilterContext*> srcs_;
  avrt::AVFilterContext* sink_ = nullptr;
  std::vector<HwDevice> devices_;
  std::string defaultType_;
  avrt::AVFrame* inFrame_ = nullptr;
  avrt::AVFrame* sinkFrame_ = nullptr;
};

}  // namespace ffmpeg
