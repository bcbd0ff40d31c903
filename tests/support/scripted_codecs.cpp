/*
 * Builds the small timestamped video, audio and subtitle frames that the scripted decoders emit.
 */
#include "support/scripted_codecs.h"

namespace zel::test {

abi::VideoFrame makeVideoFrame(double t, double duration, int width, int height, abi::PixelFormat format) {
  abi::VideoFrame frame(width, height, format);
  frame.setBuffers(nullptr);
  frame.setTimestamp(t).setDuration(duration);
  return frame;
}

abi::AudioFrame makeAudioFrame(double t, double duration) {
  const abi::AudioFormat format(abi::AudioFormat::F32, abi::AudioFormat::Stereo, 48000);
  // Adding 0.5 rounds to the nearest sample: 0.02 s gives 960 even if the product lands just below
  // it.
  abi::AudioFrame frame(format, static_cast<int>(duration * 48000 + 0.5));
  frame.setTimestamp(t);
  return frame;
}

abi::SubtitleFrame makeSubtitleFrame(double t, double duration) {
  abi::SubtitleFrame frame(abi::SubtitleFrame::Text);
  frame.setTimestamp(t).setDuration(duration).add("line");
  return frame;
}

}  // namespace zel::test
