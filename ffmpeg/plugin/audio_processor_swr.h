// AudioProcessorSWR: the FrameProcessor<AudioFrame> "SWResample", a plain format conversion (sample
// format, channel layout, sample rate) through libswresample. Tempo, volume and mute are not applied.
//
// Threads: one caller at a time (the registry's create/get hand each processor to one user); no locks.
// Ownership: the processor owns its SwrContext and its work block; frames from pull share that block, and
// the next push moves to a new block while an earlier output frame still holds it.
#pragma once

#include <memory>
#include <vector>

#include "core/mem_buffer.h"
#include "zel/audio_frame.h"

namespace avrt {
struct SwrContext;
}

namespace ffmpeg {

class AudioProcessorSWR final : public zel::abi::AudioProcessor {
 public:
  // Null when libswresample cannot be loaded.
  static AudioProcessorSWR* create();
  ~AudioProcessorSWR() override;

 protected:
  bool push(const zel::abi::AudioFrame& in, int padIndex) override;
  bool pull(zel::abi::AudioFrame& out) override;

 private:
  explicit AudioProcessorSWR(avrt::SwrContext* ctx) : ctx_(ctx) {}
  bool setUp(const zel::abi::AudioFormat& in);
  bool workIsShared() const;

  avrt::SwrContext* ctx_ = nullptr;
  zel::abi::AudioFormat inFormat_;
  bool ready_ = false;  // a converted frame waits for pull
  double timestamp_ = 0;
  int outSamples_ = 0;
  int lineSize_ = 0;
  zel::AlignedBytes work_;
  // The plane views of the frames handed out from the current work block.
  std::vector<std::weak_ptr<zel::abi::Buffer>> handedOut_;
};

// Registers "SWResample" as a FrameProcessor<AudioFrame>.
void registerSWResample();

}  // namespace ffmpeg
