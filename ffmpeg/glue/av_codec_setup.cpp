/*
 * Picks FFmpeg codecs, bends codec records to what an encoder takes, and fills contexts that are
 * not open yet. The two fitToEncoder overloads change only the record, so they must run before the
 * set-up function that copies that record into a context. Given no codec, they look one up with
 * findCodec, the same search other callers use. The set-up functions lean on toCodecContext and
 * writeChannels and add what those leave to the caller. Nothing is kept between calls; the shared
 * data are FFmpeg's static codec tables.
 */
#include "ffmpeg/glue/av_codec_setup.h"

#include <bit>
#include <climits>
#include <vector>
#include <cstring>
#include <iostream>
#include <string>

#include "ffmpeg/glue/av_abi.h"
#include "ffmpeg/glue/av_audio_frame.h"
#include "ffmpeg/glue/av_codec_parameters.h"
#include "ffmpeg/glue/av_glue.h"
#include "ffmpeg/glue/av_log.h"
#include "ffmpeg/glue/av_pixel_format.h"
#include "ffmpeg/glue/avrt.h"
#include "zel/log.h"

namespace ffmpeg {
namespace {

namespace ev = abi::ev;
using zel::abi::LogLevel;

constexpr avrt::AVRational kMicroseconds{1, 1000000};

// Modes other than kFindEncoder search the decoders, so kFindAny finds a decoder here too.
const avrt::AVCodec* byName(const char* name, int mode) {
  return mode == kFindEncoder ? avrt::avcodec_find_encoder_by_name(name) : avrt::avcodec_find_decoder_by_name(name);
}

bool listed(const avrt::AVCodec* codec, int mode) {
  if (mode == kFindDecoder) return avrt::av_codec_is_decoder(codec) != 0;
  if (mode == kFindEncoder) return avrt::av_codec_is_encoder(codec) != 0;
  return true;
}

// AVCodecConfig values: FFmpeg's API numbers, which the built-in replacement for older releases takes too.
constexpr int kConfigPixFormat = 0;
constexpr int kConfigSampleRate = 2;
constexpr int kConfigSampleFormat = 3;
constexpr int kConfigChannelLayout = 4;
constexpr uint64_t kPixFmtFlagHwaccel = 1u << 3;  // AV_PIX_FMT_FLAG_HWACCEL

// A configuration list of the encoder (null and 0 when it has none).
template <typename T>
const T* supportedList(const avrt::AVCodec* codec, int config, int* count) {
  const void* list = nullptr;
  *count = 0;
  // FFmpeg reports success with a null list when it knows of no restriction. Forcing the count to
  // 0 makes that look the same as a failed query, and the callers take both as "leave the record
  // alone".
  if (avrt::avcodec_get_supported_config(nullptr, codec, config, 0, &list, count) < 0 || !list) *count = 0;
  return *count > 0 ? static_cast<const T*>(list) : nullptr;
}

// Pictures in these formats live in device memory, so fitToEncoder passes them over while a
// software format is listed. A format without a descriptor counts as software.
bool isHardwareFormat(int format) {
  const avrt::AVPixFmtDescriptor* d = avrt::av_pix_fmt_desc_get(format);
  return d && (static_cast<uint64_t>(AVGET(d, flags)) & kPixFmtFlagHwaccel) != 0;
}

constexpr int kCapExperimental = 1 << 9;    // AV_CODEC_CAP_EXPERIMENTAL
constexpr int kCapAvoidProbing = 1 << 17;   // AV_CODEC_CAP_AVOID_PROBING
constexpr int kCapHardware = 1 << 18;       // AV_CODEC_CAP_HARDWARE
constexpr int kCapHybrid = 1 << 19;         // AV_CODEC_CAP_HYBRID

// The decoder FFmpeg itself picks for the codec (by its identifier), passing over those that need a
// hardware device when there is none; then the first other decoder of the identifier that decodes in
// software, stable ones first. A codec text that names no codec identifier is taken as a decoder name.
const avrt::AVCodec* defaultDecoder(const char* codecName, bool hardwareDevice) {
  const avrt::AVCodecDescriptor* d = avrt::avcodec_descriptor_get_by_name(codecName);
  if (!d) return avrt::avcodec_find_decoder_by_name(codecName);
  const int id = AVGET(d, id);
  const avrt::AVCodec* first = avrt::avcodec_find_decoder(id);
  // Also the exit for an identifier without decoders, where first is null.
  if (!first || hardwareDevice || !decodesOnlyWithHardware(first)) return first;
  const avrt::AVCodec* experimental = nullptr;
  void* it = nullptr;
  // The first stable software decoder ends the walk; an experimental one is only remembered. With
  // experimental A listed before stable B the result is B, and with A alone it is A.
  while (const avrt::AVCodec* c = avrt::av_codec_iterate(&it)) {
    if (AVGET(c, id) != id || !avrt::av_codec_is_decoder(c) || decodesOnlyWithHardware(c)) continue;
    if (!(AVGET(c, capabilities) & kCapExperimental)) return c;
    if (!experimental) experimental = c;
  }
  if (!experimental) {
    const char* name = AVGET(first, name);
    std::clog << LogLevel::Info << "no software decoder for " << codecName << ", " << (name ? name : "?")
              << " needs a hardware device" << std::endl;
  }
  return experimental;
}

void setPacketTimeBase(avrt::AVCodecContext* avctx) {
  // Set by option name, so no member layout of the loaded release is needed. Packet times given to
  // this context are then microseconds: 1.5 s is 1500000.
  AV_CHECK(avrt::av_opt_set_q(avctx, "pkt_timebase", kMicroseconds, 0));
}

}  // namespace

bool decodesOnlyWithHardware(const avrt::AVCodec* codec) {
  if (!codec) return false;
  const int caps = AVGET(codec, capabilities);
  // Hybrid decoders may fall back to software, but they count as hardware here, so defaultDecoder
  // passes them over when there is no device.
  if (caps & (kCapHardware | kCapHybrid)) return true;
  // A decoder kept out of probing that offers hardware configurations has no software path (FFmpeg's own
  // AV1 decoder).
  return (caps & kCapAvoidProbing) && avrt::avcodec_get_hw_config(codec, 0) != nullptr;
}

const avrt::AVCodec* findCodec(const char* name, const char* codecName, const char* suffix, int mode,
                               bool hardwareDevice) {
  if (name && *name) return byName(name, mode);
  if (!codecName || !*codecName) return nullptr;
  const avrt::AVCodec* result =
      mode == kFindDecoder ? defaultDecoder(codecName, hardwareDevice) : byName(codecName, mode);
  // A codec's name need not be an encoder's name: "h264" finds no encoder directly, but its
  // descriptor gives the identifier, and from that comes FFmpeg's default H.264 encoder.
  if (!result && mode != kFindDecoder) {
    if (const avrt::AVCodecDescriptor* d = avrt::avcodec_descriptor_get_by_name(codecName)) {
      const int id = AVGET(d, id);
      result = mode == kFindEncoder ? avrt::avcodec_find_encoder(id) : avrt::avcodec_find_decoder(id);
    }
  }
  // A null suffix skips the walk and its log entry. An empty one still lists the codecs but can't
  // change the result.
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
    // The walk goes on after a match, so later matches replace earlier ones. With suffix "cuvid",
    // "h264_cuvid" replaces the default "h264". This choice does not look at hardwareDevice.
    if (*suffix && cname && std::strstr(cname, wanted.c_str())) result = c;
  }
  const char* selected = AVGET(result, name);
  text += "\nSelected: ";
  text += selected ? selected : "?";
  std::clog << LogLevel::Debug << text << std::endl;
  return result;
}

