#include "io/builtin_media_io.h"

namespace zel {

void registerBuiltinMediaIOs() {
  // "WinRT" and "DiskCache" join this list when their back-ends exist.
  registerMemIO();
  registerStreamIO();
}

}  // namespace zel
