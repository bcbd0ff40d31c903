// Scripted decoders and encoders for tests: each decode call runs the next step of a script (frames to
// produce, the value to return: 0 consumed, > 0 bytes left over, < 0 an error, INT_MAX at the end), and
// an End packet past the script answers INT_MAX. Encoders turn every frame into a chosen number of
// packets. They record what they were asked (packets, opens, closes, codec flushes) and make the
// protected members of their bases reachable, so tests can drive the base classes directly.
//
// Threads: like the decoders they stand in for (one decode thread); frameDecoded of the video decoder may
// be called from other threads, as a codec would.
#pragma once

#include <climits>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "zel/audio_decoder.h"
#include "zel/encoder.h"
#include "zel/subtitle_decoder.h"
#include "zel/video_decoder.h"

namespace zel::test {

struct DecodeStep {
  int result = 0;
  std::vector<double> times;  // timestamps of the frames this call produces
};

// The script shared by the decoder kinds; make builds one frame of a timestamp, emit hands it on.
class DecodeScript {
 public:
  std::deque<DecodeStep> steps;
  std::vector<abi::Packet> packets;
  int opens = 0;
  int closes = 0;
  int codecFlushes = 0;

  template <typename Emit>
  int run(const abi::Packet& packet, Emit&& emit) {
    packets.push_back(packet);
    if (steps.empty()) return packet.isEnd() ? INT_MAX : 0;
    DecodeStep step = std::move(steps.front());
    steps.pop_front();
    for (double t : step.times) emit(t);
    return step.result;
  }
};

// A 16 x 16 yuv420p picture (allocated planes) at t lasting duration.
abi::VideoFrame makeVideoFrame(double t, double duration = 0.04, int width = 16, int height = 16,
                               abi::PixelFormat format = abi::PixelFormat::yuv420p);
// 48 kHz stereo float samples lasting duration (0.02 s: 960 samples).
abi::AudioFrame makeAudioFrame(double t, double duration = 0.02);
// A text subtitle "line" at t lasting duration.
abi::SubtitleFrame makeSubtitleFrame(double t, double duration);

// What the scripted decoders share: the name, the script and the answers of open and flushCodec.
template <typename Base>
class Scripted : public Base {
 public:
  explicit Scripted(std::string name) : name_(std::move(name)) {}

  const char* name() const override { return name_.c_str(); }
  bool open() override {
    ++script.opens;
    if (!openResult) return false;
    this->onOpen();
    return true;
  }
  bool close() override {
    ++script.closes;
    this->onClose();
    return true;
  }
  bool flushCodec() override {
    ++script.codecFlushes;
    this->onFlush();
    return flushResult;
  }

  DecodeScript script;
  bool openResult = true;
  bool flushResult = true;

 private:
  std::string name_;
};

class ScriptedVideoDecoder : public Scripted<abi::VideoDecoder> {
 public:
  explicit ScriptedVideoDecoder(std::string name = "scripted", int sortDepth = 0)
      : Scripted(std::move(name)), sortDepth_(sortDepth) {}

  int decode(const abi::Packet& packet) override {
    return script.run(packet, [this](double t) { frameDecoded(makeVideoFrame(t, frameDuration)); });
  }

  using abi::VideoDecoder::decoderReady;
  using abi::VideoDecoder::dropOption;
  using abi::VideoDecoder::frameDecoded;
  using abi::VideoDecoder::hasNALU;
  using abi::VideoDecoder::onClose;
  using abi::VideoDecoder::onFlush;
  using abi::VideoDecoder::onOpen;
  using abi::VideoDecoder::options;
  using abi::VideoDecoder::preprocess;
  using abi::VideoDecoder::processed;
  using abi::VideoDecoder::set;

  double frameDuration = 0.04;
  // Called by onParametersChange with the new extra data.
  std::function<void(const std::shared_ptr<abi::Buffer>&)> parametersChange;

 protected:
  int sortFrames() override { return sortDepth_; }
  void onParametersChange(const std::shared_ptr<abi::Buffer>& extra) override {
    if (parametersChange) parametersChange(extra);
  }

 private:
  int sortDepth_;
};

class ScriptedAudioDecoder : public Scripted<abi::AudioDecoder> {
 public:
  explicit ScriptedAudioDecoder(std::string name = "scripted") : Scripted(std::move(name)) {}

  int decode(const abi::Packet& packet) override {
    return script.run(packet, [this](double t) { frameDecoded(makeAudioFrame(t, frameDuration)); });
  }

  using abi::AudioDecoder::frameDecoded;
  using abi::AudioDecoder::onFlush;
  using abi::AudioDecoder::onOpen;

  double frameDuration = 0.02;
};

class ScriptedSubtitleDecoder : public Scripted<abi::SubtitleDecoder> {
 public:
  explicit ScriptedSubtitleDecoder(std::string name = "scripted") : Scripted(std::move(name)) {}

  int decode(const abi::Packet& packet) override {
    return script.run(packet, [this](double t) { frameDecoded(makeSubtitleFrame(t, frameDuration)); });
  }

  using abi::SubtitleDecoder::frameDecoded;
  using abi::SubtitleDecoder::onOpen;

  double frameDuration = 1.0;
};

// Each encode call outputs packetsPerFrame packets carrying the frame's timestamp as pts.
template <typename Frame, typename Parameters>
class ScriptedEncoder : public abi::Encoder<Frame, Parameters> {
  using Base = abi::Encoder<Frame, Parameters>;

 public:
  ScriptedEncoder(std::string name, std::set<std::string> codecs)
      : name_(std::move(name)), codecs_(std::move(codecs)) {}

  const char* name() const override { return name_.c_str(); }
  void codecs(std::set<std::string>& names) const override { names.insert(codecs_.begin(), codecs_.end()); }
  bool open() override {
    Base::onOpen();
    Base::onReady(name_.c_str());
    return true;
  }
  bool close() override {
    Base::onClose();
    return true;
  }
  bool encode(const Frame& frame) override {
    for (int i = 0; i < packetsPerFrame; ++i) {
      abi::Packet p;
      p.pts = frame.timestamp();
      Base::onOutput(p);
    }
    return true;
  }

  using Base::onOutput;
  using Base::onReady;

  int packetsPerFrame = 1;

 private:
  std::string name_;
  std::set<std::string> codecs_;
};

using ScriptedVideoEncoder = ScriptedEncoder<abi::VideoFrame, abi::VideoCodecParameters>;
using ScriptedAudioEncoder = ScriptedEncoder<abi::AudioFrame, abi::AudioCodecParameters>;

}  // namespace zel::test
