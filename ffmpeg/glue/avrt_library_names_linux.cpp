#include "ffmpeg/glue/avrt_loader.h"

namespace avrt::detail {

// Linux distributions ship the seven libraries separately; there is no single combined library file.
bool combinedLibrarySupported() { return false; }

}  // namespace avrt::detail
