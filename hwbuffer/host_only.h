// ROFA_HOST=1 (read once per process) keeps the built-in pools' buffers off the GPU targets, so that every
// consumer maps host memory.
//
// Threads: any thread.
#pragma once

namespace zel {

bool hostMapsOnly();

}  // namespace zel
