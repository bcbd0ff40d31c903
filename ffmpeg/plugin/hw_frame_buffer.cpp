/*
 * Hands a decoded hardware picture to a native buffer pool in the shape its pixel format calls
 * for, tied to a clone of the frame. The formats are tested in turn and the first match decides
 * the record; a format without a branch of its own passes data[3] itself. Records are locals
 * passed by address, so a pool can read them only during getBuffer, while the surface behind them
 * lives on through the release action.
 */
#include "ffmpeg/plugin/hw_frame_buffer.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

#include "ffmpeg/glue/av_abi.h"
#include "ffmpeg/glue/avrt.h"
#include "ffmpeg/plugin/hw_drm_frame.h"
#include "ffmpeg/plugin/hw_surface_records.h"
#include "zel/d3d_resources.h"

namespace ffmpeg {
namespace {

// One reference to a decoded AVFrame shared by every copy of a release action.
class FrameKeeper {
 public:
  explicit FrameKeeper(avrt::AVFrame* frame) : frame_(frame) {}
  ~FrameKeeper() { release(); }
  FrameKeeper(const FrameKeeper&) = delete;
  FrameKeeper& operator=(const FrameKeeper&) = delete;
  void release() {
    // The exchange gives the pointer to one caller alone, so a second release, a release on
    // another thread or the destructor finds null and does nothing.
    if (avrt::AVFrame* f = frame_.exchange(nullptr)) avrt::av_frame_free(&f);
  }

 private:
  std::atomic<avrt::AVFrame*> frame_;
};

// av_get_pix_fmt returns -1 for a name the loaded FFmpeg doesn't know; without the first test a
// frame of format -1 would match every such name.
bool named(int format, const char* name) { return format != -1 && avrt::av_get_pix_fmt(name) == format; }

std::shared_ptr<zel::abi::NativeVideoBuffer> wrapQsv(zel::abi::NativeVideoBufferPool& pool, const void* surface,
                                                     const std::string& poolName, std::function<void()> release) {
  const QsvSurfaceHandles h = qsvHandlesOf(surface, avrt::avutil_version());
  if (!h.memId) return nullptr;
  if (!h.handlePair) return pool.getBuffer(h.memId, std::move(release));
  if (poolName == "D3D11") {
    zel::abi::DX11Resource resource;
    resource.resource = static_cast<ID3D11DeviceChild*>(h.texture);
    resource.subresource = h.slice;
    // The release action is copied here, not moved, because the call below still needs it when the
    // pool returns no buffer for the record.
    if (auto buffer = pool.getBuffer(&resource, release)) return buffer;
  }
  return pool.getBuffer(h.texture, std::move(release));
}

}  // namespace

std::shared_ptr<zel::abi::NativeVideoBuffer> wrapHardwareFrame(zel::abi::NativeVideoBufferPool& pool,
                                                               const avrt::AVFrame* frame,
                                                               const zel::abi::VideoFormat& sw,
                                                               const std::string& poolName) {
  const int format = AVGET(frame, format);
  // Checked before the clone exists: a descriptor without layers keeps nothing alive.
  std::optional<zel::abi::drm::Frame> drm;
  // The assignment inside the condition also fills drm, and its presence picks the DRM branch
  // further down.
  if (named(format, "drm_prime") && !(drm = drmFrameOf(frame, sw))) return nullptr;
  // The clone takes new references to the same buffers; no pixels are copied.
  auto keeper = std::make_shared<FrameKeeper>(avrt::av_frame_clone(frame));
  std::function<void()> release = [keeper] { keeper->release(); };
  uint8_t* const(&data)[8] = AVGET(frame, data);
  const int(&linesize)[8] = AVGET(frame, linesize);
  if (named(format, "d3d11") || named(format, "d3d11va_vld")) {
    zel::abi::DX11Resource resource;
    resource.resource = reinterpret_cast<ID3D11DeviceChild*>(data[0]);
    // data[1] holds the array slice as a number in a pointer's place, not an address: a pointer
    // value of 3 means slice 3.
    resource.subresource = static_cast<int32_t>(reinterpret_cast<intptr_t>(data[1]));
    return pool.getBuffer(&resource, std::move(release));
  }
  if (drm) return pool.getBuffer(&*drm, std::move(release));
  if (named(format, "d3d12")) {
    zel::abi::D3D12NativeResource resource = d3d12RecordOf(data[0], avrt::avutil_version());
    return pool.getBuffer(&resource, std::move(release));
  }
  if (named(format, "qsv")) return wrapQsv(pool, data[3], poolName, std::move(release));
  if (named(format, "cuda")) {
    CudaPicture picture;
    for (int i = 0; i < 3; ++i) {
      picture.cuptr[i] = reinterpret_cast<uintptr_t>(data[i]);
      picture.stride[i] = linesize[i];
    }
    // This is the program's own format number taken from sw, not FFmpeg's; the frame's own format
    // would only say "cuda".
    picture.format = static_cast<int32_t>(sw.format());
    return pool.getBuffer(&picture, std::move(release));
  }
  return pool.getBuffer(data[3], std::move(release));
}

}  // namespace ffmpeg
