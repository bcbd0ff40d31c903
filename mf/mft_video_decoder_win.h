// MFTVideoDecoder: the video decoder "MFT", a Media Foundation transform chosen and driven by MFTCodec.
// It refuses streams the transforms cannot take (mft_video_rules.h), sets the transform's codec
// properties, builds and scores the media types, follows output type changes (format, coded size,
// display aperture, colour, HDR metadata) and turns output samples into frames. A Direct3D 12, 11 or 9
// device manager is handed to a transform that is aware of it, and the matching pool ("D3D12", "D3D11",
// "D3D9") wraps its GPU pictures with "copy" 0 (the frame's native buffer holds the sample); "copy" 1
// views and "copy" 2 copies their locked host image. Host-memory samples become views of the locked
// buffer.
//
// Threads: open, close, flushCodec, decode and processOutput run on the owning decode thread. With an
// asynchronous transform onOutput and onOutputTypeChanged run on Media Foundation's work-queue threads:
// the output state (frame template, stride, rows) is guarded by output_mtx_, and frames wait in pending_
// until the decode thread hands them to frameDecoded. onPropertyChanged may run on any thread ("copy"
// is atomic).
// Ownership: host-plane views hold the buffer's lock (and the buffer) until the frame's planes go; native
// buffers hold the output sample until they go (on any thread).
#pragma once

#include <atomic>
#include <mutex>

#include "d3d/d3d9_device.h"
#include "mf/mf_dxgi_manager_win.h"
#include "mf/mft_codec_win.h"
#include "mf/mft_frame_queue.h"
#include "mf/mft_gpu_picture_win.h"
#include "zel/video_decoder.h"
#include "zel/video_frame.h"

namespace zel::abi {

class MFTVideoDecoder final : public VideoDecoder, public MFTCodec {
 public:
  MFTVideoDecoder();
  ~MFTVideoDecoder() override;

  const char* name() const override { return "MFT"; }
  bool open() override;
  bool close() override;
  bool flushCodec() override;
  int decode(const Packet& packet) override;

  // The Direct3D version in use after the transform was set up (12, 11, 9; 0: no device manager).
  int direct3DVersion() const { return d3d_; }

 protected:
  bool processOutput(int flags) override;
  void onPropertyChanged(const std::string& key, const std::string& value) override;

  bool onMFTCreated(IMFTransform* mft) override;
  std::shared_ptr<Buffer> preprocess(const Packet& packet) override { return VideoDecoder::preprocess(packet); }
  bool setInputTypeAttributes(IMFAttributes* type) override;
  bool setOutputTypeAttributes(IMFAttributes*) override { return true; }
  int getInputTypeScore(IMFAttributes* type) override;
  int getOutputTypeScore(IMFAttributes* type) override;
  bool onOutputTypeChanged(DWORD streamId, const ComPtr<IMFMediaType>& type) override;
  bool onOutput(const ComPtr<IMFSample>& sample) override;

 private:
  struct OutputState {
    VideoFrame frame;  // the template: frame size, format, colour, HDR metadata, aspect ratio
    int stride = 0;    // bytes per line of plane 0 at the coded width
    int rows = 0;      // coded height
  };
  OutputState outputState() const;
  bool convert(const ComPtr<IMFSample>& sample, const OutputState& state, VideoFrame& frame);
  void deliverPending();
  // The Direct3D 11 output stream attributes of the options (sharing, bind flags) on the transform's
  // output stream, where they apply; false when the transform or an option fails.
  bool setD3D11OutputAttributes(DWORD streamId);
  // Makes the pool of that name the one for GPU pictures (none, logged, when it is not registered).
  void usePool(const char* name);
  // The picture in a native buffer of the decoder's pool, holding the sample; null (logged) when the
  // decoder has no pool for this kind of picture or the pool refuses it: the host path takes over.
  std::shared_ptr<NativeVideoBuffer> nativeBufferOf(const GpuPicture& picture, const ComPtr<IMFSample>& sample);

  std::atomic<int> copy_{0};
  int d3d_ = 0;
  PixelFormat format_ = PixelFormat::unknown;
  GUID subtype_ = GUID_NULL;
  mutable std::mutex output_mtx_;
  OutputState output_;  // under output_mtx_
  MFTFrameQueue<VideoFrame> pending_;
  D3D9::Manager d3d9_;
  DXGIDeviceManager dxgi_;
  std::shared_ptr<NativeVideoBufferPool> nativePool_;  // the pool for GPU pictures; null without a device
  std::string nativePoolName_;                        // its name: "D3D12", "D3D11", "D3D9"
};

}  // namespace zel::abi
