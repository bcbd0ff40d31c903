#include "ffmpeg/plugin/video_decoder_avcodec.h"

#include <iostream>
#include <string_view>

#include "core/ascii_text.h"
#include "core/parse_number.h"
#include "ffmpeg/glue/av_log.h"
#include "ffmpeg/glue/avrt.h"
#include "zel/log.h"

namespace ffmpeg {
namespace {

using zel::abi::LogLevel;

struct Row {
  const char* name;
  const char* hwcontext;  // empty: not preset
  const char* hwaccel;
};
constexpr Row kRows[] = {
    {"AVCodec", "", ""},          {"FFmpeg", "", ""},         {"VAAPI", "vaapi", ""},
    {"vaapi", "vaapi", ""},       {"D3D11", "d3d11va", ""},   {"d3d11va", "d3d11va", ""},
    {"D3D12", "d3d12va", ""},     {"d3d12va", "d3d12va", ""}, {"DXVA", "dxva2", ""},
    {"dxva2", "dxva2", ""},       {"CUVID", "cuda", "cuvid"}, {"cuvid", "cuda", "cuvid"},
    {"NVDEC", "cuda", ""},        {"nvdec", "cuda", ""},      {"QSV", "qsv", "qsv"},
    {"qsv", "qsv", "qsv"},        {"vulkan", "vulkan", "vulkan"},
};

bool integerOn(const std::string& text) {
  int32_t v = 0;
  return !text.empty() && zel::parseInt32(text, &v) && v != 0;
}

}  // namespace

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
    VideoDecoder::registerOnce(name, [name]() -> VideoDecoder* { return new VideoDecoderAVCodec(name); });
  }
}

std::string VideoDecoderAVCodec::resolveName() const {
  if (!zel::startsWith(name_, "FFmpeg") && !zel::startsWith(name_, "AVCodec")) return name_;
  const std::string hwcontext = get("hwcontext");
  const std::string hwaccel = get("hwaccel");
  for (const Row& row : kRows) {
    if (!*row.hwcontext && !*row.hwaccel) continue;
    if (*row.hwcontext && hwcontext != row.hwcontext) continue;
    if (*row.hwaccel && hwaccel != row.hwaccel) continue;
    return row.name;
  }
  if (hwcontext.empty() && hwaccel.empty()) return name_;
  if (!wrapperName().empty()) return std::string(wrapperName());
  std::string name = "FFmpeg";
  if (!hwaccel.empty()) name += ":hwaccel=" + hwaccel;
  if (!hwcontext.empty()) name += ":hwcontext=" + hwcontext;
  return name;
}

int VideoDecoderAVCodec::setupHardware(avrt::AVCodecContext*) {
  name_ = resolveName();
  const std::string hwcontext = get("hwcontext");
  const std::string hwaccel = get("hwaccel");
  const bool swFallback = integerOn(get("sw_fallback"));
  int deviceType = hwcontext.empty() ? 0 : avrt::av_hwdevice_find_type_by_name(hwcontext.c_str());
  if (deviceType < 0) deviceType = 0;
  const bool hwFormat = !hwaccel.empty() && avrt::av_get_pix_fmt(hwaccel.c_str()) >= 0;
  if (deviceType == 0) {
    // Software decoding, or a wrapper decoder chosen by the "hwaccel" suffix that handles its device itself.
    return 0;
  }
  std::string device = get("hwdevice");
  avrt::AVBufferRef* deviceContext = nullptr;
  const int ret = avrt::av_hwdevice_ctx_create(&deviceContext, deviceType, device.empty() ? nullptr : device.c_str(),
                                               nullptr, 0);
  if (ret < 0) {
    avrt::logError("avrt::av_hwdevice_ctx_create(&hw_device_ctx_, dev_type_, dev_name, opts, 0)", __FILE__, __LINE__,
                   ret);
    std::clog << LogLevel::Warning << name_ << ": no " << hwcontext << " device, the decoder does not open"
              << std::endl;
    return -1;
  }
  avrt::av_buffer_unref(&deviceContext);
  if (!swFallback) {
    std::clog << LogLevel::Warning << name_ << ": hardware frame output is not available in this build" << std::endl;
    return -1;
  }
  std::clog << LogLevel::Info << name_ << ": hardware frame output is not available in this build, "
            << (hwFormat ? hwaccel : hwcontext) << " falls back to software decoding" << std::endl;
  return 0;
}

}  // namespace ffmpeg
