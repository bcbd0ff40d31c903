/*
 * Adapts a MediaIO to libavformat's byte callbacks. createAVIO returns a handle whose releaser
 * matches the owner: a borrowed context is left alone, one allocated here is freed with its
 * buffer. The MediaIO pointer travels as the context's opaque value, which is how the callbacks
 * reach it.
 */
#include "ffmpeg/plugin/custom_avio.h"

#include <climits>
#include <iostream>

#include "core/ascii_text.h"
#include "core/format_string.h"
#include "ffmpeg/glue/av_abi.h"
#include "ffmpeg/plugin/av_format_io.h"
#include "zel/log.h"

namespace ffmpeg {
namespace {

using zel::abi::LogLevel;
using zel::abi::MediaIO;

constexpr int kSeekSize = 0x10000;  // AVSEEK_SIZE

int readPacket(void* opaque, uint8_t* buf, int size) {
  const int64_t n = static_cast<MediaIO*>(opaque)->read(buf, size);
  if (n > 0) return static_cast<int>(n);
  if (n < 0) return avrt::AVERROR_EXIT;
  // Zero bytes for a non-empty request means the end of input, which FFmpeg expects as AVERROR_EOF
  // and not as 0.
  return size <= 0 ? 0 : avrt::AVERROR_EOF;
}

int writePacket(void* opaque, const uint8_t* buf, int size) {
  const int64_t n = static_cast<MediaIO*>(opaque)->write(buf, size);
  // Clamped because a plain cast could change the sign: 3000000000 becomes INT_MAX, not a negative
  // number that reads as an error.
  return n < INT_MIN ? INT_MIN : n > INT_MAX ? INT_MAX : static_cast<int>(n);
}

int64_t seekPacket(void* opaque, int64_t offset, int whence) {
  auto* io = static_cast<MediaIO*>(opaque);
  // With this flag FFmpeg asks for the total size and the position must not move; a negative size
  // is answered as 0.
  if (whence & kSeekSize) {
    const int64_t size = io->size();
    return size < 0 ? 0 : size;
  }
  if (whence == 0 && offset < 0) return -1;
  return io->seek(offset, whence) ? io->position() : -1;
}

void releaseNothing(avrt::AVIOContext*) {}

void releaseOwned(avrt::AVIOContext* ctx) {
  if (!ctx) return;
  std::clog << LogLevel::Debug << zel::formatString("free custome avio: %p", static_cast<void*>(ctx)) << std::endl;
  // The buffer is taken from the context because FFmpeg may have replaced the one given at
  // allocation, and avio_context_free does not free it.
  avrt::av_freep(&AVGET(ctx, buffer));
  avrt::avio_context_free(&ctx);
}

}  // namespace

AVIOHandle createAVIO(MediaIO* io) {
  if (!io) return AVIOHandle(nullptr, &releaseNothing);
  auto* formatIo = dynamic_cast<AVFormatIO*>(io);
  if (formatIo) {
    if (avrt::AVIOContext* shared = formatIo->sharedContext()) {
      std::clog << LogLevel::Debug << zel::formatString("%p avio", static_cast<void*>(shared)) << std::endl;
      return AVIOHandle(shared, &releaseNothing);
    }
  }
  const int64_t wanted = io->bufferSize();
  const int size = wanted <= 0 ? 32768 : wanted > INT_MAX / 2 ? INT_MAX / 2 : static_cast<int>(wanted);
  auto* buffer = static_cast<unsigned char*>(avrt::av_malloc(static_cast<size_t>(size)));
  if (!buffer) return AVIOHandle(nullptr, &releaseNothing);
  const bool writable = io->accessMode() == MediaIO::AccessMode::Write && io->isWritable();
  avrt::AVIOContext* ctx =
      avrt::avio_alloc_context(buffer, size, writable ? 1 : 0, io, &readPacket, &writePacket, &seekPacket);
  if (!ctx) {
    // Without a context nothing else owns the buffer yet.
    avrt::av_free(buffer);
    return AVIOHandle(nullptr, &releaseNothing);
  }
  // avio_alloc_context marks a context with a seek callback as seekable, so a stream that cannot
  // seek has to clear this.
  AVGET(ctx, seekable) = io->isSeekable() ? 1 : 0;
  if (formatIo) {
    // Lets FFmpeg's option search reach the protocol context below this one.
    if (const avrt::AVClass* avClass = formatIo->avClass()) {
      std::clog << LogLevel::Debug << zel::formatString("%p avio set class", static_cast<const void*>(avClass))
                << std::endl;
      AVGET(ctx, av_class) = avClass;
    }
  }
  return AVIOHandle(ctx, &releaseOwned);
}

std::string from_file_uri(const std::string& url) {
  if (!zel::startsWith(url, "file:")) return url;
  size_t at = 5;
  if (at >= url.size() || url[at] != '/') return url;
  while (at < url.size() && url[at] == '/') ++at;
  const bool drive = at + 1 < url.size() && ((url[at] >= 'A' && url[at] <= 'Z') || (url[at] >= 'a' && url[at] <= 'z')) &&
                     url[at + 1] == ':';
  return drive ? url.substr(at) : url;
}

}  // namespace ffmpeg
