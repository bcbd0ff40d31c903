/*
 * Adds one COM reference, which the object's new holder must release.
 */
#include "ffmpeg/plugin/com_reference.h"

#include <unknwn.h>

namespace ffmpeg {

void takeComReference(void* object) {
  if (object) static_cast<IUnknown*>(object)->AddRef();
}

}  // namespace ffmpeg
