/*
 * Runs the built-in IO registrations one after another, in fixed order.
 */
#include "io/builtin_media_io.h"

namespace zel {

void registerBuiltinMediaIOs() {
  registerWinRTIO();
  registerMemIO();
  registerStreamIO();
  registerDiskCache();
}

}  // namespace zel
