// Which CoInitializeEx results the per-thread COM record undoes at the thread's end.
#include <gtest/gtest.h>

#include <cstdint>

#include "core/platform/platform.h"

namespace zel {
namespace {

// Feeds fixed 32-bit result codes, cast to signed, to comInitResultNeedsUndo and compares each
// answer with its row. Just 0 and 1 ask for an undo; a plain success test would wrongly accept 2,
// which is also a success code.
TEST(ComInitResult, OnlyAJoinedApartmentIsLeftAgain) {
  struct Case {
    uint32_t result;
    const char* name;
    bool undo;
  };
  const Case cases[] = {
      {0x00000000, "S_OK", true},
      {0x00000001, "S_FALSE (already in the apartment)", true},
      {0x80010106, "RPC_E_CHANGED_MODE (another apartment)", false},
      {0x8007000E, "E_OUTOFMEMORY", false},
      {0x80070057, "E_INVALIDARG", false},
      {0x8000FFFF, "E_UNEXPECTED", false},
      {0x00000002, "another success code", false},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::comInitResultNeedsUndo(static_cast<int32_t>(c.result)), c.undo) << c.name;
}

}  // namespace
}  // namespace zel
