// The mapping of a set of registered graphics resources for the transfers into them: mapped and unmapped
// around each transfer (the unmap completes the copies for the graphics API), or, with "persistent",
// mapped at the first transfer and kept across the following ones, each then completed by a stream
// synchronisation. A kept mapping ends when its resources are to be unregistered (a size or format change,
// the end of their GL context or Direct3D record), or at the first transfer without "persistent". What the
// mapping gave (device pointers, arrays) stays valid while it is kept: callers ask for it again only when
// begin() says the resources were mapped anew.
//
// Threads: the thread of the transfers, with the resources' CUDA context current (release pushes it
// itself). Ownership: the resources stay the caller's; the mapping only maps and unmaps them.
#pragma once

#include "hwbuffer/cuda/cuda_driver.h"

namespace zel::cuda {

class CudaGraphicsMapping {
 public:
  // Maps the first count resources on stream unless they are kept mapped; fresh: whether they were
  // mapped now (what the mapping gives must be asked for again). False (a check line) when the map fails.
  bool begin(CUgraphicsResource* resources, unsigned count, CUstream stream, bool* fresh);
  // Ends a transfer: keep, the resources stay mapped and the stream is synchronised; else they are unmapped
  // on stream. A failure is a check line; the mapping then holds nothing.
  void finish(CUstream stream, bool keep);
  // Unmaps a kept mapping (in context, pushed here) before the resources go; nothing when none is kept.
  void release(CUcontext context);
  bool mapped() const { return resources_ != nullptr; }

 private:
  void unmap(CUstream stream);

  CUgraphicsResource* resources_ = nullptr;  // set while mapped
  unsigned count_ = 0;
};

}  // namespace zel::cuda
