// VideoDecoderDav1d: AV1 through the dav1d library, without FFmpeg, registered as "dav1d". Pictures leave
// as frames whose planes point into dav1d's picture memory; the picture is returned to dav1d when the last
// plane is released.
//
// Threads: open, decode, flushCodec and close run on the decode thread; dav1d's workers call the logger;
// plane buffers may be released on any thread.
// Ownership: the decoder owns its dav1d context (closed by close and by the destructor) and the pending
// data block; each frame shares its picture.
#pragma once

#include <memory>

#include "ffmpeg/plugin/dav1d_api.h"
#include "zel/video_decoder.h"

namespace ffmpeg {

using zel::abi::Packet;
using zel::abi::VideoFrame;

class VideoDecoderDav1d final : public zel::abi::VideoDecoder {
 public:
  VideoDecoderDav1d();
  ~VideoDecoderDav1d() override;

  const char* name() const override { return "dav1d"; }
  bool open() override;
  bool close() override;
  bool flushCodec() override;
  int decode(const Packet& packet) override;

  // The library pixel format of a dav1d layout and bit depth (hbd 0, 1, 2); rgb takes 4:4:4 as GBR.
  static int pixelFormatOf(int layout, int hbd, bool rgb);
  // The frame-thread and tile-thread counts of dav1d releases before 1.0.
  static void threadsBefore1(int threads, int tiles, int frames, unsigned hardwareThreads, int* outFrames,
                             int* outTiles);

 private:
  void resetData();

  std::unique_ptr<dav1d::Data> data_;
  dav1d::Context* ctx_ = nullptr;
};

}  // namespace ffmpeg
