// The dav1d back-end's plug-in entry: registers the "dav1d" video decoder (no library is loaded here).
#include <mutex>

#include "codec/auto_preference.h"
#include "ffmpeg/plugin/builtin_entries.h"
#include "ffmpeg/plugin/dav1d_runtime.h"
#include "ffmpeg/plugin/video_decoder_dav1d.h"
#include "zel/version.h"

extern "C" int32_t dav1d_plugin_load(void*) {
  static std::once_flag once;
  std::call_once(once, [] {
    zel::abi::VideoDecoder::registerOnce("dav1d",
                                         []() -> zel::abi::VideoDecoder* { return new ffmpeg::VideoDecoderDav1d(); });
    // "auto" takes it for AV1 while the library loads: FFmpeg's dav1d wrapper, with its automatic
    // threads, can wait for ever inside dav1d 1.0.0 on a damaged stream, where this decoder ends.
    zel::preferForAutoVideo("av1", "dav1d", [] { return dav1d::runtime().loaded; });
  });
  return zel::abi::abiVersion();
}
