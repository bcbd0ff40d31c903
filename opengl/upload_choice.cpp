#include "opengl/upload_choice.h"

#include <cstdio>
#include <iostream>
#include <limits>
#include <unordered_map>

#include "opengl/context.h"
#include "zel/log.h"

namespace XRB::opengl {

using zel::abi::LogLevel;

namespace {

struct SizeRecord {
  int uploads = 0;          // both paths, warm-ups included
  int64_t ns[2] = {-1, -1};  // the fastest timed upload per path (-1: none yet); a busy machine's outliers
                             // would sway a sum
  int chosen = -1;          // a Path once decided
};

struct ContextRecord {
  std::unordered_map<int64_t, SizeRecord> sizes;
  bool logged = false;
};

ContextRecord* contextRecord() {
  static auto* local = new Context::Local<ContextRecord>([] { return new ContextRecord(); });
  return local->value();
}

}  // namespace

UploadChoice::Next UploadChoice::next(int64_t bytes) {
  ContextRecord* c = contextRecord();
  if (!c) return {};
  SizeRecord& s = c->sizes[bytes];
  if (s.chosen >= 0) return {static_cast<Path>(s.chosen), false};
  // Turns: direct, pixel buffer, direct, ... the first of each warms up.
  return {static_cast<Path>(s.uploads % 2), true};
}

void UploadChoice::record(int64_t bytes, Path path, int64_t ns) {
  ContextRecord* c = contextRecord();
  if (!c) return;
  SizeRecord& s = c->sizes[bytes];
  if (s.chosen >= 0) return;
  if (ns == std::numeric_limits<int64_t>::max()) {  // the pixel buffer failed: no contest
    s.chosen = Direct;
  } else {
    if (s.uploads >= 2 && (s.ns[path] < 0 || ns < s.ns[path])) s.ns[path] = ns;
    if (++s.uploads < 2 * (kTrials + 1)) return;
    // A tie goes to the direct path, which needs no buffer.
    s.chosen = s.ns[PixelBuffer] * 20 < s.ns[Direct] * 19 ? PixelBuffer : Direct;
  }
  if (c->logged) return;
  c->logged = true;
  char line[160];
  std::snprintf(line, sizeof line, "texture upload of %lld bytes: %s (pixel buffer %.1f us, direct %.1f us)",
                static_cast<long long>(bytes), s.chosen == PixelBuffer ? "pixel buffer" : "direct",
                static_cast<double>(s.ns[PixelBuffer]) / 1000.0, static_cast<double>(s.ns[Direct]) / 1000.0);
  std::clog << LogLevel::Info << line << std::endl;
}

}  // namespace XRB::opengl
