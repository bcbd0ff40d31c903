// Helpers of the FFmpeg tests.
#pragma once

#include <string>

#include "core/platform/platform.h"
#include "ffmpeg/glue/av_abi.h"

namespace ffmpeg::test {

// The Linux test machine has Debian's FFmpeg 5.1; the Windows build runs without FFmpeg.
inline bool ffmpegInstalled() { return std::string(zel::platform::buildTargetText()) == "Linux"; }

// Views structures as a release for the life of the object.
class ForcedRelease {
 public:
  explicit ForcedRelease(int release, uint32_t avutilVersion = UINT32_MAX) {
    abi::forceReleaseForTest(release, avutilVersion);
  }
  ~ForcedRelease() { abi::forceReleaseForTest(0); }
  ForcedRelease(const ForcedRelease&) = delete;
  ForcedRelease& operator=(const ForcedRelease&) = delete;
};

// Zeroed memory large enough for any release's structure, standing in for an FFmpeg object.
struct FakeObject {
  alignas(16) unsigned char bytes[4096] = {};
  template <typename T>
  T* as() {
    return reinterpret_cast<T*>(bytes);
  }
  long offsetOf(const void* p) const { return static_cast<const unsigned char*>(p) - bytes; }
};

}  // namespace ffmpeg::test
