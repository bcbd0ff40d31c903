// The library's load sequence: the one ordered list of load steps, run once by the library's only static
// initialiser with side effects. This folder sits above every other one, so it is the only code that may
// name the built-in components of every folder.
//
// Threads: the steps run on the loading thread before any exported function can be called; afterwards
// startupSteps() may be read from any thread.
#pragma once

#include <string>
#include <vector>

namespace zel {

// Names of the load steps in the order they ran (for diagnostics and tests).
const std::vector<std::string>& startupSteps();

}  // namespace zel
