/*
 * Decodes audio packets through FFmpeg, which is reached by the run-time loaded wrappers. open()
 * picks a codec from the decoder's properties, sets up a codec context and opens it; decode() then
 * feeds packets to that context and passes each converted frame on through frameDecoded(). The
 * context object ctx_ carries the codec state and error count between the calls.
 */
#include "ffmpeg/plugin/audio_decoder_ffmpeg.h"

#include <cerrno>
#include <climits>
#include <iostream>
#include <sstream>

#include "core/format_string.h"
#include "ffmpeg/glue/av_abi.h"
#include "ffmpeg/glue/av_audio_frame.h"
#include "ffmpeg/glue/av_codec_setup.h"
#include "ffmpeg/glue/avrt.h"
#include "zel/log.h"

namespace ffmpeg {
using zel::abi::LogLevel;

AudioDecoderFFmpeg::AudioDecoderFFmpeg() = default;

// Both names create the same class; "AudioToolbox" only presets the "hwaccel" property to "at",
// which open() reads.
void AudioDecoderFFmpeg::registerAll() {
  AudioDecoder::registerOnce("FFmpeg", []() -> AudioDecoder* { return new AudioDecoderFFmpeg(); });
  AudioDecoder::registerOnce("AudioToolbox", []() -> AudioDecoder* {
    auto* decoder = new AudioDecoderFFmpeg();
    decoder->set("hwaccel", "at");
    return decoder;
  });
}

bool AudioDecoderFFmpeg::open() {
  if (isOpen()) close();
  const AudioCodecParameters& p = parameters();
  // The property for one codec wins over the general one: for aac, "codec.aac" is read before
  // "codec".
  std::string forced = get("codec." + p.codec);
  if (forced.empty()) forced = get("codec");
  const std::string pattern = get("hwaccel");
  const avrt::AVCodec* codec = findCodec(forced.empty() ? nullptr : forced.c_str(), p.codec.c_str(),
                                         pattern.empty() ? nullptr : pattern.c_str(), kFindDecoder, !pattern.empty());
  if (!codec) {
    std::clog << LogLevel::Warning
              << zel::formatString("audio decoder not found for codec: %s/force: %s", p.codec.c_str(), forced.c_str())
              << std::endl;
    return false;
  }
  const char* codecName = AVGET(codec, name);
  std::clog << LogLevel::Info << "opening ffmpeg audio decoder: " << (codecName ? codecName : "?") << std::endl;
  avrt::AVCodecContext* avctx = ctx_.allocate(codec);
  if (!avctx) return false;
  // The stream parameters must be in the context before it is opened, because the codec reads them
  // while it initializes.
  setupAudioContext(avctx, p);
  if (!ctx_.open(codec)) return false;
  AudioFormat format;
  codec_audio_format(&format, avctx);
  const char* idName = avrt::avcodec_get_name(AVGET(avctx, codec_id));
  std::ostringstream line;
  line << (idName ? idName : "?") << " " << format;
  std::clog << LogLevel::Info << line.str() << std::endl;
  ctx_.resetErrors(get_or("error", "-1"));
  // Comes last, so a failed open returns without reaching it.
  onOpen();
  return true;
}

int AudioDecoderFFmpeg::decode(const Packet& packet) {
  if (!isOpen() || !ctx_.prepareDecode("ffmpeg audio decoder")) return -EINVAL;
  // Runs for each frame the packet yields and returns its duration; a frame that cannot be
  // converted is dropped and counts as 0.
  const int rc = ctx_.coder().decode(ctx_.get(), packet, [this](avrt::AVFrame* frame) -> double {
    AudioFrame out;
    if (!toAudioFrame(out, frame, avrt::AVRational{1, 1000000})) return 0.0;
    // Read before the move, which may leave the frame empty.
    const double d = out.duration();
    frameDecoded(std::move(out));
    return d;
  });
  return ctx_.tolerate(rc, true);
}

}  // namespace ffmpeg
