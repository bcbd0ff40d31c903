// AVFilterAudioProcessor: the FrameProcessor<AudioFrame> "AVFilter" and the default audio processor: the
// graph text of the property "avfilter", then its own atempo, volume (or pan for channel volumes) and
// aresample filters for tempo, volume, mute and the output format. Settings that keep a filter are sent
// to it as commands; those that add or remove one rebuild the graph. A tempo beyond one atempo's range
// (0.5 to 100) runs through a chain of them (at most kMaxTempoStages); a tempo that is not a positive
// finite number, or needs a longer chain, is refused (logged): push then fails until the tempo changes.
// A graph whose set-up failed takes no frame (push fails) until a set-up succeeds.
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
#include "zel/audio_frame.h"

namespace ffmpeg {

class AVFilterAudioProcessor final : public zel::abi::AudioProcessor {
 public:
  // Null when libavfilter cannot be loaded.
  static AVFilterAudioProcessor* create();

  void onPropertyChanged(const std::string& key, const std::string& value) override;

  // A frame for an input pad (the pad index counts only while the graph names two or more pads); true
  // when taken, also when only held until every pad has delivered a frame.
  bool push(const zel::abi::AudioFrame& in, int padIndex) override;
  // One frame from the sink; false when none is ready.
  bool pull(zel::abi::AudioFrame& out) override;

 private:
  struct Slot {
    zel::abi::AudioFormat format;
    std::optional<zel::abi::AudioFrame> pending;
    bool known = false;
  };

  AVFilterAudioProcessor() = default;
  bool setupGraph();
  bool addOwnFilters(std::vector<avrt::AVFilterContext*>& post);
  bool update(avrt::AVFilterContext* filter, const char* command, float value);
  // A tempo change: a command to the single atempo when one stays enough, else a rebuild.
  bool updateTempo();
  bool send(int pad, const zel::abi::AudioFrame& frame);

  AVFilterBase filter_;
  GraphText graph_;
  std::vector<Slot> slots_;
  std::vector<avrt::AVFilterContext*> atempo_;  // the chain, in order
  avrt::AVFilterContext* vol_ = nullptr;
  avrt::AVFilterContext* pan_ = nullptr;
  double runningTimestamp_ = -1.0;
};

// Registers "AVFilter" as a FrameProcessor<AudioFrame>.
void registerAVFilterAudio();

}  // namespace ffmpeg