const avrt::AVCodec* preferStableEncoder(const avrt::AVCodec* codec) {
  if (!codec || !(AVGET(codec, capabilities) & kCapExperimental)) return codec;
  const avrt::AVCodec* stable = avrt::avcodec_find_encoder(AVGET(codec, id));
  // The given codec stays when the default encoder is missing or is experimental itself.
  return stable && !(AVGET(stable, capabilities) & kCapExperimental) ? stable : codec;
}

void setupAudioContext(avrt::AVCodecContext* avctx, const AudioCodecParameters& p) {
  // Serves only to settle the sample format against the channel map; sample_fmt below is taken
  // from it, not from p directly.
  AudioFormat format;
  format.setChannelMap(p.channelMap);
  format.setSampleFormat(p.sampleFormat);  // a one-channel map drops the planar bit
  toCodecContext(avctx, p);
  writeChannels(avctx, p);
  // Makes release 4 hand out reference-counted frames, which stay valid after the next decode
  // call. Later releases always do so and dropped the option.
  if (avrt::version() == 4) AV_CHECK(avrt::av_opt_set_int(avctx, "refcounted_frames", 1, 0));
  AVGET(avctx, sample_fmt) = toAVSampleFormat(format.sampleFormat());
  setPacketTimeBase(avctx);
}

