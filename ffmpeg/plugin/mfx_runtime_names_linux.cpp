/*
 * Supplies the Linux shared-library names that runtime loading walks until the null.
 */
#include "ffmpeg/plugin/mfx_session.h"

namespace ffmpeg {

const char* const* mfxRuntimeNames() {
  static const char* const names[] = {"libvpl.so.2", "libmfx.so.1", nullptr};
  return names;
}

}  // namespace ffmpeg
