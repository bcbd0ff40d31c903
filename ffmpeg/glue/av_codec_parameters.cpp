/*
 * Copies stream and codec descriptions between the library's parameter records and FFmpeg's
 * AVCodecParameters and AVCodecContext. Templates handle the members that both structures name
 * alike, and the public functions add those whose names differ, such as the sample or pixel format
 * and the colour matrix. A context is read by way of a temporary AVCodecParameters, so there is
 * just one reading path. For audio, toCodecContext leaves out the channels and the sample format;
 * writeChannels sets the channels as a separate step.
 */
#include "ffmpeg/glue/av_codec_parameters.h"

#include <bit>

#include "core/format_string.h"
#include "core/mem_buffer.h"
#include "ffmpeg/glue/av_abi.h"
#include "ffmpeg/glue/av_audio_frame.h"
#include "ffmpeg/glue/av_glue.h"
#include "ffmpeg/glue/av_log.h"
#include "ffmpeg/glue/av_pixel_format.h"

namespace ffmpeg {
namespace {

namespace ev = abi::ev;
using zel::abi::CodecParameters;

constexpr int kProfileUnknown = -99;  // FF_PROFILE_UNKNOWN, also the end of a descriptor's profile list
// Upper limit for numerator and denominator when a floating-point aspect ratio is turned into a
// fraction.
constexpr int kMaxRational = 1048576;

// Empty when there is no data or the size is not positive. The readers then keep the extra data
// the record already has.
std::shared_ptr<zel::Buffer> copyExtradata(const uint8_t* data, int size) {
  if (!data || size <= 0) return {};
  return std::make_shared<zel::MemBuffer>(size, data);
}

// Reads the members that audio and video share. Values are overwritten without a check, except for
// the extra data.
template <typename In>
void readCommon(CodecParameters& out, const In* in) {
  const char* name = avrt::avcodec_get_name(AVGET(in, codec_id));
  out.codec = name ? name : "";
  out.tag = AVGET(in, codec_tag);
  out.bitRate = AVGET(in, bit_rate);
  out.profile = AVGET(in, profile);
  out.level = AVGET(in, level);
  out.bitsPerCodedSample = AVGET(in, bits_per_coded_sample);
  out.bitsPerRawSample = AVGET(in, bits_per_raw_sample);
  if (auto extra = copyExtradata(AVGET(in, extradata), AVGET(in, extradata_size))) out.extra = extra;
}

// Accepts a codec name as well as the name of one implementation. "h264" is found as a descriptor;
// "libx264" is not, but the encoder of that name leads to the same id. Encoders are tried before
// decoders, and 0 means that nothing matched.
int codecIdOf(const std::string& name) {
  if (name.empty()) return 0;
  if (const avrt::AVCodecDescriptor* d = avrt::avcodec_descriptor_get_by_name(name.c_str())) return AVGET(d, id);
  const avrt::AVCodec* codec = avrt::avcodec_find_encoder_by_name(name.c_str());
  if (!codec) codec = avrt::avcodec_find_decoder_by_name(name.c_str());
  return codec ? static_cast<int>(AVGET(codec, id)) : 0;
}

// A profile that the codec's descriptor does not list is no profile.
int checkedProfile(int codecId, int profile) {
  if (profile < 0) return kProfileUnknown;
  // Without a descriptor or a profile list there is nothing to compare with, so the profile passes
  // unchanged.
  const avrt::AVCodecDescriptor* d = avrt::avcodec_descriptor_get(codecId);
  const avrt::AVProfile* list = d ? static_cast<const avrt::AVProfile*>(AVGET(d, profiles)) : nullptr;
  if (!list) return profile;
  const int release = avrt::version();
  if (release < abi::kFirstRelease || release > abi::kLastRelease) return profile;
  const int stride = abi::layout::AVProfile::kSizeof[release - abi::kFirstRelease];
  // Steps by the record size of the loaded release, not by that of our declaration, and therefore
  // walks a byte pointer.
  for (const char* p = reinterpret_cast<const char*>(list);; p += stride) {
    const int listed = AVGET(reinterpret_cast<const avrt::AVProfile*>(p), profile);
    // The end marker is tested on each step, as the list has no length. With the list 66, 100,
    // -99, profile 100 is returned as it is, while 5 reaches the end and becomes -99.
    if (listed == kProfileUnknown) return kProfileUnknown;
    if (listed == profile) return profile;
  }
}

template <typename Out>
void writeCommon(Out* out, const CodecParameters& in) {
  // An id that is already set is kept, for instance one from a context made for a certain codec.
  // Only an empty one is looked up by name.
  if (AVGET(out, codec_id) == 0) AVGET(out, codec_id) = codecIdOf(in.codec);
  AVGET(out, codec_tag) = in.tag;
  AVGET(out, bit_rate) = in.bitRate;
  AVGET(out, bits_per_coded_sample) = in.bitsPerCodedSample;
  AVGET(out, bits_per_raw_sample) = in.bitsPerRawSample;
  // Any negative level becomes -99, the same number that stands for an unknown profile.
  AVGET(out, level) = in.level < 0 ? kProfileUnknown : in.level;
  // Must follow the codec id, because the profile is checked against the list of the codec that
  // was finally chosen.
  AVGET(out, profile) = checkedProfile(AVGET(out, codec_id), in.profile);
  // Empty extra data leaves the target's own untouched. setExtradata gets the addresses of both
  // members, so pointer and size change together.
  if (in.extra && in.extra->size() > 0)
    setExtradata(&AVGET(out, extradata), &AVGET(out, extradata_size), in.extra->constData(),
                 static_cast<int>(in.extra->size()));
}

}  // namespace

// The source is not const, because readChannels may complete its channel members in place.
void toCodecParameters(AudioCodecParameters& out, avrt::AVCodecParameters* in) {
  readCommon(out, in);
  uint64_t mask = 0;
  int count = 0;
  // The result is not needed: without channels, mask and count keep the 0 they start with, and the
  // record then says 0 channels.
  readChannels(audio_channel_mask(in), audio_channels(in), audio_channel_layout(in), mask, count);
  out.sampleRate = AVGET(in, sample_rate);
  out.channels = count;
  out.blockAlign = AVGET(in, block_align);
  out.frameSize = AVGET(in, frame_size);
  AudioFormat fmt;
  // Going through an AudioFormat applies the one-channel rule: a planar F32P stream with one
  // channel is recorded as F32.
  toAudioFormat(fmt, AVGET(in, format), mask, out.sampleRate);
  out.sampleFormat = fmt.sampleFormat();
  out.channelMap = fmt.channelMap();
}

void toCodecParameters(VideoCodecParameters& out, const avrt::AVCodecParameters* in) {
  readCommon(out, in);
  out.width = AVGET(in, width);
  out.height = AVGET(in, height);
  VideoFormat format;
  toVideoFormat(&format, AVGET(in, format));
  out.format = format.format();
  const avrt::AVRational sar = AVGET(in, sample_aspect_ratio);
  // An unset ratio such as 0/1 leaves the record's value alone. 4/3 gives about 1.333.
  if (sar.num > 0 && sar.den > 0) out.par = static_cast<float>(sar.num) / static_cast<float>(sar.den);
  out.bFrames = AVGET(in, video_delay);
  toColorSpace(&out.colorSpace, AVGET(in, color_primaries), AVGET(in, color_trc), AVGET(in, color_space),
               AVGET(in, color_range));
}

// Does not use readCommon; only the codec, tag, extra data and picture size are taken.
void toCodecParameters(SubtitleCodecParameters& out, const avrt::AVCodecParameters* in) {
  const char* name = avrt::avcodec_get_name(AVGET(in, codec_id));
  out.codec = name ? name : "";
  out.tag = AVGET(in, codec_tag);
  if (auto extra = copyExtradata(AVGET(in, extradata), AVGET(in, extradata_size))) out.extra = extra;
  out.width = AVGET(in, width);
  out.height = AVGET(in, height);
}

namespace {

// Leaves out the sample format, which is called format in one structure and sample_fmt in the
// other, and the channels. A caller that needs them has to write them itself.
template <typename Out>
void writeAudio(Out* out, const AudioCodecParameters& in) {
  AVGET(out, codec_type) = ev::AVMEDIA_TYPE_AUDIO.value();
  AVGET(out, sample_rate) = in.sampleRate;
  AVGET(out, block_align) = in.blockAlign;
  AVGET(out, frame_size) = in.frameSize;
  writeCommon(out, in);
}

// The colour matrix is not written here, because the member is color_space in AVCodecParameters
// and colorspace in AVCodecContext. The pixel format is left to the callers for the same kind of
// reason.
template <typename Out>
void writeVideo(Out* out, const VideoCodecParameters& in) {
  AVGET(out, codec_type) = ev::AVMEDIA_TYPE_VIDEO.value();
  AVGET(out, width) = in.width;
  AVGET(out, height) = in.height;
  writeCommon(out, in);
  AVGET(out, color_range) = colorRange(in.colorSpace);
  AVGET(out, color_primaries) = colorPrimaries(in.colorSpace);
  AVGET(out, color_trc) = colorTransfer(in.colorSpace);
}

}  // namespace

void fromCodecParameters(avrt::AVCodecParameters* out, const AudioCodecParameters& in) { writeAudio(out, in); }
void fromCodecParameters(avrt::AVCodecParameters* out, const VideoCodecParameters& in) { writeVideo(out, in); }
void toCodecContext(avrt::AVCodecContext* out, const AudioCodecParameters& in) { writeAudio(out, in); }

void toCodecContext(avrt::AVCodecContext* out, const VideoCodecParameters& in) {
  writeVideo(out, in);
  if (in.par != 1.0f) AVGET(out, sample_aspect_ratio) = avrt::av_d2q(in.par, kMaxRational);
  AVGET(out, colorspace) = colorMatrix(in.colorSpace);
  // One unit is a microsecond, so packets given to this context must carry their timestamps in
  // microseconds.
  AVGET(out, pkt_timebase) = avrt::AVRational{1, 1000000};
  AVGET(out, has_b_frames) = in.bFrames;
  AVGET(out, pix_fmt) = toAVPixelFormat(VideoFormat(in.format), &in.colorSpace);
  // A size of 0 keeps the coded size that the context already has.
  if (in.secondWidth > 0) AVGET(out, coded_width) = in.secondWidth;
  if (in.secondHeight > 0) AVGET(out, coded_height) = in.secondHeight;
}

namespace {

// The mask decides when there is one: six bits give a count of 6 even if in.channels says 2. The
// record's count is used only with a mask of 0.
template <typename Out>
void writeChannelsTo(Out* out, const AudioCodecParameters& in) {
  uint64_t mask = in.channelMap.mask();
  int count = mask ? std::popcount(mask) : in.channels;
  if (avrt::AVChannelLayout* layout = audio_channel_layout(out)) {
    // With neither a mask nor a count the layout stays as it was.
    if (mask)
      toAVChannelLayout(mask, layout);
    else if (count > 0)
      avrt::av_channel_layout_default(layout, count);
  } else {
    // Old members: both are written even when they are 0. This also covers AVCodecParameters on
    // release 6, whose layout is used only from 7.
    if (uint64_t* m = audio_channel_mask(out)) *m = mask;
    if (int* c = audio_channels(out)) *c = count;
  }
}

}  // namespace

void writeChannels(avrt::AVCodecContext* out, const AudioCodecParameters& in) { writeChannelsTo(out, in); }
void writeChannels(avrt::AVCodecParameters* out, const AudioCodecParameters& in) { writeChannelsTo(out, in); }

// Unlike fromCodecParameters, this also fills in the sample format and the channels, so the result
// describes the stream without further calls.
void toAVCodecParameters(avrt::AVCodecParameters* out, const AudioCodecParameters& in) {
  writeAudio(out, in);
  AudioFormat format;
  format.setChannelMap(in.channelMap);
  format.setSampleFormat(in.sampleFormat);  // a one-channel map drops the planar bit
  AVGET(out, format) = toAVSampleFormat(format.sampleFormat());
  writeChannels(out, in);
}

void toAVCodecParameters(avrt::AVCodecParameters* out, const VideoCodecParameters& in) {
  writeVideo(out, in);
  AVGET(out, format) = toAVPixelFormat(VideoFormat(in.format), &in.colorSpace);
  AVGET(out, color_space) = colorMatrix(in.colorSpace);
  // A ratio of exactly 1, or one that is not positive, leaves the member at its present value.
  if (in.par != 1.0f && in.par > 0) AVGET(out, sample_aspect_ratio) = avrt::av_d2q(in.par, kMaxRational);
}

namespace {

// The temporary structure lives only inside this call. If it cannot be allocated, the record stays
// unchanged.
template <typename Record>
void refreshFromContext(Record& out, const avrt::AVCodecContext* in) {
  avrt::AVCodecParameters* par = avrt::avcodec_parameters_alloc();
  if (!par) return;
  AV_CHECK(avrt::avcodec_parameters_from_context(par, in));
  // The record's frame rate is carried over the conversion, so it keeps its value whatever
  // toCodecParameters writes.
  const float rate = out.frameRate;
  toCodecParameters(out, par);
  out.frameRate = rate;
  avrt::avcodec_parameters_free(&par);
}

}  // namespace

void fromCodecContext(AudioCodecParameters& out, const avrt::AVCodecContext* in) { refreshFromContext(out, in); }
void fromCodecContext(VideoCodecParameters& out, const avrt::AVCodecContext* in) { refreshFromContext(out, in); }

// Like the two builders below, this only makes the text; choosing the substitute and logging are
// left to the caller. The codec name is printed with %s, so it must not be null.
std::string sampleRateNotSupported(int requested, const char* codec, int selected) {
  return zel::formatString("requested sample rate '%d' is not supported by codec '%s', select '%d'", requested,
                           codec, selected);
}

std::string channelLayoutNotSupported(const std::string& requested, const char* codec, const std::string& selected) {
  return zel::formatString("requested channel layout '%s' is not supported by codec '%s', select '%s'",
                           requested.c_str(), codec, selected.c_str());
}

std::string pixelFormatNotSupported(const std::string& requested, const char* codec, const std::string& selected) {
  return zel::formatString("requested pixel format '%s' is not supported by codec '%s', select '%s'",
                           requested.c_str(), codec, selected.c_str());
}

}  // namespace ffmpeg