void setupVideoContext(avrt::AVCodecContext* avctx, const VideoCodecParameters& p) { toCodecContext(avctx, p); }

// There is no toCodecContext for subtitle records, so the members are written one by one. Without
// extradata the context keeps what it had.
void setupSubtitleContext(avrt::AVCodecContext* avctx, const SubtitleCodecParameters& p) {
  AVGET(avctx, codec_type) = ev::AVMEDIA_TYPE_SUBTITLE.value();
  if (p.extra && p.extra->size() > 0)
    setExtradata(&AVGET(avctx, extradata), &AVGET(avctx, extradata_size), p.extra->constData(),
                 static_cast<int>(p.extra->size()));
  AVGET(avctx, width) = p.width;
  AVGET(avctx, height) = p.height;
  setPacketTimeBase(avctx);
}

void fitToEncoder(AudioCodecParameters& p, const avrt::AVCodec* codec) {
  // Layouts are compared by mask further down, so a record without one first gets the default
  // layout of its channel count, or of 2 channels when the count is not positive.
  if (p.channelMap.mask() == 0) {
    AudioFormat defaults;
    defaults.setChannels(p.channels > 0 ? p.channels : 2);
    p.channelMap = defaults.channelMap();
  }
  if (!codec) codec = findCodec(nullptr, p.codec.c_str(), nullptr, kFindEncoder);
  if (!codec) return;
  AudioFormat req;
  req.setChannelMap(p.channelMap);
  req.setSampleFormat(p.sampleFormat);
  req.setSampleRate(p.sampleRate);
  int n = 0;
  if (const int* formats = supportedList<int>(codec, kConfigSampleFormat, &n)) {
    const int wanted = toAVSampleFormat(req.sampleFormat());
    bool listed = false;
    // A format FFmpeg has no number for (-1) skips the search and counts as unlisted, so the
    // encoder's first format replaces it.
    for (int i = 0; i < n && wanted != -1; ++i) listed = listed || formats[i] == wanted;
    if (!listed) {
      AudioFormat chosen = req;
      setSampleFormat(chosen, formats[0]);
      p.sampleFormat = chosen.sampleFormat();
    }
  }
  if (const int* rates = supportedList<int>(codec, kConfigSampleRate, &n)) {
    // The list comes with a count, while nearestSampleRate stops at a 0, hence the terminated
    // copy.
    std::vector<int> terminated(rates, rates + n);
    terminated.push_back(0);
    const int rate = nearestSampleRate(p.sampleRate, terminated.data());
    if (rate != p.sampleRate) {
      std::clog << LogLevel::Info << sampleRateNotSupported(p.sampleRate, p.codec.c_str(), rate) << std::endl;
      p.sampleRate = rate;
    }
  }
  std::vector<uint64_t> masks;
  // Codecs up to release 6 may still fill the older 0-terminated mask list, so it is tried before
  // the AVChannelLayout list.
  if (avrt::version() <= 6) {
    if (const uint64_t* legacy = AVGET(codec, channel_layouts))
      for (const uint64_t* m = legacy; *m; ++m) masks.push_back(*m);
  }
  if (masks.empty()) {
    if (const auto* layouts =
            supportedList<avrt::AVChannelLayout>(codec, kConfigChannelLayout, &n)) {
      for (int i = 0; i < n && layouts[i].nb_channels > 0; ++i) {
        AudioFormat f;
        // Only the mask of the converted format is used; the sample format and rate are there to
        // complete the call. Layouts that don't convert are left out.
        if (toAudioFormat(f, ev::AV_SAMPLE_FMT_S16.value(), &layouts[i], 48000)) masks.push_back(f.channelMap().mask());
      }
    }
  }
  if (masks.empty()) return;
  for (uint64_t m : masks)
    if (m == p.channelMap.mask()) return;
  // The encoder's first layout is taken, without a search for the closest one. The channel count
  // must change along with the map to keep the record consistent.
  const AudioFormat::ChannelMap chosen(masks.front());
  std::clog << LogLevel::Info
            << channelLayoutNotSupported(AudioFormat::toStandardName(p.channelMap), p.codec.c_str(),
                                         AudioFormat::toStandardName(chosen))
            << std::endl;
  p.channelMap = chosen;
  p.channels = chosen.count();
}

