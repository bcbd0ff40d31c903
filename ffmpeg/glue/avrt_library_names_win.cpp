#include "ffmpeg/glue/avrt_loader.h"

namespace avrt::detail {

// Some Windows builds pack all seven libraries into one ffmpeg-<release>.dll.
bool combinedLibrarySupported() { return true; }

}  // namespace avrt::detail
