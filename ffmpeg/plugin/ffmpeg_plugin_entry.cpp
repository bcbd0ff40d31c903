// The FFmpeg back-end's entry in the built-in plug-in table: installs the loader hooks and the option
// handler, then registers the FFmpeg components by name in a fixed order. No FFmpeg library is loaded here.
//
// Threads: called on the loading thread at library load (and possibly again later by anyone); the
// registrations run once per process.
#include <cstdint>
#include <mutex>

#include "ffmpeg/glue/avrt.h"
#include "ffmpeg/glue/ffmpeg_options.h"
#include "ffmpeg/plugin/audio_decoder_ffmpeg.h"
#include "ffmpeg/plugin/audio_encoder_ffmpeg.h"
#include "ffmpeg/plugin/audio_processor_swr.h"
#include "ffmpeg/plugin/av_format_io.h"
#include "ffmpeg/plugin/avfilter_audio_processor.h"
#include "ffmpeg/plugin/avfilter_video_processor.h"
#include "ffmpeg/plugin/builtin_entries.h"
#include "ffmpeg/plugin/ffmpeg_packet_io.h"
#include "ffmpeg/plugin/ffmpeg_plugin_entry.h"
#include "ffmpeg/plugin/subtitle_decoder_ffmpeg.h"
#include "ffmpeg/plugin/video_decoder_avcodec.h"
#include "ffmpeg/plugin/video_encoder_avcodec.h"
#include "ffmpeg/plugin/video_processor_sws.h"
#include "zel/global_option.h"
#include "zel/version.h"

namespace ffmpeg {
namespace {

uint64_t g_optionToken = 0;

void installGlueHooks() {
  static std::once_flag once;
  std::call_once(once, [] {
    avrt::setHooks(&libraryModuleFromOption, &libraryPathFromOption, &onFFmpegLibraryLoaded);
    zel::abi::OnGlobalOptionChanged({}, &g_optionToken);  // drops a handler of an earlier registration
    zel::abi::OnGlobalOptionChanged(&onFFmpegOptionChanged, &g_optionToken);
  });
}

// The registration order, which is also the order the registries list the names in. A step whose
// components are not part of the back-end yet has no function; it gets one when they land, in place.
struct RegistrationStep {
  const char* components;
  void (*run)();
};
constexpr RegistrationStep kRegistrationOrder[] = {
    {"loader hooks and option handler", &installGlueHooks},
    {"AudioDecoder: FFmpeg, AudioToolbox", &AudioDecoderFFmpeg::registerAll},
    {"VideoDecoder: AVCodec, FFmpeg, VAAPI, vaapi, D3D11, d3d11va, D3D12, d3d12va, DXVA, dxva2, CUVID, cuvid, "
     "NVDEC, nvdec, QSV, qsv, vulkan",
     &VideoDecoderAVCodec::registerAll},
    {"SubtitleDecoder: FFmpeg", &SubtitleDecoderFFmpeg::registerAll},
    {"AudioEncoder: FFmpeg", &AVCodecAudioEncoder::registerAll},
    {"VideoEncoder: AVCodec, FFmpeg, vulkan, qsv, nvenc, amf, mf, d3d12va, vaapi", &AVCodecVideoEncoder::registerAll},
    {"MediaIO: FFmpeg", &registerAVFormatIO},
    {"PacketIO: FFmpeg", &registerFFmpegPacketIO},
    {"FrameProcessor<AudioFrame>: AVFilter", &registerAVFilterAudio},
    {"FrameProcessor<VideoFrame>: AVFilter", &registerAVFilterVideo},
    {"FrameProcessor<AudioFrame>: SWResample", &registerSWResample},
    {"FrameProcessor<VideoFrame>: SWScale", &registerSWScale},
};

}  // namespace

void registerFFmpegPlugins() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (const RegistrationStep& step : kRegistrationOrder)
      if (step.run) step.run();
  });
}

}  // namespace ffmpeg

extern "C" int32_t ffmpeg_plugin_load(void*) {
  ffmpeg::registerFFmpegPlugins();
  return zel::abi::abiVersion();
}
