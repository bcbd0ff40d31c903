// Number parsing of option and URL texts: whole-text int64 in decimal and C notation.
#include "core/parse_number.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace zel {
namespace {

// The whole text must be a number: leading blanks and a sign pass, but a trailing blank, a
// leftover letter or a lone sign fails. Base 0 takes the base from the prefix, so "010" gives 8
// and "08" fails because 8 is no octal digit.
TEST(ParseInt64, WholeTextRangeCheckedInTheGivenBase) {
  struct Case {
    // A std::string keeps the row with a zero byte inside at its full four characters; a C string
    // would end after "12" and wrongly parse.
    std::string text;
    int base;
    bool ok;
    // Not compared when ok is false.
    int64_t value;
  } cases[] = {
      {"0", 10, true, 0},
      {"5000", 10, true, 5000},
      {"  -42", 10, true, -42},
      {"+7", 10, true, 7},
      {"9223372036854775807", 10, true, INT64_MAX},
      {"-9223372036854775808", 10, true, INT64_MIN},
      {"9223372036854775808", 10, false, 0},
      {"99999999999999999999", 10, false, 0},
      {"-99999999999999999999", 10, false, 0},
      {"4096abc", 10, false, 0},
      {"12 ", 10, false, 0},
      {"1.5", 10, false, 0},
      {"", 10, false, 0},
      {"   ", 10, false, 0},
      {"-", 10, false, 0},
      {"0x10", 10, false, 0},  // decimal only
      {std::string("12\0" "3", 4), 10, false, 0},
      {"0x10", 0, true, 16},
      {"0X7fffffffffffffff", 0, true, INT64_MAX},
      {"0x8000000000000000", 0, false, 0},
      {"-0x10", 0, true, -16},
      {"010", 0, true, 8},
      {"08", 0, false, 0},
      {"0x", 0, false, 0},
      {"0x1g", 0, false, 0},
      {"ff", 16, true, 255},
      {"z", 36, true, 35},
      {"1", 1, false, 0},  // no such base
      {"1", 37, false, 0},
      {"1", -1, false, 0},
  };
  for (const auto& c : cases) {
    // No row expects 12345, so a failing call that writes anything, even 0, is caught below.
    int64_t v = 12345;
    EXPECT_EQ(parseInt64(c.text, &v, c.base), c.ok) << c.text << " base " << c.base;
    EXPECT_EQ(v, c.ok ? c.value : 12345) << c.text << " base " << c.base;  // unchanged on failure
  }
}

}  // namespace
}  // namespace zel
