// Waiting for input on a descriptor that FFmpeg's "pipe" or "fd" protocol reads: its read() waits in the
// kernel and FFmpeg asks its interrupt callback nothing meanwhile, so an abort could never end it. The byte
// IO waits here first, asking stop between short slices, and reads once a read no longer waits.
//
// Threads: the thread about to read the descriptor; stop is called on it.
#pragma once

#include <functional>

namespace ffmpeg {

// True once a read of fd would not wait (bytes, the end of the input, an error, or a descriptor that is no
// pipe); false when stop returned true first.
bool waitForDescriptorInput(int fd, const std::function<bool()>& stop);

}  // namespace ffmpeg
