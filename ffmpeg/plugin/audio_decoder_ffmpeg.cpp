#include "ffmpeg/plugin/audio_decoder_ffmpeg.h"

#include <cerrno>
#include <climits>
#include <iostream>
#include <sstream>

#include "core/format_string.h"
#include "core/parse_number.h"
#include "ffmpeg/glue/av_abi.h"
#include "ffmpeg/glue/av_audio_frame.h"
#include "ffmpeg/glue/av_codec_setup.h"
#include "ffmpeg/glue/avrt.h"
#include "zel/log.h"

namespace ffmpeg {
namespace {

using zel::abi::LogLevel;

int errorLimit(const std::string& text) {
  int32_t v = -1;
  if (!text.empty() && !zel::parseInt32(text, &v)) {
    std::clog << LogLevel::Warning << "property error: \"" << text << "\" is not an integer" << std::endl;
    v = -1;
  }
  return v < 0 ? INT_MAX : v;
}

}  // namespace

AudioDecoderFFmpeg::AudioDecoderFFmpeg() = default;

AudioDecoderFFmpeg::~AudioDecoderFFmpeg() { avrt::avcodec_free_context(&avctx_); }

void AudioDecoderFFmpeg::registerAll() {
  AudioDecoder::registerOnce("FFmpeg", []() -> AudioDecoder* { return new AudioDecoderFFmpeg(); });
  AudioDecoder::registerOnce("AudioToolbox", []() -> AudioDecoder* {
    auto* decoder = new AudioDecoderFFmpeg();
    decoder->set("hwaccel", "at");
    return decoder;
  });
}

void AudioDecoderFFmpeg::onPropertyChanged(const std::string& key, const std::string& value) {
  coder_.offerOption(key, value);
}

bool AudioDecoderFFmpeg::open() {
  if (avctx_) {
    if (isOpen()) close();
    coder_.setLive(false);
    avrt::avcodec_free_context(&avctx_);
  }
  const AudioCodecParameters& p = parameters();
  std::string forced = get("codec." + p.codec);
  if (forced.empty()) forced = get("codec");
  const std::string pattern = get("hwaccel");
  const avrt::AVCodec* codec = findCodec(forced.empty() ? nullptr : forced.c_str(), p.codec.c_str(),
                                         pattern.empty() ? nullptr : pattern.c_str(), kFindDecoder);
  if (!codec) {
    std::clog << LogLevel::Warning
              << zel::formatString("audio decoder not found for codec: %s/force: %s", p.codec.c_str(), forced.c_str())
              << std::endl;
    return false;
  }
  const char* codecName = AVGET(codec, name);
  std::clog << LogLevel::Info << "opening ffmpeg audio decoder: " << (codecName ? codecName : "?") << std::endl;
  avctx_ = avrt::avcodec_alloc_context3(codec);
  if (!avctx_) return false;
  setupAudioContext(avctx_, p);
  uint64_t mask = 0;
  int count = 0;
  readChannels(audio_channel_mask(avctx_), audio_channels(avctx_), audio_channel_layout(avctx_), mask, count);
  if (!coder_.open(avctx_, codec)) return false;
  coder_.setLive(true);
  AudioFormat format;
  readChannels(audio_channel_mask(avctx_), audio_channels(avctx_), audio_channel_layout(avctx_), mask, count);
  toAudioFormat(format, AVGET(avctx_, sample_fmt), mask, AVGET(avctx_, sample_rate));
  const char* idName = avrt::avcodec_get_name(AVGET(avctx_, codec_id));
  std::ostringstream line;
  line << (idName ? idName : "?") << " " << format;
  std::clog << LogLevel::Info << line.str() << std::endl;
  error_count_ = 0;
  max_errors_ = errorLimit(get_or("error", "-1"));
  onOpen();
  return true;
}

bool AudioDecoderFFmpeg::close() {
  if (isOpen() && avctx_) {
    coder_.setLive(false);
    for (const auto& [key, value] : coder_.takePending()) coder_.offerOption(key, value);
    coder_.close(&avctx_);
    onClose();
  }
  return true;
}

bool AudioDecoderFFmpeg::flushCodec() {
  if (!isOpen() || !avctx_) return false;
  coder_.flush(avctx_);
  onFlush();
  return true;
}

int AudioDecoderFFmpeg::decode(const Packet& packet) {
  if (!isOpen() || !avctx_) {
    std::clog << LogLevel::Warning << "ffmpeg audio decoder: decode without an open codec" << std::endl;
    return -EINVAL;
  }
  for (const auto& [key, value] : coder_.takePending()) coder_.setOption(avctx_, key.c_str(), value.c_str());
  const int rc = coder_.decode(avctx_, packet, [this](avrt::AVFrame* frame) -> double {
    AudioFrame out;
    if (!toAudioFrame(out, frame, avrt::AVRational{1, 1000000})) return 0.0;
    const double d = out.duration();
    frameDecoded(std::move(out));
    return d;
  });
  if (rc >= 0 || rc == -ENOSYS) return rc;
  const int before = error_count_;
  if (error_count_ < INT_MAX) ++error_count_;
  return before < max_errors_ ? 0 : rc;
}

}  // namespace ffmpeg
