// The dav1d back-end's plug-in entry: registers the "dav1d" video decoder (no library is loaded here).
#include <mutex>

#include "ffmpeg/plugin/builtin_entries.h"
#include "ffmpeg/plugin/video_decoder_dav1d.h"
#include "zel/version.h"

extern "C" int32_t dav1d_plugin_load(void*) {
  static std::once_flag once;
  std::call_once(once, [] {
    zel::abi::VideoDecoder::registerOnce("dav1d",
                                         []() -> zel::abi::VideoDecoder* { return new ffmpeg::VideoDecoderDav1d(); });
  });
  return zel::abi::abiVersion();
}
