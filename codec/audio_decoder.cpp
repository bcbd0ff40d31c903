// AudioDecoder base: registry and choice by name, the frame list with the drop-until rule and the
// timestamps of frames that arrive without one.
#include "zel/audio_decoder.h"

#include "codec/codec_registry.h"
#include "codec/decoded_frames.h"

namespace zel::abi {

class AudioDecoder::Private {
 public:
  bool open = false;
  double runningEnd = 0;
  AudioCodecParameters parameters;
  zel::DecodedFrames<AudioFrame> frames;
};

bool AudioDecoder::registerOnce(const char* name, Factory&& factory) {
  return zel::codecRegistry<AudioDecoder>().registerOnce(name, std::move(factory));
}

const std::vector<std::string>& AudioDecoder::registered() { return zel::codecRegistry<AudioDecoder>().names(); }

AudioDecoder::Ptr AudioDecoder::create(const char* name, const AudioCodecParameters* parameters) {
  return zel::createDecoder<AudioDecoder>(name, parameters);
}

AudioDecoder::AudioDecoder() : d_(std::make_unique<Private>()) {}
AudioDecoder::~AudioDecoder() = default;

bool AudioDecoder::processOutput(int) { return true; }

void AudioDecoder::set(const AudioCodecParameters& parameters) { d_->parameters = parameters; }
const AudioCodecParameters& AudioDecoder::parameters() const { return d_->parameters; }
bool AudioDecoder::isOpen() const { return d_->open; }
int AudioDecoder::decoded() const { return d_->frames.decoded(); }
void AudioDecoder::dropFramesUntil(double t) { d_->frames.setDropUntil(t); }
double AudioDecoder::dropFramesUntil() const { return d_->frames.dropUntil(); }

int AudioDecoder::take(AudioFrame* out) {
  processOutput(0);
  return d_->frames.take(out);
}

void AudioDecoder::onOpen() {
  d_->open = true;
  d_->runningEnd = 0;
  d_->frames.resetDecoded();
}

void AudioDecoder::onClose() { d_->open = false; }

void AudioDecoder::onFlush() {
  d_->frames.flush();
  d_->runningEnd = 0;
}

void AudioDecoder::frameDecoded(AudioFrame&& frame) {
  if (!d_->frames.admit(frame)) return;
  // Codecs that give no timestamp report 0: such a frame follows the previous one (without moving the
  // running end, so a run of them all start there).
  const double t = frame.timestamp();
  if (t >= d_->runningEnd)
    d_->runningEnd = t + frame.duration();
  else if (t == 0)
    frame.setTimestamp(d_->runningEnd);
  d_->frames.push(std::move(frame));
}

bool AudioDecoder::flush(bool codec) {
  if (codec) return flushCodec();
  onFlush();
  return true;
}

}  // namespace zel::abi
