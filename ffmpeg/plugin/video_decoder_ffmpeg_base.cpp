/*
 * Drives a libavcodec video decoder from the object's properties and codec parameters. open finds
 * the decoder, allocates the context, lets the subclass hooks check it and set up hardware,
 * applies the options that must precede the codec open, then opens it and decides whether a
 * software decoder is acceptable. decode sets the skip options anew for each packet and passes
 * decoded pictures through outputFrame to frameDecoded. Both work on the context held in ctx_, so
 * decode refuses to run until open has succeeded.
 */
#include "ffmpeg/plugin/video_decoder_ffmpeg_base.h"

#include <bit>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <iostream>

#include "core/ascii_text.h"
#include "core/format_string.h"
#include "core/parse_number.h"
#include "ffmpeg/glue/av_abi.h"
#include "ffmpeg/glue/av_codec_setup.h"
#include "ffmpeg/glue/av_log.h"
#include "ffmpeg/glue/av_pixel_format.h"
#include "ffmpeg/glue/av_video_frame.h"
#include "ffmpeg/glue/avrt.h"
#include "zel/log.h"

namespace ffmpeg {
namespace {

using zel::abi::LogLevel;

constexpr int kSearchChildren = 1 << 0;  // AV_OPT_SEARCH_CHILDREN
constexpr int kFlag2Fast = 1 << 0;       // AV_CODEC_FLAG2_FAST
constexpr int kDiscardNonRef = 8;        // AVDISCARD_NONREF
constexpr int kDiscardAll = 48;          // AVDISCARD_ALL
// The decoders whose fast flag was found to leave every picture bit-exact (tests/ffmpeg, seek tests).
constexpr std::string_view kExactWithFastFlag[] = {"h264", "hevc"};
// A non-reference picture this far before the drop target is not needed to reach it.
constexpr double kNonRefLead = 1.0 / 24.0;

// The integer of a property text; the default when the text is empty or no integer (then logged).
int integerProperty(const std::string& key, const std::string& text, int fallback) {
  if (text.empty()) return fallback;
  int32_t v = 0;
  if (zel::parseInt32(text, &v)) return v;
  std::clog << LogLevel::Warning << "property " << key << ": \"" << text << "\" is not an integer, using "
            << fallback << std::endl;
  return fallback;
}

}  // namespace

VideoDecoderFFmpegBase::VideoDecoderFFmpegBase() {
  set(static_cast<Options>(Captions | DolbyVision | Layer | Raw), true);
}

VideoDecoderFFmpegBase::~VideoDecoderFFmpegBase() = default;

// Only trailing zero bits count: "1/4" gives 2, "1/6" gives 1 and "1/3" gives 0. Text after "1/"
// that is no number parses as 0 and also means full size.
int VideoDecoderFFmpegBase::lowresOf(const std::string& scale) {
  if (!zel::startsWith(scale, "1/")) return 0;
  const unsigned long n = std::strtoul(scale.c_str() + 2, nullptr, 10);
  // "1/0" asks for no scaling rather than an undefined bit count.
  if (n == 0) return 0;
  return std::countr_zero(static_cast<unsigned>(n));
}

int VideoDecoderFFmpegBase::discardFor(int dropOption, double packetTime, double dropUntil) {
  switch (dropOption) {
    case None: return 0;
    case NonRef: return kDiscardNonRef;
    case Bidir: return 16;
    case NonIntra: return 24;
    case NonKey: return 32;
    case All: return kDiscardAll;
    // Without an explicit option the packet time decides. With dropUntil 10.0, a packet at 9.90 is
    // skippable (9.90 + 0.0417 is below 10.0), while one at 9.97 is decoded in full.
    default: return dropUntil > packetTime + kNonRefLead ? kDiscardNonRef : 0;
  }
}

int VideoDecoderFFmpegBase::loopFilterDiscardFor(int discard) { return discard ? kDiscardNonRef : 0; }

// The whole name must match, so a variant such as h264_qsv does not count as h264.
bool VideoDecoderFFmpegBase::fastFlagKeepsPicturesExact(std::string_view decoderName) {
  for (std::string_view name : kExactWithFastFlag)
    if (name == decoderName) return true;
  return false;
}

void VideoDecoderFFmpegBase::onPropertyChanged(const std::string& key, const std::string& value) {
  VideoDecoder::onPropertyChanged(key, value);  // the base's option keys (may refuse the value)
  if (key == "scale") {
    // A scale of "1/8" is offered as lowres "3". The return below keeps the "scale" key itself
    // from reaching the AVDecoder handler.
    ctx_.offerOption("lowres", std::to_string(lowresOf(value)));
    return;
  }
  AVDecoder::onPropertyChanged(key, value);
}

VideoFrame VideoDecoderFFmpegBase::outputFrame(const avrt::AVFrame* frame) {
  VideoFrame out;
  // This time base has to stay in microseconds, because stampDuration divides the frame's duration
  // by 1000000.
  toVideoFrame(out, frame, avrt::AVRational{1, 1000000});
  stampDuration(out, frame);
  return out;
}

void VideoDecoderFFmpegBase::stampDuration(VideoFrame& out, const avrt::AVFrame* frame) const {
  // The duration travels in the frame (microseconds here), else one frame interval of the stream: it
  // stamps the next frame when that one has no time of its own.
  if (out.isValid() && !(out.duration() > 0)) {
    // The loaded FFmpeg decides which field is read: duration from 6 on, pkt_duration before. A
    // value of 40000 becomes 0.04 s; without one, a 25 fps stream gives the same 0.04 s. With
    // neither, the duration stays as it was.
    const int64_t us = avrt::version() >= 6 ? AVGET(frame, duration) : AVGET(frame, pkt_duration);
    const float rate = parameters().frameRate;
    if (us > 0)
      out.setDuration(static_cast<double>(us) / 1000000.0);
    else if (rate > 0)
      out.setDuration(1.0 / rate);
  }
}

bool VideoDecoderFFmpegBase::acceptContext(avrt::AVCodecContext*) { return true; }
// The default is negative, so open fails for a subclass that does not override this hook.
int VideoDecoderFFmpegBase::setupHardware(avrt::AVCodecContext*) { return -1; }
void VideoDecoderFFmpegBase::releaseHardware(avrt::AVCodecContext*) {}

bool VideoDecoderFFmpegBase::open() {
  // A context left by an earlier failed open (hardware set-up) goes before a new one is made.
  if (isOpen()) close();
  ctx_.release();
  const VideoCodecParameters& p = parameters();
  // A property for one codec, such as "codec.h264", wins over the general "codec".
  std::string forced = get("codec." + p.codec);
  if (forced.empty()) forced = get("codec");
  const std::string hwa = get("hwaccel");
  const bool hardware = !hwa.empty() || !get("hwcontext").empty();
  const avrt::AVCodec* codec = findCodec(forced.empty() ? nullptr : forced.c_str(), p.codec.c_str(), hwa.c_str(),
                                         kFindDecoder, hardware);
  if (!codec) {
    std::clog << LogLevel::Warning
              << zel::formatString("video decoder not found for codec: %s/force: %s, hwa: %s", p.codec.c_str(),
                                   forced.c_str(), hwa.c_str())
              << std::endl;
    return false;
  }
  const char* codecName = AVGET(codec, name);
  std::clog << LogLevel::Info << "opening ffmpeg video decoder: " << (codecName ? codecName : "?") << std::endl;
  avrt::AVCodecContext* avctx = ctx_.allocate(codec);
  if (!avctx) return false;
  setupVideoContext(avctx, p);
  if (!acceptContext(avctx)) {
    ctx_.release();
    return false;
  }
  int threads = setupHardware(avctx);
  // releaseHardware runs while avctx still exists. The context itself stays in ctx_ on this path,
  // and the release at the top of the next open frees it.
  if (threads < 0) {
    releaseHardware(avctx);
    return false;
  }
  preprocess(p.extra);
  const std::string threadText = get("threads");
  // A "threads" property replaces the count the hardware hook returned. It is set before ctx_.open
  // because libavcodec creates its threads while opening the codec.
  if (!threadText.empty()) threads = codecThreadCount(threadText);
  avrt::av_opt_set_int(avctx, "threads", threads, 0);
  // Many decoders have no such option, so it is looked up first; the child search reaches the
  // codec's private options. A failed set is only logged and the open goes on.
  if (avrt::av_opt_find(avctx, "allow_sw", nullptr, 0, kSearchChildren)) {
    const int ret = avrt::av_opt_set(avctx, "allow_sw", get_or("allow_sw", "1").c_str(), kSearchChildren);
    if (ret < 0)
      avrt::logError("avrt::av_opt_set(avctx_, \"allow_sw\", get_or(\"allow_sw\", \"1\").data(), (1 << 0))", __FILE__,
                     __LINE__, ret);
  }
  if (!ctx_.open(codec)) return false;
  VideoFormat format;
  toVideoFormat(&format, AVGET(avctx, pix_fmt));
  const char* idName = avrt::avcodec_get_name(AVGET(avctx, codec_id));
  std::clog << LogLevel::Info
            << zel::formatString("%s %dx%d  %s", idName ? idName : "?", static_cast<int>(AVGET(avctx, width)),
                                 static_cast<int>(AVGET(avctx, height)), format.name())
            << std::endl;
  ctx_.resetErrors(get_or("error", "-1"));
  frames_out_ = 0;
  const char* wrapper = AVGET(codec, wrapper_name);
  // The view points at the codec descriptor's own string, which lives as long as the library; a
  // null name becomes an empty view.
  wrapper_name_ = wrapper ? std::string_view(wrapper) : std::string_view();
  fast_while_skipping_ = codecName && fastFlagKeepsPicturesExact(codecName);
  // The open is accepted when the decoder lists at least one hardware configuration, or when
  // neither "hwaccel" nor "hwcontext" was asked for. Otherwise "sw_fallback" must be above 0; a
  // text such as "yes" is logged and counts as 0.
  if (avrt::avcodec_get_hw_config(codec, 0) || (get("hwcontext").empty() && hwa.empty())) {
    onOpen();
    return true;
  }
  if (integerProperty("sw_fallback", get_or("sw_fallback", "0"), 0) > 0) {
    std::clog << LogLevel::Info << "hwaccel is not supported, sw fallback is requrested by user" << std::endl;
    onOpen();
    return true;
  }
  std::clog << LogLevel::Warning << "hwaccel is not supported by " << (codecName ? codecName : "?")
            << " and sw fallback is off" << std::endl;
  return false;
}

int VideoDecoderFFmpegBase::decode(const Packet& packet) {
  // prepareDecode comes before the context is used, since options queued by other threads are
  // applied at this point.
  if (!isOpen() || !ctx_.prepareDecode("ffmpeg video decoder")) return -EINVAL;
  avrt::AVCodecContext* avctx = ctx_.get();
  preprocess(packet);
  const int discard = discardFor(dropOption(), packet.pts, dropFramesUntil());
  int ret = avrt::av_opt_set_int(avctx, "skip_frame", discard, 0);
  if (ret < 0) avrt::logError("avrt::av_opt_set_int(avctx_, \"skip_frame\", discard, 0)", __FILE__, __LINE__, ret);
  const int discard2 = loopFilterDiscardFor(discard);
  ret = avrt::av_opt_set_int(avctx, "skip_loop_filter", discard2, 0);
  if (ret < 0)
    avrt::logError("avrt::av_opt_set_int(avctx_, \"skip_loop_filter\", discard2, 0)", __FILE__, __LINE__, ret);
  const int flags2 = AVGET(avctx, flags2);
  // The flag is recomputed for each packet, so it is cleared again as soon as skipping ends and
  // later pictures are decoded normally.
  AVGET(avctx, flags2) = discard && fast_while_skipping_ ? (flags2 | kFlag2Fast) : (flags2 & ~kFlag2Fast);
  const int rc = ctx_.coder().decode(avctx, packet, [this](avrt::AVFrame* frame) -> double {
    // Counted before the validity check, so a picture that outputFrame rejects still tells
    // tolerate that the decoder has produced output since open.
    ++frames_out_;
    VideoFrame vf = outputFrame(frame);
    if (!vf.isValid()) return 0.0;
    // Read before the move below, which may leave vf empty.
    const double d = vf.duration();
    frameDecoded(std::move(vf));
    return d;
  });
  return ctx_.tolerate(rc, frames_out_ > 0);
}

}  // namespace ffmpeg
