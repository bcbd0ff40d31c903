// The QSV session queries against the tests' stand-in MFX runtime (tests/fake-mfx), named in MFX_LIB: the
// version and implementation reach the decoder, failures are logged and choose no pool. Linux only.
#if !defined(_WIN32)
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "ffmpeg/plugin/mfx_session.h"
#include "support/child_process.h"
#include "tests/support/log_capture.h"

namespace ffmpeg::test {
namespace {

// What the stand-in runtime answers (its "session").
struct FakeMfxSession {
  int32_t versionStatus = 0;
  uint16_t minor = 0;
  uint16_t major = 0;
  int32_t implStatus = 0;
  int32_t impl = 0;
  int32_t calls = 0;
};

void useFakeRuntime() {
  const std::string path = zel::test::testProgramDirectory() + "../fake-mfx/libzelfakemfx.so";
  setenv("MFX_LIB", path.c_str(), 1);  // read once, at the runtime's first use in this process
}

TEST(MfxSessionQueries, VersionAndImplementationOrTheFailingQuery) {
  useFakeRuntime();
  struct Case {
    FakeMfxSession answers;
    bool ok;
    int calls;
    const char* line;
  };
  const Case cases[] = {
      {{0, 35, 1, 0, 0x302, 0}, true, 2, "MFX version: 1.35"},
      {{0, 0, 2, 0, 0x401, 0}, true, 2, "MFX version: 2.0"},
      {{-3, 35, 1, 0, 0x302, 0}, false, 1, "MFXQueryVersion failed: -3"},
      {{0, 35, 1, -16, 0x302, 0}, false, 2, "MFXQueryIMPL failed: -16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    FakeMfxSession session = c.answers;
    zel::test::LogCapture log;
    int impl = -1;
    EXPECT_EQ(queryMfxSession(&session, &impl), c.ok);
    EXPECT_EQ(session.calls, c.calls);
    EXPECT_EQ(impl, c.ok ? c.answers.impl : -1);
    EXPECT_EQ(log.containing(c.line).size(), 1u);
  }
  zel::test::LogCapture log;
  int impl = -1;
  EXPECT_FALSE(queryMfxSession(nullptr, &impl));
  EXPECT_EQ(log.containing("no MFX session to query").size(), 1u);
}

TEST(MfxSessionQueries, ImplementationBitsChooseThePool) {
  struct Case {
    int impl;
    const char* pool;
  };
  const Case cases[] = {{0x302, "D3D11"}, {0x300, "D3D11"}, {0x202, "D3D9"}, {0x401, "VAAPI"},
                        {0x100, nullptr}, {0x002, nullptr}, {0x500, nullptr}, {0x1302, "D3D11"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.impl);
    const char* pool = mfxPoolName(c.impl);
    if (c.pool)
      EXPECT_STREQ(pool, c.pool);
    else
      EXPECT_EQ(pool, nullptr);
  }
}

}  // namespace
}  // namespace ffmpeg::test
#endif
