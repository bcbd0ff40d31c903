// Format negotiation of VideoDecoderAVCodec: libavcodec's get_format callback, the hardware acceleration
// flags and the hardware frames context it builds when the stream needs special parameters.
#include <cstdlib>
#include <iostream>
#include <string>

#include "core/parse_number.h"
#include "ffmpeg/glue/av_abi.h"
#include "ffmpeg/glue/av_log.h"
#include "ffmpeg/glue/avrt.h"
#include "ffmpeg/plugin/hw_frames_context_fields.h"
#include "ffmpeg/plugin/hw_type_table.h"
#include "ffmpeg/plugin/video_decoder_avcodec.h"
#include "zel/log.h"

namespace ffmpeg {
namespace {

using zel::abi::LogLevel;
using namespace std::string_literals;

constexpr uint64_t kPixFmtFlagHwaccel = 1u << 3;  // AV_PIX_FMT_FLAG_HWACCEL
constexpr uint64_t kPixFmtFlagAlpha = 1u << 7;    // AV_PIX_FMT_FLAG_ALPHA
constexpr int kCapHardware = 1 << 18;             // AV_CODEC_CAP_HARDWARE
constexpr int kMethodAdHoc = 8;                   // AV_CODEC_HW_CONFIG_METHOD_AD_HOC
constexpr int kSearchChildren = 1 << 0;           // AV_OPT_SEARCH_CHILDREN
// Indexed by a bool. In an option string for a flags field, "+name" sets that one flag and "-name"
// clears it, leaving the others as they are.
constexpr const char* kFlagOp[] = {"-", "+"};

// An unknown format yields 0, so callers treat it as a software format without alpha.
uint64_t descriptorFlags(int format) {
  const avrt::AVPixFmtDescriptor* d = avrt::av_pix_fmt_desc_get(format);
  return d ? static_cast<uint64_t>(AVGET(d, flags)) : 0;
}

// The list ends at -1; a null list counts as empty.
bool listHas(const int* fmts, int format) {
  for (const int* p = fmts; p && *p != -1; ++p)
    if (*p == format) return true;
  return false;
}

// Returns "?" instead of null because negotiate builds std::string objects from the result, which
// must not be done from a null pointer.
const char* decoderNameOf(avrt::AVCodecContext* avctx) {
  const avrt::AVCodec* codec = AVGET(avctx, codec);
  const char* name = codec ? AVGET(codec, name).get() : nullptr;
  return name ? name : "?";
}


}  // namespace

// Takes the first software entry of the list whose alpha flag matches the request, or the fallback
// if there is none. An alpha of 0 or 1 asks for a format without alpha; 2 or -1 asks for one with
// it. The list must not be null.
int VideoDecoderAVCodec::hevcSoftwareFormat(const int* fmts, int alpha, int fallback) {
  // Compared unsigned: a negative "alpha" asks for alpha like a large one.
  const bool withAlpha = static_cast<unsigned>(alpha) > 1u;
  for (const int* p = fmts; *p != -1; ++p) {
    const uint64_t flags = descriptorFlags(*p);
    if (!(flags & kPixFmtFlagHwaccel) && ((flags & kPixFmtFlagAlpha) != 0) == withAlpha) return *p;
  }
  return fallback;
}

// Runs as a callback, so the decoder is recovered from the context's opaque pointer; without one,
// libavcodec's default choice applies. After one negotiation has ended in -1, hw_failed_ makes
// later calls return -1 at once instead of negotiating again.
int VideoDecoderAVCodec::getFormat(avrt::AVCodecContext* avctx, const int* fmts) {
  auto* dec = static_cast<VideoDecoderAVCodec*>(static_cast<void*>(AVGET(avctx, opaque)));
  if (!dec) return avrt::avcodec_default_get_format(avctx, fmts);
  if (dec->hw_failed_) return -1;
  const int result = dec->negotiate(avctx, fmts);
  dec->decoderReady(hwRowOfPixelFormat(result) ? dec->name_.c_str() : "FFmpeg");
  if (result == -1) dec->hw_failed_ = true;
  return result;
}

void VideoDecoderAVCodec::setHwaccelFlags(avrt::AVCodecContext* avctx) {
  // The lookup asks whether this libavcodec knows the named flag at all; setting an unknown one
  // would only give an error.
  if (avrt::av_opt_find(avctx, "allow_software", "hwaccel_flags", 0, 0)) {
    const int ret = avrt::av_opt_set(avctx, "hwaccel_flags", "+allow_software", 0);
    if (ret < 0)
      avrt::logError("avrt::av_opt_set(avctx, \"hwaccel_flags\", \"+allow_software\", 0)", __FILE__, __LINE__, ret);
  }
  // Unset counts as 1 and gives "+ignore_level", 0 gives "-ignore_level", and a negative value
  // leaves the flag alone.
  if (const int v = integerOf("ignore_level", "1"); v >= 0) {
    const int ret = avrt::av_opt_set(avctx, "hwaccel_flags", (kFlagOp[v > 0] + "ignore_level"s).c_str(), 0);
    if (ret < 0)
      avrt::logError("avrt::av_opt_set(avctx, \"hwaccel_flags\", (kFlagOp[v > 0] + \"ignore_level\"s).data(), 0)",
                     __FILE__, __LINE__, ret);
  }
  // Here the default is -1, so the flag stays untouched unless the property is set. The property
  // and the libavcodec flag have different names.
  if (const int v = integerOf("ignore_profile", "-1"); v >= 0) {
    const int ret = avrt::av_opt_set(avctx, "hwaccel_flags", (kFlagOp[v > 0] + "allow_profile_mismatch"s).c_str(), 0);
    if (ret < 0)
      avrt::logError(
          "avrt::av_opt_set(avctx, \"hwaccel_flags\", (kFlagOp[v > 0] + \"allow_profile_mismatch\"s).data(), 0)",
          __FILE__, __LINE__, ret);
  }
  if (avrt::av_opt_find(avctx, "unsafe_output", "hwaccel_flags", 0, 0))
    avrt::av_opt_set(avctx, "hwaccel_flags", "+unsafe_output", 0);
}

// Returns the hardware format if the list offers it and its pictures can be delivered, otherwise a
// software format, or -1 when falling back is disabled. The flags are set first because libavcodec
// starts the hwaccel from the format returned here.
int VideoDecoderAVCodec::negotiate(avrt::AVCodecContext* avctx, const int* fmts) {
  setHwaccelFlags(avctx);
  drm_format_.reset();
  const char* decoderName = decoderNameOf(avctx);
  const int hwFormat = hw_fmt_;
  const std::string formatText = get("format");
  // A name that libavutil doesn't know also gives -1, so it behaves as if no format had been
  // requested.
  const int user = formatText.empty() ? -1 : avrt::av_get_pix_fmt(formatText.c_str());
  int result = user;
  if (user == -1) {
    result = avrt::avcodec_default_get_format(avctx, fmts);
    if (std::string(decoderName).find("hevc") != std::string::npos)
      result = hevcSoftwareFormat(fmts, integerOf("alpha", "1"), result);
  }
  std::clog << LogLevel::Info << decoderName << " codec pixel format list: (expected "
            << pixFmtName(hwFormat != -1 ? hwFormat : result) << ")" << std::endl;
  // This fallback takes the default choice as it is, without the alpha selection made for hevc
  // above.
  if (user != -1 && !listHas(fmts, user)) {
    std::clog << LogLevel::Info << "user format is not found, fallback to default format" << std::endl;
    result = avrt::avcodec_default_get_format(avctx, fmts);
  }
  // Only marks the selected entry in the log; the decision is made below.
  const int want = hwFormat != -1 ? hwFormat : result;
  for (const int* p = fmts; *p != -1; ++p) {
    const char* name = avrt::av_get_pix_fmt_name(*p);
    std::clog << LogLevel::Info << (name ? name : "?") << (*p == want ? " (selected)" : "") << std::endl;
  }
  const bool offered = hwFormat != -1 && listHas(fmts, hwFormat);
  bool software = !offered;
  if (offered) {
    const int copy = copy_;
    if (copy != 0) {
      std::clog << LogLevel::Info
                << (copy > 0 ? "hwdec copy to sw out frame (decode to hw or sw)"
                             : "hwdec sw out frame w/o copy (decode to hw or sw) if possible. set unofficial option "
                               "avcodec.copy_frame = 0")
                << std::endl;
      // A positive copy_ sets the option to 1 and a negative one to 0. The child search reaches
      // options private to the decoder.
      if (avrt::av_opt_find(avctx, "copy_frame", nullptr, 0, kSearchChildren)) {
        const int ret = avrt::av_opt_set_int(avctx, "copy_frame", copy > 0, kSearchChildren);
        if (ret < 0)
          avrt::logError("avrt::av_opt_set_int(avctx, \"copy_frame\", dec->copy_ > 0, (1 << 0))", __FILE__, __LINE__,
                         ret);
      }
    }
    // Has to come before buildFramesContext, which looks at the pool to decide whether special
    // textures are needed. An existing pool is kept.
    if (!pool_name_.empty() && !pool_) createPool();
    if (pool_name_.empty() && dev_type_ == 0) {
      software = true;
    } else {
      buildFramesContext(avctx);
      if (!pool_) {
        // Zero-copy output needs a pool, so without one the member itself changes to copying, and
        // outputFrame then follows that path.
        if (copy_ == 0) {
          std::clog << LogLevel::Info << "no hw frame native buffer pool. force copy back" << std::endl;
          copy_ = 1;
        }
        // Copying back needs a device type. With a pool and copy_ 0, hardware output goes ahead
        // even when dev_type_ is 0.
        if (dev_type_ == 0) software = true;
      } else if (copy_ != 0 && dev_type_ == 0) {
        software = true;
      }
    }
    if (!software) {
      std::clog << LogLevel::Info << "hwdec hw output pixel format: " << pixFmtName(hwFormat) << std::endl;
      if (copy_ != 0) std::clog << LogLevel::Info << "hwdec copy back using hwcontext transfer api" << std::endl;
      return hwFormat;
    }
  }
  const avrt::AVCodec* codec = AVGET(avctx, codec);
  const std::string hwaccel = get("hwaccel");
  // Some decoders use hardware inside but hand out software pictures. They are known by their
  // capability bit or by the "hwaccel" text in their name, for example "cuvid" in "h264_cuvid".
  const bool wrapper = codec && ((AVGET(codec, capabilities) & kCapHardware) ||
                                 (!hwaccel.empty() && std::string(decoderName).find(hwaccel) != std::string::npos));
  if (copy_ != 0 && wrapper) {
    std::clog << LogLevel::Info << "hwdec copy back using sw output pixel format w/o hwcontext transfer api." << std::endl;
    return result;
  }
  if (hwFormat == -1) {
    std::clog << LogLevel::Info << pixFmtName(result) << " using avcodec software decoder..." << std::endl;
    return result;
  }
  if (sw_fallback_) {
    std::clog << LogLevel::Info << pixFmtName(result) << " fallback to avcodec software decoder..." << std::endl;
    return result;
  }
  // The -1 also makes getFormat set hw_failed_, so the failure lasts beyond this call.
  std::clog << LogLevel::Warning << "hwdec not available, sw fallback is disabled" << std::endl;
  return -1;
}

void VideoDecoderAVCodec::buildFramesContext(avrt::AVCodecContext* avctx) {
  if (!AVGET(avctx, hw_device_ctx)) {
    std::clog << LogLevel::Info << "no avctx->hw_device_ctx" << std::endl;
    return;
  }
  std::string formatText = get("format");
  // The environment variable is read only here, so it can change the software format of the
  // hardware frames but not the format negotiate picks.
  if (formatText.empty())
    if (const char* env = std::getenv("HWDEC_FORMAT")) formatText = env;
  const int sw = formatText.empty() ? -1 : avrt::av_get_pix_fmt(formatText.c_str());
  const int hwFormat = hw_fmt_;
  // A build without qsv returns -1 for the name, which would equal an unset hw_fmt_ without the
  // first test.
  const bool qsv = hwFormat != -1 && avrt::av_get_pix_fmt("qsv") == hwFormat;
  const bool nv12sr = wantsNv12ShaderResource(hwFormat, copy_, pool_.get());
  if (!nv12sr && sw == -1 && !(qsv && copy_ == 0 && (hw_methods_ & kMethodAdHoc))) {
    std::clog << LogLevel::Info
              << "no sw format is requested, and no special option is required for hw frames context. using "
                 "AVHWFramesContext created by avcodec"
              << std::endl;
    return;
  }
  // Drops the reference left by an earlier negotiation; the codec context holds its own.
  avrt::av_buffer_unref(&hw_frames_ctx_);
  std::clog << LogLevel::Info << "preparing AVHWFramesContext..." << std::endl;
  const int ret = avrt::avcodec_get_hw_frames_parameters(avctx, hw_device_ctx_, hwFormat, &hw_frames_ctx_);
  if (ret < 0) {
    avrt::logError("(ret = avrt::avcodec_get_hw_frames_parameters(avctx, hw_device_ctx_, hw_fmt_, &hw_frames_ctx_))",
                   __FILE__, __LINE__, ret);
    std::clog << LogLevel::Info << "avcodec_get_hw_frames_parameters error, try to alloc and set parameters manaually"
              << std::endl;
    hw_frames_ctx_ = avrt::av_hwframe_ctx_alloc(hw_device_ctx_);
    if (!hw_frames_ctx_) {
      std::clog << LogLevel::Warning << "av_hwframe_ctx_alloc error" << std::endl;
      return;
    }
  }
  auto* fc = reinterpret_cast<avrt::AVHWFramesContext*>(AVGET(hw_frames_ctx_, data).get());
  // With an initial size of 20 and the default 6 extra frames the pool becomes 20 + 6 - 1 = 25. A
  // size of 0 is left alone.
  if (const int initial = AVGET(fc, initial_pool_size); initial != 0) {
    // Fewer than one extra frame would shrink libavcodec's fixed pool below what decoding needs.
    const int extra = integerOf("extra_frames", "6");
    if (extra > 1) AVGET(fc, initial_pool_size) = initial + extra - 1;
  }
  if (sw != -1) AVGET(fc, sw_format) = sw;
  if (nv12sr)
    addD3D11TextureFlags(fc, {integerOf("nthandle", "0"), integerOf("kmt", "0"), integerOf("shared", "1"),
                              integerOf("shader_resource", "1")});
  if (qsv)
    setQsvDecoderTargets(fc, hwFormat, static_cast<int>(AVGET(avctx, sw_pix_fmt)), AVGET(avctx, coded_width),
                         AVGET(avctx, coded_height));
  // The fields above must be set before this call, which creates the pool from them.
  const int init = avrt::av_hwframe_ctx_init(hw_frames_ctx_);
  if (init < 0) {
    avrt::logError("avrt::av_hwframe_ctx_init(hw_frames_ctx_)", __FILE__, __LINE__, init);
    // The codec context hasn't been touched yet, so libavcodec can still create its own frames
    // context.
    avrt::av_buffer_unref(&hw_frames_ctx_);
    return;
  }
  // The unref clears only the local copy of the pointer; the field is overwritten right after. The
  // codec context gets a new reference, separate from the one in hw_frames_ctx_.
  avrt::AVBufferRef* old = AVGET(avctx, hw_frames_ctx);
  avrt::av_buffer_unref(&old);
  AVGET(avctx, hw_frames_ctx) = avrt::av_buffer_ref(hw_frames_ctx_);
}

}  // namespace ffmpeg
