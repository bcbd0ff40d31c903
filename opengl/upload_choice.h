// The texture upload path of each GL context and upload size, chosen by timing its first uploads both
// ways: a pixel buffer saves the driver a copy on some drivers and costs one more on others (software
// drivers copy out of it again), so neither is right everywhere.
//
// Threads: the thread whose GL context is current; the records are local to that context.
// Ownership: the context owns its record (released with the context).
#pragma once

#include <cstdint>

namespace XRB::opengl {

class UploadChoice {
 public:
  enum Path : uint8_t { Direct = 0, PixelBuffer = 1 };
  struct Next {
    Path path = Direct;
    bool measuring = false;  // still undecided: record() wants the upload's CPU time
  };
  // The path for the next upload of bytes in the current context (Direct without a context).
  static Next next(int64_t bytes);
  // The CPU time an upload took while measuring (the first of each path only warms up); a path that
  // failed (ns = INT64_MAX) loses at once. The choice is logged once per context.
  static void record(int64_t bytes, Path path, int64_t ns);
  // Timed uploads of each path, after one untimed warm-up each; the fastest of each path decides.
  static constexpr int kTrials = 4;
};

}  // namespace XRB::opengl
