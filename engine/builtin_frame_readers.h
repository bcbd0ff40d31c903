// The frame readers registered at load: "VideoReaderTest" (for the extension "videoonlytest") and then
// "default". Their reader implementation is not in this build yet: until it is, both names and their
// extension lists are registered and create() gives an empty pointer with a log line saying so.
//
// Threads: called once by the load sequence, on the loading thread.
#pragma once

namespace zel {

void registerBuiltinFrameReaders();

}  // namespace zel
