// CompressedGLInterop: uploads block-compressed textures (a CompressedBuffers record) into GL textures of
// the current context, without decoding them. The textures belong to the interop, one pair per GL
// context, and every map in that context overwrites them with the record's blocks; a record of another
// size or format than theirs has them made again.
//
// Threads: map runs on the consumer's GL thread with its context current. The immutable-storage setting
// (GL_IMMUTABLE_TEX) is process-wide; it is read once and may only drop to -1 afterwards.
// Ownership: the per-context textures are released by each context when it is destroyed, or when the
// interop is gone at that context's next local-data change.
#pragma once

#include <memory>

#include "zel/compressed_buffers.h"
#include "zel/native_video_buffer.h"

namespace zel {

class CompressedGLInterop {
 public:
  CompressedGLInterop();
  ~CompressedGLInterop();
  CompressedGLInterop(const CompressedGLInterop&) = delete;
  CompressedGLInterop& operator=(const CompressedGLInterop&) = delete;

  // Uploads the record's textures into this context's pair (unless they already hold the picture, a
  // number unique per buffer) and fills result and param. False (logged, result cleared) without a current
  // context, or when texture 0's blocks could not be uploaded.
  bool map(const abi::CompressedBuffers& record, uint64_t picture, abi::GLMapResult* result,
           abi::MapParameter* param);

  // The process-wide immutable-storage setting: > 0 glTexStorage2D, 0 pre-allocated glTexImage2D, -1
  // allocation by the first compressed upload.
  static int immutableStorage();

 private:
  class Private;
  std::unique_ptr<Private> d_;
};

// bc34cocgsy when a second texture is present, else the first texture's format.
abi::PixelFormat compressedFrameFormat(const abi::CompressedBuffers& record);

}  // namespace zel
