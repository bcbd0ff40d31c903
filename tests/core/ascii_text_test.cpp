// Prefix and ASCII case tests: bytes outside ASCII letters compare exactly, whatever the locale.
#include "core/ascii_text.h"

#include <gtest/gtest.h>

namespace zel {
namespace {

TEST(AsciiText, CaseIgnoringEqualityAndPrefixes) {
  const struct {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {{"BT2390", "bt2390", true}, {"Hable", "HABLE", true}, {"", "", true},   {"a", "", false},
               {"abc", "abd", false},      {"[", "{", false},        {"\xC4", "\xE4", false}, {"@", "`", false}};
  for (const auto& c : cases) EXPECT_EQ(equalsIgnoringAsciiCase(c.a, c.b), c.equal) << c.a << " / " << c.b;

  EXPECT_TRUE(startsWith("rtsp://host", "rtsp"));
  EXPECT_TRUE(startsWith("x", ""));
  EXPECT_FALSE(startsWith("rts", "rtsp"));
  EXPECT_FALSE(startsWith("RTSP://host", "rtsp"));
}

}  // namespace
}  // namespace zel
