// ROFA_HOST=1 (exactly "1", read once per process) sends every consumer of a built-in pool to host memory:
// the pools then refuse their GPU targets.
#pragma once

namespace zel {

bool gpuTargetsDisabled();

}  // namespace zel
