// Buffers shared with FFmpeg without copying: AVRefBuffer / AVRefBuffer2D hold a reference to an FFmpeg
// AVBufferRef and present its bytes as a library Buffer; lendBuffer goes the other way and wraps a library
// Buffer into a read-only AVBufferRef.
//
// Threads: any thread. Ownership: makeBuffer/makeBuffer2D take a reference of their own (the caller keeps
// its ref); lendBuffer's AVBufferRef belongs to the caller (or to whatever FFmpeg object it is put into)
// and keeps the Buffer alive until FFmpeg drops the last reference, on any thread. data() may replace the
// held reference with a private copy, so nobody may read through constData() while another thread writes.
// FFmpeg must stay loaded while such buffers exist.
#pragma once

#include <cstddef>
#include <memory>

#include "core/mem_buffer.h"
#include "ffmpeg/glue/av_types.h"

namespace ffmpeg {

using zel::Buffer;
using zel::Buffer2D;

// The bytes of ref from offset on; size <= 0 means up to the end of the referenced buffer. Empty for null.
std::shared_ptr<Buffer> makeBuffer(avrt::AVBufferRef* ref, size_t offset, int size);
// The same as a plane with stride bytes per row.
std::shared_ptr<Buffer2D> makeBuffer2D(avrt::AVBufferRef* ref, int stride, size_t offset, int size);

// The bytes of ref from p on (size <= 0: to the end); empty when p does not lie inside ref's data.
std::shared_ptr<Buffer> makeBufferAt(avrt::AVBufferRef* ref, const uint8_t* p, int size);
std::shared_ptr<Buffer2D> makeBuffer2DAt(avrt::AVBufferRef* ref, const uint8_t* p, int stride, int size);

// A read-only AVBufferRef over buffer's bytes that holds one more reference to it; null for null.
avrt::AVBufferRef* lendBuffer(std::shared_ptr<Buffer> buffer);

// The data pointer and size of an FFmpeg buffer reference in the loaded release.
uint8_t* bufferData(const avrt::AVBufferRef* ref);
size_t bufferSize(const avrt::AVBufferRef* ref);

}  // namespace ffmpeg
