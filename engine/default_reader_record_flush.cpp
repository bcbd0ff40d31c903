// DefaultFrameReader: the seek's mark in a recording. Nothing to mark while the reader does not record.
#include "engine/default_frame_reader.h"

namespace zel {

void DefaultFrameReader::recordFlush() {}

}  // namespace zel
