/* A stand-in MFX runtime for the session-query tests: the "session" is the test's record of what the two
   queries answer, and the queries count their calls in it. */
#include <stdint.h>

struct FakeMfxSession {
  int32_t versionStatus;
  uint16_t minor;
  uint16_t major;
  int32_t implStatus;
  int32_t impl;
  int32_t calls;
};

struct FakeMfxVersion {
  uint16_t minor;
  uint16_t major;
};

__attribute__((visibility("default"))) int MFXQueryVersion(struct FakeMfxSession* s, struct FakeMfxVersion* v) {
  s->calls++;
  if (s->versionStatus) return s->versionStatus;
  v->minor = s->minor;
  v->major = s->major;
  return 0;
}

__attribute__((visibility("default"))) int MFXQueryIMPL(struct FakeMfxSession* s, int32_t* impl) {
  s->calls++;
  if (s->implStatus) return s->implStatus;
  *impl = s->impl;
  return 0;
}
