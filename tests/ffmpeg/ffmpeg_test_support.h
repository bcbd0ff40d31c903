// Helpers of the FFmpeg tests.
#pragma once

#include <filesystem>
#include <string>

#include "core/platform/platform.h"
#include "ffmpeg/glue/av_abi.h"
#include "support/child_process.h"

namespace ffmpeg::test {

inline bool onLinux() { return std::string(zel::platform::buildTargetText()) == "Linux"; }

// The FFmpeg release the tests run on, told without loading it (0: none): Debian's 5.1 on Linux; on Windows
// the 4.0 DLLs that scripts/windows-ffmpeg fetched and the build copied beside the test program.
inline int installedRelease() {
  if (onLinux()) return 5;
  static const bool dllsBesideProgram =
      std::filesystem::exists(zel::test::testProgramDirectory() + "avutil-56.dll");
  return dllsBesideProgram ? 4 : 0;
}
inline bool ffmpegInstalled() { return installedRelease() > 0; }
// Skips the calling test where the build's test environment has no FFmpeg.
#define ZEL_REQUIRE_FFMPEG() \
  if (!::ffmpeg::test::ffmpegInstalled()) GTEST_SKIP() << "no FFmpeg in this build's test environment"
// The loaded avutil's version text of that release ("57.28.100" on Linux, "56.14.100" under Wine).
inline const char* installedAvutilVersion() { return installedRelease() == 5 ? "57.28.100" : "56.14.100"; }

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
