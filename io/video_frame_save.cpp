// VideoFrame::save: one frame to a file, as its raw plane bytes through a byte IO opened for writing, or
// encoded as a one-frame file by the frame writer (through the function the load sequence installs).
#include <atomic>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "core/format_string.h"
#include "io/frame_file_encoder.h"
#include "zel/log.h"
#include "zel/media_io.h"
#include "zel/native_video_buffer.h"
#include "zel/video_frame.h"

namespace zel {
namespace {

std::atomic<FrameFileEncoder> g_frameFileEncoder{nullptr};

}  // namespace

FrameFileEncoder setFrameFileEncoder(FrameFileEncoder encoder) { return g_frameFileEncoder.exchange(encoder); }

}  // namespace zel

namespace zel::abi {
namespace {

// The raw plane bytes are written when the path's extension or the given format names the frame's pixel
// format, or when there is neither an extension nor a format.
bool savesRaw(const char* path, const char* format, const VideoFormat& frameFormat) {
  const char* name = frameFormat.name();
  const char* dot = std::strrchr(path, '.');
  if (dot && std::strcmp(dot + 1, name) == 0) return true;
  if (!dot && !format) return true;
  return format && std::strcmp(format, name) == 0;
}

// A negative size (a bottom-up stride from a map) is refused rather than written as nothing.
bool writeAll(MediaIO& io, const uint8_t* data, int64_t size) {
  if (size == 0) return true;
  return size > 0 && data && io.write(data, size) == size;
}

// The host planes in slot order, stride padding included.
bool writeHostPlanes(const VideoFrame& frame, MediaIO& io) {
  for (int i = 0; i < frame.format().planeCount(); ++i) {
    const std::shared_ptr<Buffer2D> plane = frame.buffer(i);
    if (!plane) continue;
    if (!writeAll(io, plane->constData(), static_cast<int64_t>(plane->size()))) return false;
  }
  return true;
}

// The planes of the native buffer mapped to host memory, stride x rows bytes each.
bool writeNativePlanes(const VideoFrame& frame, NativeVideoBuffer& native, MediaIO& io) {
  MapParameter param;
  param.format = frame.format().format();
  param.width[0] = frame.width();
  param.height[0] = frame.height();
  auto* mapped = static_cast<const HostMapResult*>(native.map(NativeVideoBuffer::HostMemory, &param));
  if (!mapped) return false;
  const VideoFormat hostFormat(static_cast<PixelFormat>(param.format));
  const int width = frame.width();
  const int height = frame.height();
  bool ok = hostFormat.isValid();
  for (int i = 0; ok && i < 4 && mapped->planes[i]; ++i) {
    int64_t bytes;
    if (hostFormat.isCompressed()) {
      bytes = hostFormat.bytesForPlane(width, height, i);
    } else {
      const int rows = param.height[i] > 0 ? param.height[i] : hostFormat.height(height, i);
      bytes = static_cast<int64_t>(param.stride[i]) * rows;
    }
    ok = writeAll(io, mapped->planes[i], bytes);
  }
  native.unmap(NativeVideoBuffer::HostMemory);
  return ok;
}

}  // namespace

bool VideoFrame::save(const char* path, const char* format, float) const {
  if (!path || !*path) {
    std::clog << LogLevel::Warning << "VideoFrame::save: no path" << std::endl;
    return false;
  }
  if (!savesRaw(path, format, this->format())) {
    const FrameFileEncoder encode = g_frameFileEncoder.load();
    if (!encode) {
      std::clog << LogLevel::Warning
                << formatString("VideoFrame::save: no frame writer in this build to encode %s", path) << std::endl;
      return false;
    }
    const bool ok = encode(*this, path);
    if (!ok) std::clog << LogLevel::Warning << formatString("VideoFrame::save: encoding %s failed", path) << std::endl;
    return ok;
  }
  const std::unique_ptr<MediaIO> io(MediaIO::createForUrl(path, MediaIO::AccessMode::Write));
  if (!io) {
    std::clog << LogLevel::Warning << formatString("VideoFrame::save: no byte IO writes %s", path) << std::endl;
    return false;
  }
  const std::shared_ptr<Buffer2D> plane0 = buffer(0);
  const std::shared_ptr<NativeVideoBuffer> native = nativeBuffer(Main);
  bool ok;
  if (plane0 && plane0->constData()) {
    ok = writeHostPlanes(*this, *io);
  } else if (native) {
    ok = writeNativePlanes(*this, *native, *io);
  } else {
    std::clog << LogLevel::Warning << formatString("VideoFrame::save: the frame has no picture for %s", path)
              << std::endl;
    return false;
  }
  // Closing stores what the byte IO still buffers: a short write there fails the save too.
  ok = io->setUrl("") && ok;
  if (!ok)
    std::clog << LogLevel::Warning << formatString("VideoFrame::save: writing %s failed", path) << std::endl;
  return ok;
}

}  // namespace zel::abi