void fitToEncoder(VideoCodecParameters& p, const avrt::AVCodec* codec) {
  if (!codec) codec = findCodec(nullptr, p.codec.c_str(), nullptr, kFindEncoder);
  if (!codec) return;
  // Must come before toAVPixelFormat, which reads the range from colorSpace to choose between the
  // ordinary and the full-range formats.
  if (AVGET(codec, id) == ev::AV_CODEC_ID_MJPEG.value()) p.colorSpace.range = zel::abi::ColorSpace::Range::Full;
  int n = 0;
  const int* formats = supportedList<int>(codec, kConfigPixFormat, &n);
  if (!formats) return;
  const int req = toAVPixelFormat(VideoFormat(p.format), &p.colorSpace);
  for (int i = 0; i < n; ++i)
    if (formats[i] == req) return;
  int chosen = -1;
  int best = INT_MAX;
  for (int i = 0; i < n; ++i) {
    if (isHardwareFormat(formats[i])) continue;
    // Without an FFmpeg format for the record there is no loss to measure, so the first software
    // format wins.
    if (req == -1) {
      chosen = formats[i];
      break;
    }
    // The loss is a set of flags compared as a number, with loss of alpha counted (the 1). Only a
    // smaller value replaces the choice, so ties go to the earlier entry: losses 2, 1, 1 choose
    // the second.
    const int loss = avrt::av_get_pix_fmt_loss(formats[i], req, 1);
    if (loss < best) {
      best = loss;
      chosen = formats[i];
    }
  }
  // Reached when the list holds hardware formats only.
  if (chosen == -1) chosen = formats[0];
  VideoFormat format;
  // A format the library can't express leaves the record's pixel format unchanged.
  if (!toVideoFormat(&format, chosen) || !format.isValid()) return;
  std::clog << LogLevel::Info
            << pixelFormatNotSupported(VideoFormat(p.format).name(), p.codec.c_str(), format.name()) << std::endl;
  p.format = format.format();
}

int nearestSampleRate(int requested, const int* rates) {
  if (!rates || rates[0] == 0) return 0;
  int smallestMultiple = 0;
  int largest = 0;
  for (const int* r = rates; *r != 0; ++r) {
    if (*r == requested) return *r;
    // The test for a positive request also keeps the modulo from dividing by zero. For 22050 in
    // {88200, 48000, 44100} both 88200 and 44100 are multiples, and 44100 wins; for 44100 in
    // {48000, 24000} there is none, and the largest, 48000, is used.
    if (requested > 0 && *r % requested == 0 && (smallestMultiple == 0 || *r < smallestMultiple))
      smallestMultiple = *r;
    if (*r > largest) largest = *r;
  }
  if (smallestMultiple > 0) return smallestMultiple;
  return largest > 0 ? largest : 0;
}

}  // namespace ffmpeg
