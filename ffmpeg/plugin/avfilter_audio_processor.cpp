// Audio frames through a libavfilter graph, with tempo, volume and mute as filters.
#include "ffmpeg/plugin/avfilter_audio_processor.h"

#include <cmath>
#include <cstdio>
#include <iostream>

#include "core/nearly_equal.h"
#include "ffmpeg/glue/av_audio_frame.h"
#include "ffmpeg/glue/av_log.h"
#include "ffmpeg/glue/avrt.h"
#include "zel/log.h"

namespace ffmpeg {

using zel::abi::AudioFormat;
using zel::abi::AudioFrame;
using zel::abi::LogLevel;

namespace {

// Fixed notation with six decimals, so 0.5 becomes "0.500000" and a small factor never turns into
// exponent form in a filter argument.
std::string fixed6(double v) {
  char text[64];
  std::snprintf(text, sizeof(text), "%f", v);
  return text;
}

constexpr uint32_t kChannelLayoutKeyVersion = (57u << 16) | (24u << 8) | 100u;  // "ochl" replaces "ocl"

// What one atempo filter takes.
constexpr double kAtempoMin = 0.5;
// The fastest one atempo filter takes: 100 from release 5 on, 2 in the 4.x releases (4.0 refuses more).
double atempoMax() { return avrt::version() >= 5 ? 100.0 : 2.0; }
constexpr size_t kMaxTempoStages = 16;

// The factors of the atempo chain for a tempo, each within one filter's range, their product the tempo;
// empty for a tempo no chain of kMaxTempoStages can give.
std::vector<double> tempoStages(double tempo) {
  std::vector<double> stages;
  // The negated comparison also catches NaN, which a plain "tempo <= 0" would let through.
  if (!(tempo > 0) || !std::isfinite(tempo)) return stages;
  // Takes out factors of 0.5 until the rest fits one filter: 0.2 becomes 0.4, then 0.8, and the
  // chain is 0.5, 0.5, 0.8.
  while (tempo < kAtempoMin && stages.size() < kMaxTempoStages) {
    stages.push_back(kAtempoMin);
    tempo /= kAtempoMin;
  }
  const double fastest = atempoMax();
  while (tempo > fastest && stages.size() < kMaxTempoStages) {
    stages.push_back(fastest);
    tempo /= fastest;
  }
  // The remaining factor needs a place of its own, so 16 stages already taken means the tempo is
  // out of reach.
  if (stages.size() >= kMaxTempoStages) return {};
  stages.push_back(tempo);
  return stages;
}

}  // namespace

AVFilterAudioProcessor* AVFilterAudioProcessor::create() {
  if (!avrt::load("avfilter", true)) return nullptr;
  return new AVFilterAudioProcessor();
}

// Neither property touches the running graph here: the flag raised at the end makes the next push
// rebuild it. A refused thread text leaves everything as it was, and a new graph text also forgets
// the pad formats, which must be learned again from incoming frames.
void AVFilterAudioProcessor::onPropertyChanged(const std::string& key, const std::string& value) {
  if (key == "avfilter.threads") {
    if (!filter_.setThreadsText(value)) return;
    graph_.changed = true;
  } else if (key == "avfilter") {
    graph_.set(value);
    slots_.clear();
  } else {
    return;
  }
  initializeRequired(true);
}

// Creates the filters that carry tempo, volume and output format, and lists them in post in the
// order the sound passes them: atempo stages, then volume or pan, then aresample. They are left
// unlinked; setupGraph joins them. Every pad's format must be known, since the first pad's is read
// here.
bool AVFilterAudioProcessor::addOwnFilters(std::vector<avrt::AVFilterContext*>& post) {
  const AudioFormat& first = slots_[static_cast<size_t>(*graph_.pads.begin())].format;
  const float master = volume(-1);
  if (!zel::nearlyEqual(master, 1.0f) || mute()) {
    const std::string args = "volume=" + fixed6((mute() ? 0.0 : 1.0) * master);
    if (AV_CHECK(avrt::avfilter_graph_create_filter(&vol_, avrt::avfilter_get_by_name("volume"), "vol", args.data(),
                                                    nullptr, filter_.graph())) < 0)
      return false;
  } else {
    // Pan is considered only when the master volume is about 1 and mute is off, so a graph gets a
    // volume filter or a pan filter, not both.
    const float* volumes = this->volumes();
    bool perChannel = false;
    for (int i = 0; i < first.channels() && i < 64; ++i) perChannel = perChannel || volumes[i] != 1.0f;
    if (perChannel) {
      // Each channel is mapped to itself with its own gain: volumes 0.5 and 1 append
      // "|c0=0.500000*c0|c1=1.000000*c1" to the layout.
      std::string args = describeChannelLayout(first.channelMap().mask());
      for (int i = 0; i < first.channels() && i < 64; ++i)
        args += "|c" + std::to_string(i) + "=" + fixed6(volumes[i]) + "*c" + std::to_string(i);
      if (AV_CHECK(avrt::avfilter_graph_create_filter(&pan_, avrt::avfilter_get_by_name("pan"), "pan", args.data(),
                                                      nullptr, filter_.graph())) < 0)
        return false;
    }
  }
  if (!zel::nearlyEqual(tempo(), 1.0f)) {
    const std::vector<double> stages = tempoStages(tempo());
    if (stages.empty()) {
      std::clog << LogLevel::Warning << "avfilter: tempo " << tempo() << " refused: not a positive number atempo can reach"
                << std::endl;
      return false;
    }
    for (size_t i = 0; i < stages.size(); ++i) {
      const std::string args = "tempo=" + fixed6(stages[i]);
      // Stages are named "tempo", "tempo1", "tempo2" and so on, which keeps the instance names in
      // the graph distinct.
      const std::string name = i == 0 ? "tempo" : "tempo" + std::to_string(i);
      avrt::AVFilterContext* stage = nullptr;
      if (AV_CHECK(avrt::avfilter_graph_create_filter(&stage, avrt::avfilter_get_by_name("atempo"), name.c_str(),
                                                      args.data(), nullptr, filter_.graph())) < 0)
        return false;
      atempo_.push_back(stage);
    }
  }
  post.insert(post.end(), atempo_.begin(), atempo_.end());
  if (vol_) post.push_back(vol_);
  if (pan_) post.push_back(pan_);
  const AudioFormat& out = outFormat();
  // With no filters, no graph text and equal formats the resampler is left out. Any filter brings
  // it in even for equal formats, because format negotiation may leave the sound in another one.
  if (out.isValid() && (!post.empty() || !graph_.text.empty() || out.sampleRate() != first.sampleRate() ||
                        out.sampleFormat() != first.sampleFormat() || !(out.channelMap() == first.channelMap()))) {
    const char* fmtName = avrt::av_get_sample_fmt_name(toAVSampleFormat(out.sampleFormat()));
    char swr_opt[128];
    // Masks in hex: the "ochl" parser of every release reads them, a plain decimal it may take for a count.
    std::snprintf(swr_opt, sizeof(swr_opt), "sample_rate=%d:osf=%s:%s=0x%llx", out.sampleRate(),
                  fmtName ? fmtName : "none", avrt::avutilVersion() >= kChannelLayoutKeyVersion ? "ochl" : "ocl",
                  static_cast<unsigned long long>(out.channelMap().mask()));
    avrt::AVFilterContext* af_swr = nullptr;
    if (AV_CHECK(avrt::avfilter_graph_create_filter(&af_swr, avrt::avfilter_get_by_name("aresample"), "swr", swr_opt,
                                                    nullptr, filter_.graph())) < 0)
      return false;
    post.push_back(af_swr);
  }
  return true;
}

bool AVFilterAudioProcessor::setupGraph() {
  std::vector<AudioInput> inputs;
  for (int pad : graph_.pads) inputs.push_back({pad, slots_[static_cast<size_t>(pad)].format});
  // These pointers belong to the graph about to be replaced, so they are dropped before the new
  // one is made.
  atempo_.clear();
  vol_ = pan_ = nullptr;
  if (!filter_.setupAudio(inputs)) return false;
  std::vector<avrt::AVFilterContext*> post;
  if (!addOwnFilters(post)) return false;
  for (size_t i = 1; i < post.size(); ++i)
    if (AV_CHECK(avrt::avfilter_link(post[i - 1], 0, post[i], 0)) < 0) return false;
  if (!post.empty() && AV_CHECK(avrt::avfilter_link(post.back(), 0, filter_.sink(), 0)) < 0) return false;
  if (!filter_.configure(graph_.text, post.empty() ? nullptr : post.front())) return false;
  graph_.changed = false;
  return true;
}

// Changes a setting in place when its filter exists and the value is not about 1, else rebuilds.
// Volume 1 to 0.5 rebuilds to add the filter, 0.5 to 0.7 is a command, and 0.7 to 1 rebuilds
// without it.
bool AVFilterAudioProcessor::update(avrt::AVFilterContext* filter, const char* command, float value) {
  if (!zel::nearlyEqual(value, 1.0f) && filter) {
    const int r = avrt::avfilter_process_command(filter, command, fixed6(value).data(), nullptr, 0, 0);
    if (r < 0) {
      avrt::logError("avrt::avfilter_process_command(fc, cmd, std::to_string(value).data(), nullptr, 0, 0)", __FILE__,
                     __LINE__, r);
      return false;
    }
    return true;
  }
  // The filter comes or goes with the setting.
  return allPadsKnown(graph_.pads, slots_) && setupGraph();
}

bool AVFilterAudioProcessor::updateTempo() {
  // A command can only retune a single stage. Going from 0.8 to 0.4 needs two, so the null filter
  // below forces a rebuild.
  if (atempo_.size() == 1 && tempoStages(tempo()).size() == 1) return update(atempo_.front(), "tempo", tempo());
  return update(nullptr, "tempo", tempo());
}

bool AVFilterAudioProcessor::send(int pad, const AudioFrame& frame) {
  return filter_.sendFrame(
      pad, [&](avrt::AVFrame* f) { return fillAVFrame(f, frame, avrt::AVRational{1, frame.format().sampleRate()}); });
}

// Learns the pad's format, holds frames until every pad has one, then builds or updates the graph
// and sends the frame. True can therefore mean that the frame is only held.
bool AVFilterAudioProcessor::push(const AudioFrame& in, int padIndex) {
  if (!in.isValid()) return false;
  const int index = slotForPad(graph_.text, graph_.pads, padIndex);
  if (index < 0) return false;
  if (slots_.size() < static_cast<size_t>(index) + 1) slots_.resize(static_cast<size_t>(index) + 1);
  Slot& slot = slots_[static_cast<size_t>(index)];
  // A format differing from the one the graph was built for calls for a rebuild; a pad's first
  // frame does not count as a change.
  const bool changed = slot.known && !(slot.format == in.format());
  if (graph_.changed || changed) initializeRequired(true);
  slot.format = in.format();
  slot.known = true;
  if (!allPadsKnown(graph_.pads, slots_)) {
    slot.pending = in;
    return true;
  }
  // The flag is tested first so that it is cleared even when the graph is not configured; a failed
  // setup raises it again for the next frame.
  if (initializeRequired(false) || !filter_.configured()) {
    if (!setupGraph()) {
      initializeRequired(true);
      return false;
    }
    if (!sendHeldFrames(slots_, graph_.pads, index, [this](int pad, const AudioFrame& f) { return send(pad, f); }))
      return false;
    // A new graph has the current settings built in.
    updateTempoRequired(false);
    updateVolumeRequired(false);
    updateMuteRequired(false);
  }
  // A change the graph cannot take leaves it to a rebuild at the next frame; a rebuild that failed half-way
  // takes no frame.
  bool updated = true;
  // The update stands left of "&& updated" here and below, so an earlier failure does not skip it.
  if (updateTempoRequired(false)) updated = updateTempo() && updated;
  // Both flags are read before either is acted on, so each is cleared and a combined change is
  // sent as one value.
  const bool volumeChange = updateVolumeRequired(false);
  const bool muteChange = updateMuteRequired(false);
  if (volumeChange && !muteChange && !mute()) updated = update(vol_, "volume", volume(-1)) && updated;
  // A volume change while muted sends 0 again, keeping the sound silent; unmuting at volume 0.5
  // sends 0.5.
  if (muteChange || (volumeChange && mute()))
    updated = update(vol_, "volume", (mute() ? 0.0f : 1.0f) * volume(-1)) && updated;
  if (!updated) initializeRequired(true);
  if (!filter_.configured() || !send(index, in)) return false;
  slots_[static_cast<size_t>(index)].pending.reset();
  // At a changed tempo pull stamps its frames from this frame's time onward; -1 leaves the graph's
  // own timestamps in place.
  runningTimestamp_ = tempo() != 1.0f ? in.timestamp() : -1.0;
  return true;
}

bool AVFilterAudioProcessor::pull(AudioFrame& out) {
  if (!filter_.pullFrame([&](avrt::AVFrame* f, avrt::AVRational timeBase) { return toAudioFrame(out, f, timeBase); }))
    return false;
  if (runningTimestamp_ >= 0) {
    out.setTimestamp(runningTimestamp_);
    // Output time is scaled back to source time: at tempo 2, a 0.02 s output frame advances the
    // clock by 0.04 s.
    runningTimestamp_ += tempo() * out.duration();
  }
  return true;
}

// The load of libavfilter waits until the factory runs, and its caller gets null when the library
// cannot be loaded.
void registerAVFilterAudio() {
  zel::abi::FrameProcessor<AudioFrame>::registerOnce(
      "AVFilter", []() -> zel::abi::FrameProcessor<AudioFrame>* { return AVFilterAudioProcessor::create(); });
}

}  // namespace ffmpeg
