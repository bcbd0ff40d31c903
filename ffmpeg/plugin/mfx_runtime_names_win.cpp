/*
 * Supplies the Windows DLL names, oneVPL first, ending with a null.
 */
#include "ffmpeg/plugin/mfx_session.h"

namespace ffmpeg {

const char* const* mfxRuntimeNames() {
  static const char* const names[] = {"libvpl.dll", "libmfx64.dll", nullptr};
  return names;
}

}  // namespace ffmpeg
