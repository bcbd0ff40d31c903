// VideoDecoderAVCodec: the registered libavcodec video decoder, under the names of its registration table
// (software "AVCodec" and "FFmpeg", and the hardware names that preset "hwcontext" / "hwaccel").
// Hardware frame output is not part of this build: a hardware name resolves its device type and asks
// FFmpeg for the device; a device that cannot be created fails the open with a log line, one that can is
// released again and the stream decodes in software when "sw_fallback" allows it.
//
// Threads: as VideoDecoderFFmpegBase (decode thread; properties from any thread).
// Ownership: registration creates the objects; the device reference lives only inside setupHardware.
#pragma once

#include <string>

#include "ffmpeg/plugin/video_decoder_ffmpeg_base.h"

namespace ffmpeg {

class VideoDecoderAVCodec final : public VideoDecoderFFmpegBase {
 public:
  // name: a row of the registration table (its presets are set here).
  explicit VideoDecoderAVCodec(const char* name);

  const char* name() const override { return name_.c_str(); }
  // The table row matching the "hwcontext" / "hwaccel" properties for the generic names.
  std::string resolveName() const;

  // Registers every row of the table, in its order.
  static void registerAll();

 protected:
  int setupHardware(avrt::AVCodecContext* avctx) override;

 private:
  std::string name_;
};

}  // namespace ffmpeg
