/*
 * Prepares libavcodec for hardware or software video decoding. The name table presets properties
 * at construction; setupHardware later turns them into a device type and pixel format, creates the
 * native pool, then makes or wraps the FFmpeg device and hands it to the codec context. The order
 * matters, since the device may come from the pool and a QSV session exists only after its device.
 * releaseHardware drops the device and frames references again.
 */
#include "ffmpeg/plugin/video_decoder_avcodec.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string_view>

#include "core/ascii_text.h"
#include "core/parse_number.h"
#include "ffmpeg/glue/av_abi.h"
#include "ffmpeg/glue/av_log.h"
#include "ffmpeg/glue/avrt.h"
#include "ffmpeg/plugin/com_reference.h"
#include "ffmpeg/plugin/hw_type_table.h"
#include "ffmpeg/plugin/mfx_session.h"
#include "ffmpeg/plugin/vulkan_push_constants.h"
#include "zel/log.h"

namespace ffmpeg {
namespace {

using zel::abi::LogLevel;

struct Row {
  const char* name;
  const char* hwcontext;  // empty: not preset
  const char* hwaccel;
};
// Order matters to resolveName, which takes the first match: "vaapi" resolves to "VAAPI", and
// "cuda" with "cuvid" must meet CUVID before the looser NVDEC row, which does not look at hwaccel.
constexpr Row kRows[] = {
    {"AVCodec", "", ""},          {"FFmpeg", "", ""},         {"VAAPI", "vaapi", ""},
    {"vaapi", "vaapi", ""},       {"D3D11", "d3d11va", ""},   {"d3d11va", "d3d11va", ""},
    {"D3D12", "d3d12va", ""},     {"d3d12va", "d3d12va", ""}, {"DXVA", "dxva2", ""},
    {"dxva2", "dxva2", ""},       {"CUVID", "cuda", "cuvid"}, {"cuvid", "cuda", "cuvid"},
    {"NVDEC", "cuda", ""},        {"nvdec", "cuda", ""},      {"QSV", "qsv", "qsv"},
    {"qsv", "qsv", "qsv"},        {"vulkan", "vulkan", "vulkan"},
};

}  // namespace

// A null name means "FFmpeg". The presets are ordinary properties, so a later set() can replace
// them; a name outside the table gets none.
VideoDecoderAVCodec::VideoDecoderAVCodec(const char* name) : name_(name ? name : "FFmpeg") {
  for (const Row& row : kRows) {
    if (name_ != row.name) continue;
    if (*row.hwcontext) set("hwcontext", row.hwcontext);
    if (*row.hwaccel) set("hwaccel", row.hwaccel);
    break;
  }
}

void VideoDecoderAVCodec::registerAll() {
  for (const Row& row : kRows) {
    const char* name = row.name;
    // The factory keeps the bare pointer, which is valid because the names are string literals in
    // a static table.
    VideoDecoder::registerOnce(name, [name]() -> VideoDecoder* { return new VideoDecoderAVCodec(name); });
  }
}

std::string VideoDecoderAVCodec::resolveName() const {
  // The test is by prefix, so a composed name from an earlier open, such as
  // "FFmpeg:hwcontext=opencl", is resolved afresh. Specific hardware names stay as they are.
  if (!zel::startsWith(name_, "FFmpeg") && !zel::startsWith(name_, "AVCodec")) return name_;
  const std::string hwcontext = get("hwcontext");
  const std::string hwaccel = get("hwaccel");
  for (const Row& row : kRows) {
    // A row without presets would pass both tests below and match every setting, so the generic
    // rows are skipped.
    if (!*row.hwcontext && !*row.hwaccel) continue;
    if (*row.hwcontext && hwcontext != row.hwcontext) continue;
    if (*row.hwaccel && hwaccel != row.hwaccel) continue;
    return row.name;
  }
  if (hwcontext.empty() && hwaccel.empty()) return name_;
  if (!wrapperName().empty()) return std::string(wrapperName());
  // No row matched, so the name spells out the settings: hwcontext "opencl" alone gives
  // "FFmpeg:hwcontext=opencl".
  std::string name = "FFmpeg";
  if (!hwaccel.empty()) name += ":hwaccel=" + hwaccel;
  if (!hwcontext.empty()) name += ":hwcontext=" + hwcontext;
  return name;
}

VideoDecoderAVCodec::~VideoDecoderAVCodec() {
  // The codec context goes while this object is whole: libavcodec's threads may still call the callbacks,
  // which read its members, until the context is freed.
  close();
  ctx_.release();
  // close() may have dropped these already; av_buffer_unref nulls the pointer and ignores null, so
  // repeating it does no harm.
  avrt::av_buffer_unref(&hw_frames_ctx_);
  avrt::av_buffer_unref(&hw_device_ctx_);
  pool_.reset();
}

// Reads a property as an integer. Text that does not parse is logged and replaced by fallback,
// which must itself be an integer: sw_fallback set to "yes" with fallback "0" yields 0.
int VideoDecoderAVCodec::integerOf(const char* key, const char* fallback) const {
  const std::string text = get_or(key, fallback);
  int32_t v = 0;
  if (zel::parseInt32(text, &v)) return v;
  zel::parseInt32(fallback, &v);
  std::clog << LogLevel::Warning << "property " << key << ": \"" << text << "\" is not an integer, using " << v
            << std::endl;
  return v;
}

namespace {

constexpr int kMethodFramesContext = 2;  // AV_CODEC_HW_CONFIG_METHOD_HW_FRAMES_CTX
constexpr int kMethodInternal = 4;       // AV_CODEC_HW_CONFIG_METHOD_INTERNAL
// FFmpeg packs versions as major << 16 | minor << 8 | micro: 56 * 65536 + 18 * 256 + 100 =
// 3674724.
constexpr unsigned kAvutilWithCudaStream = 3674724;  // avutil 56.18.100

// The codecs Vulkan decodes with its video hardware; the others would run as compute shaders.
bool vulkanVideoCodec(int codecId) {
  namespace ev = abi::ev;
  return codecId == ev::AV_CODEC_ID_H264.value() || codecId == ev::AV_CODEC_ID_HEVC.value() ||
         codecId == ev::AV_CODEC_ID_VP9.value() || codecId == ev::AV_CODEC_ID_AV1.value();
}

// The -1 test is needed because av_get_pix_fmt also returns -1 for a name it does not know; no
// format would otherwise equal an unknown one.
bool isFormatNamed(int format, const char* name) { return format != -1 && avrt::av_get_pix_fmt(name) == format; }

}  // namespace

// Runs before the codec opens. Returns -1 to fail the open, otherwise 1 to ask for a single decode
// thread or 0 to make no such request.
int VideoDecoderAVCodec::setupHardware(avrt::AVCodecContext* avctx) {
  name_ = resolveName();
  hw_failed_ = false;
  AVGET(avctx, get_format) = &VideoDecoderAVCodec::getFormat;
  // getFormat and getBuffer2 are static, so they find the decoder through opaque.
  AVGET(avctx, opaque) = static_cast<void*>(this);
  std::string copy = get("copy");
  // The property wins over the HWDEC_COPY variable. With neither, or with text that is no integer,
  // copy_ keeps its current value.
  if (copy.empty())
    if (const char* env = std::getenv("HWDEC_COPY")) copy = env;
  if (!copy.empty()) {
    int32_t v = 0;
    if (zel::parseInt32(copy, &v))
      copy_ = v;
    else
      std::clog << LogLevel::Warning << "copy mode \"" << copy << "\" is not an integer, keeping " << copy_.load()
                << std::endl;
  }
  sw_fallback_ = integerOf("sw_fallback", "0") != 0;
  // An open may follow an earlier one, so its choices are cleared before the new ones are made.
  hw_methods_ = 0;
  sw_pool_mode_ = false;
  pool_name_.clear();

  // Hardware type: the device type by name, else the pixel format by name, else a decoder that handles
  // its hardware itself.
  const std::string hwcontext = get("hwcontext");
  const std::string hwaccel = get("hwaccel");
  int type = hwcontext.empty() ? 0 : avrt::av_hwdevice_find_type_by_name(hwcontext.c_str());
  if (type < 0) type = 0;
  int format = -1;
  // hwaccel counts here only when hwcontext named no known device type. A pixel format without a
  // hardware row is discarded again.
  if (type == 0 && !hwaccel.empty()) {
    format = avrt::av_get_pix_fmt(hwaccel.c_str());
    const HwTypeRow* row = hwRowOfPixelFormat(format);
    if (row && row->poolName) pool_name_ = row->poolName;
    if (!row) format = -1;
  }
  if (const HwTypeRow* row = hwRowOfDeviceType(type)) {
    format = row->pixelFormat;
    pool_name_ = row->poolName ? row->poolName : "";
  }
  const avrt::AVCodec* codec = AVGET(avctx, codec);
  if (format == -1 && codec) {
    const avrt::AVCodecHWConfig* first = avrt::avcodec_get_hw_config(codec, 0);
    // Equality, not a bit test: methods 4 passes, while 6, which also offers a frames context,
    // does not. Such a decoder manages its hardware without a device or frames context from here.
    if (first && AVGET(first, methods) == kMethodInternal) {
      format = AVGET(first, pix_fmt);
      if (const HwTypeRow* row = hwRowOfPixelFormat(format); row && row->poolName) pool_name_ = row->poolName;
    }
  }
  // With no hardware asked for there is nothing to look up, so software decoding counts as
  // configured.
  bool configured = format == -1 && type == 0;
  if (format != -1 && codec) {
    for (int i = 0;; ++i) {
      const avrt::AVCodecHWConfig* config = avrt::avcodec_get_hw_config(codec, i);
      if (!config) break;
      // Matches by pixel format or by device type; the type != 0 guard keeps an unset type from
      // matching a config that has none. The config's own device type is then adopted, which
      // supplies it when only hwaccel was given.
      if (AVGET(config, pix_fmt) == format || (type != 0 && AVGET(config, device_type) == type)) {
        hw_methods_ = AVGET(config, methods);
        type = AVGET(config, device_type);
        configured = true;
        break;
      }
    }
  }
  dev_type_ = type;
  hw_fmt_ = format;

  const int codecId = AVGET(avctx, codec_id);
  const bool vkCompute = dev_type_ == abi::ev::AV_HWDEVICE_TYPE_VULKAN.value() && !vulkanVideoCodec(codecId);
  // One thread when hardware is in play, unless fallback is enabled, "threads" is set or Vulkan
  // would run a compute decoder. VAAPI with default properties gives 1; with sw_fallback it gives
  // 0.
  const int threads = !sw_fallback_ && get("threads").empty() && (dev_type_ != 0 || hw_fmt_ != -1) && !vkCompute ? 1 : 0;

  // In copy mode a config without the frames-context method ends the setup here, before a pool or
  // device is made: methods 1 & 2 is 0 and returns, 3 & 2 is 2 and goes on.
  if (configured && copy_ != 0 && !(hw_methods_ & kMethodFramesContext)) {
    hw_fmt_ = -1;
    return threads;
  }
  if (hw_fmt_ == -1) {
    const std::string pool = get("pool");
    // Without a hardware format, the "pool" property routes software pictures into native buffers,
    // so getBuffer2 is installed as the allocator.
    if (!pool.empty()) {
      pool_name_ = pool;
      sw_pool_mode_ = true;
      AVGET(avctx, get_buffer2) = &VideoDecoderAVCodec::getBuffer2;
    }
  }
  // Must come before createOrWrapDevice, which asks the pool for its native device.
  createPool();
  // Software decoding and decoders that need no device context are finished here.
  if (dev_type_ == 0) return threads;
  std::string device = get("hwdevice");
  if (device.empty())
    if (const char* env = std::getenv("HWDEVICE")) device = env;
  if (createOrWrapDevice(device) < 0) return -1;
  const char* codecName = codec ? AVGET(codec, name).get() : nullptr;
  if (vkCompute && (codecId == abi::ev::AV_CODEC_ID_FFV1.value() ||
                    (codecName && std::string_view(codecName).find("prores") != std::string_view::npos))) {
    if (vulkanPushConstants8And16(hw_device_ctx_)) {
      std::clog << LogLevel::Info << "Vulkan physical device supports 8/16 bits push constants" << std::endl;
    } else {
      std::clog << LogLevel::Warning
                << "Vulkan physical device does not support 8/16 bits push constants, disable vulkan software defined "
                   "decoders to avoid crash driver"
                << std::endl;
      // Leaves before hw_device_ctx is assigned, so the codec context does not receive the Vulkan
      // device.
      return sw_fallback_ ? threads : 1;
    }
  }
  // A hardware type this decoder has no configuration for would open and then fail every picture: with
  // a fallback it decodes in software (negotiation says so), without one the open fails here.
  if (!configured) {
    if (!sw_fallback_) {
      std::clog << LogLevel::Warning << (codecName ? codecName : "?") << ": hwdec not available, sw fallback is disabled"
                << std::endl;
      return -1;
    }
    std::clog << LogLevel::Info << (codecName ? codecName : "?") << " has no " << (hwcontext.empty() ? hwaccel : hwcontext)
              << " configuration, decoding in software" << std::endl;
    return threads;
  }
  // The codec context gets a reference of its own and frees it with itself; hw_device_ctx_ keeps
  // ours.
  AVGET(avctx, hw_device_ctx) = avrt::av_buffer_ref(hw_device_ctx_);
  if (copy_ == 0 && hw_fmt_ != -1 && hw_fmt_ == avrt::av_get_pix_fmt("qsv")) choosePoolOfQsvSession();
  return threads;
}

// The QSV session's implementation tells which pool takes its surfaces; negotiation creates that pool.
void VideoDecoderAVCodec::choosePoolOfQsvSession() {
  // The buffer's data is the generic device context, whose hwctx points to the QSV part holding
  // the session. If the query fails, pool_name_ keeps the name chosen from the hardware table.
  auto* device = reinterpret_cast<avrt::AVHWDeviceContext*>(AVGET(hw_device_ctx_, data).get());
  auto* qsv = device ? static_cast<avrt::AVQSVDeviceContext*>(static_cast<void*>(AVGET(device, hwctx))) : nullptr;
  int impl = 0;
  if (!qsv || !queryMfxSession(AVGET(qsv, session), &impl)) return;
  if (const char* name = mfxPoolName(impl)) pool_name_ = name;
  char line[128];
  std::snprintf(line, sizeof line, "%s copy: %d MFXQueryIMPL: %#X", pool_name_.c_str(), copy_.load(),
                static_cast<unsigned>(impl));
  std::clog << LogLevel::Info << line << std::endl;
}

// Replaces pool_ with one for pool_name_, or clears it when the name is empty. A pool that cannot
// be created leaves pool_ null and is not an error; createOrWrapDevice then lets FFmpeg make the
// device.
void VideoDecoderAVCodec::createPool() {
  if (pool_name_.empty()) {
    pool_.reset();
    return;
  }
  pool_ = zel::abi::NativeVideoBufferPool::create(pool_name_.c_str());
  if (!pool_) {
    std::clog << LogLevel::Info << "no native buffer pool \"" << pool_name_ << "\"" << std::endl;
    return;
  }
  // The pool lists the setting names it understands, ending with null. Those set as properties on
  // this decoder are passed on, before the closing call with two nulls.
  if (auto* names = static_cast<const char* const*>(pool_->nativeResource("names"))) {
    for (; *names; ++names) {
      const std::string value = get(*names);
      if (!value.empty()) pool_->setNativeResource(*names, value.c_str());
    }
  }
  pool_->setNativeResource(nullptr, nullptr);
}

// Fills hw_device_ctx_ and returns 0, or -1 with it null. Wraps the pool's native device so that
// both sides share it; without one FFmpeg opens the device itself.
int VideoDecoderAVCodec::createOrWrapDevice(const std::string& device) {
  avrt::av_buffer_unref(&hw_device_ctx_);
  const int format = hw_fmt_;
  void* native = pool_ ? pool_->nativeResource(nullptr) : nullptr;
  const bool qsv = isFormatNamed(format, "qsv");
  // QSV takes this path even when the pool has a device, because FFmpeg has to create the MFX
  // session on a child device.
  if (!native || qsv) {
    avrt::AVDictionary* opts = nullptr;
    // A "d3d" property of "9" selects dxva2; other values, and the default "11", select d3d11va.
    if (qsv) avrt::av_dict_set(&opts, "child_device_type", get_or("d3d", "11") == "9" ? "dxva2" : "d3d11va", 0);
    const int ret = avrt::av_hwdevice_ctx_create(&hw_device_ctx_, dev_type_, device.empty() ? nullptr : device.c_str(),
                                                 opts, 0);
    // FFmpeg does not take the dictionary over, so it is freed before the result is checked,
    // covering both outcomes.
    avrt::av_dict_free(&opts);
    if (ret < 0) {
      avrt::logError("avrt::av_hwdevice_ctx_create(&hw_device_ctx_, dev_type_, dev_name, opts, 0)", __FILE__, __LINE__,
                     ret);
      return -1;
    }
    return 0;
  }
  // Wrapping takes three steps in this order: allocate the context, store the native handle in its
  // hwctx, then initialise, which reads that handle.
  hw_device_ctx_ = avrt::av_hwdevice_ctx_alloc(dev_type_);
  if (!hw_device_ctx_) {
    std::clog << LogLevel::Warning << "av_hwdevice_ctx_alloc failed for device type " << dev_type_ << std::endl;
    return -1;
  }
  auto* dc = reinterpret_cast<avrt::AVHWDeviceContext*>(AVGET(hw_device_ctx_, data).get());
  void* hwctx = AVGET(dc, hwctx);
  if (isFormatNamed(format, "cuda")) {
    auto* cuda = static_cast<avrt::AVCUDADeviceContext*>(hwctx);
    AVGET(cuda, cuda_ctx) = native;
    // Older libraries have no stream field in this struct, and writing it would run past their
    // allocation.
    if (avrt::avutil_version() > kAvutilWithCudaStream) {
      void* stream = pool_->nativeResource("stream");
      AVGET(cuda, stream) = stream;
      char line[64];
      std::snprintf(line, sizeof line, "using cuda stream %p for ffmpeg", stream);
      std::clog << LogLevel::Info << line << std::endl;
    }
  } else if (isFormatNamed(format, "vaapi")) {
    AVGET(static_cast<avrt::AVVAAPIDeviceContext*>(hwctx), display) = native;
  } else if (isFormatNamed(format, "d3d11") || isFormatNamed(format, "d3d11va_vld")) {
    // Freeing the context releases the device (an init that fails frees it too): the reference is
    // FFmpeg's, not the pool's. The immediate context and the video interfaces FFmpeg takes itself.
    takeComReference(native);
    AVGET(static_cast<avrt::AVD3D11VADeviceContext*>(hwctx), device) = native;
  }
  const int ret = avrt::av_hwdevice_ctx_init(hw_device_ctx_);
  if (ret < 0) {
    avrt::logError("avrt::av_hwdevice_ctx_init(hw_device_ctx_)", __FILE__, __LINE__, ret);
    avrt::av_buffer_unref(&hw_device_ctx_);
    return -1;
  }
  return 0;
}

// Drops this decoder's references; a device still referenced by a codec or frames context lives
// until those go too. pool_ is kept.
void VideoDecoderAVCodec::releaseHardware(avrt::AVCodecContext*) {
  avrt::av_buffer_unref(&hw_frames_ctx_);
  avrt::av_buffer_unref(&hw_device_ctx_);
}

}  // namespace ffmpeg
