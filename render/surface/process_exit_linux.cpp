/*
 * Hands the handler to atexit, which runs handlers in reverse order of registration.
 */
#include "render/surface/process_exit.h"

#include <cstdlib>

namespace XRS {

void runAtProcessExit(void (*handler)()) { std::atexit(handler); }

}  // namespace XRS
