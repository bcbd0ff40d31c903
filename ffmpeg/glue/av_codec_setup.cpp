#include "ffmpeg/glue/av_codec_setup.h"

#include <bit>
#include <cstring>
#include <iostream>
#include <string>

#include "ffmpeg/glue/av_abi.h"
#include "ffmpeg/glue/av_audio_frame.h"
#include "ffmpeg/glue/av_codec_parameters.h"
#include "ffmpeg/glue/av_glue.h"
#include "ffmpeg/glue/av_log.h"
#include "ffmpeg/glue/avrt.h"
#include "zel/log.h"

namespace ffmpeg {
namespace {

namespace ev = abi::ev;
using zel::abi::LogLevel;

constexpr avrt::AVRational kMicroseconds{1, 1000000};

const avrt::AVCodec* byName(const char* name, int mode) {
  return mode == kFindEncoder ? avrt::avcodec_find_encoder_by_name(name) : avrt::avcodec_find_decoder_by_name(name);
}

bool listed(const avrt::AVCodec* codec, int mode) {
  if (mode == kFindDecoder) return avrt::av_codec_is_decoder(codec) != 0;
  if (mode == kFindEncoder) return avrt::av_codec_is_encoder(codec) != 0;
  return true;
}

void setPacketTimeBase(avrt::AVCodecContext* avctx) {
  AV_CHECK(avrt::av_opt_set_q(avctx, "pkt_timebase", kMicroseconds, 0));
}

}  // namespace

const avrt::AVCodec* findCodec(const char* name, const char* codecName, const char* suffix, int mode) {
  if (name && *name) return byName(name, mode);
  if (!codecName || !*codecName) return nullptr;
  const avrt::AVCodec* result = byName(codecName, mode);
  if (!result) {
    if (const avrt::AVCodecDescriptor* d = avrt::avcodec_descriptor_get_by_name(codecName)) {
      const int id = AVGET(d, id);
      result = mode == kFindEncoder ? avrt::avcodec_find_encoder(id) : avrt::avcodec_find_decoder(id);
    }
  }
  if (!suffix || !result) return result;
  const int id = AVGET(result, id);
  const std::string wanted = std::string("_") + suffix;
  std::string text = mode == kFindEncoder ? "Encoder list:" : "Decoder list:";
  void* it = nullptr;
  while (const avrt::AVCodec* c = avrt::av_codec_iterate(&it)) {
    if (AVGET(c, id) != id || !listed(c, mode)) continue;
    const char* cname = AVGET(c, name);
    text += "\n";
    text += cname ? cname : "?";
    if (const char* longName = AVGET(c, long_name)) text += std::string(" - ") + longName;
    if (const avrt::AVClass* cls = static_cast<const avrt::AVClass*>(AVGET(c, priv_class))) {
      if (const char* className = AVGET(cls, class_name)) text += std::string(" '") + className + "'";
    }
    if (*suffix && cname && std::strstr(cname, wanted.c_str())) result = c;
  }
  const char* selected = AVGET(result, name);
  text += "\nSelected: ";
  text += selected ? selected : "?";
  std::clog << LogLevel::Debug << text << std::endl;
  return result;
}

void setupAudioContext(avrt::AVCodecContext* avctx, const AudioCodecParameters& p) {
  AudioFormat format;
  format.setChannelMap(p.channelMap);
  format.setSampleFormat(p.sampleFormat);  // a one-channel map drops the planar bit
  toCodecContext(avctx, p);
  uint64_t mask = p.channelMap.mask();
  int count = mask ? std::popcount(mask) : p.channels;
  if (avrt::AVChannelLayout* layout = audio_channel_layout(avctx)) {
    if (mask)
      toAVChannelLayout(mask, layout);
    else if (count > 0)
      avrt::av_channel_layout_default(layout, count);
  } else {
    if (uint64_t* m = audio_channel_mask(avctx)) *m = mask;
    if (int* c = audio_channels(avctx)) *c = count;
  }
  if (avrt::version() == 4) AV_CHECK(avrt::av_opt_set_int(avctx, "refcounted_frames", 1, 0));
  AVGET(avctx, sample_fmt) = toAVSampleFormat(format.sampleFormat());
  setPacketTimeBase(avctx);
}

void setupVideoContext(avrt::AVCodecContext* avctx, const VideoCodecParameters& p) { toCodecContext(avctx, p); }

void setupSubtitleContext(avrt::AVCodecContext* avctx, const SubtitleCodecParameters& p) {
  AVGET(avctx, codec_type) = ev::AVMEDIA_TYPE_SUBTITLE.value();
  if (p.extra && p.extra->size() > 0)
    setExtradata(&AVGET(avctx, extradata), &AVGET(avctx, extradata_size), p.extra->constData(),
                 static_cast<int>(p.extra->size()));
  AVGET(avctx, width) = p.width;
  AVGET(avctx, height) = p.height;
  setPacketTimeBase(avctx);
}

int nearestSampleRate(int requested, const int* rates) {
  if (!rates || rates[0] == 0) return 0;
  int smallestMultiple = 0;
  int largest = 0;
  for (const int* r = rates; *r != 0; ++r) {
    if (*r == requested) return *r;
    if (requested > 0 && *r % requested == 0 && (smallestMultiple == 0 || *r < smallestMultiple))
      smallestMultiple = *r;
    if (*r > largest) largest = *r;
  }
  if (smallestMultiple > 0) return smallestMultiple;
  return largest > 0 ? largest : 0;
}

}  // namespace ffmpeg
