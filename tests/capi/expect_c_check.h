// The C++ side's check of a C99 client check: it gives NULL when everything held, else the failed line.
#pragma once

#include <gtest/gtest.h>

#define EXPECT_C_CHECK(call)              \
  do {                                    \
    const char* failed = (call);          \
    EXPECT_EQ(failed, nullptr) << failed; \
  } while (0)
