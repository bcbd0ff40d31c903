/*
 * Does nothing, so shared callers need no platform check of their own.
 */
#include "ffmpeg/plugin/com_reference.h"

namespace ffmpeg {

void takeComReference(void*) {}

}  // namespace ffmpeg
