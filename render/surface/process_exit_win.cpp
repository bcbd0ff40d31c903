#include "render/surface/process_exit.h"

namespace XRS {

// The other threads are gone (or stopped under the loader lock) when a library's exit handlers run here.
void runAtProcessExit(void (*)()) {}

}  // namespace XRS
