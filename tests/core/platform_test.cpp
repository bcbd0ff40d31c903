// The OS layer: clocks, precise sleep, thread names, thread-local slots with exit destructors, module names.
#include "core/platform/platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace zel::platform {
namespace {

// The checks set lower bounds only, since a busy machine may wake the thread late. Taking t1 right
// after the sleep also gives the past-deadline call a point that the clock must not fall behind.
TEST(Platform, MonotonicClockAdvancesAndSleepUntilReachesDeadline) {
  const int64_t t0 = monotonicNs();
  const int64_t deadline = t0 + 3000000;  // 3 ms
  sleepUntilNs(deadline);
  const int64_t t1 = monotonicNs();
  EXPECT_GE(t1, deadline);
  EXPECT_GT(performanceFrequency(), 0);
  sleepUntilNs(t0 - 1000);  // a past deadline returns at once
  EXPECT_GE(monotonicNs(), t1);
}

// A separate thread takes the name, so the thread running the tests keeps its own. The join comes
// before seen is read, which makes the plain string safe to share.
TEST(Platform, ThreadNameIsSetAndTruncatedToTheStartOnLinux) {
  std::string seen;
  std::thread([&] {
    setCurrentThreadName("zel.read@7f00deadbeef");
    seen = currentThreadName();
  }).join();
#if defined(_WIN32)
  // Wine keeps descriptions whole; some older systems have no description at all.
  if (!seen.empty()) {
    EXPECT_EQ(seen, "zel.read@7f00deadbeef");
  }
#else
  // Linux keeps 15 characters plus the terminator: "zel.read@" is 9 and "7f00de" the other 6.
  EXPECT_EQ(seen, "zel.read@7f00de");
#endif
}

// Atomic because the slot's destructor adds to it on the exiting thread while the test body reads
// it on another.
std::atomic<int> destroyed{0};

TEST(Platform, TlsSlotValueIsDestroyedAtThreadExit) {
  // The destructor adds the stored number instead of counting calls, so the total of 7 shows that
  // it received the very pointer that was set. It also owns the int and frees it.
  const TlsSlot slot = tlsAlloc([](void* p) {
    destroyed += *static_cast<int*>(p);
    delete static_cast<int*>(p);
  });
  ASSERT_NE(slot, kInvalidTlsSlot);
  destroyed = 0;
  std::thread([&] {
    // A slot reads as null in a thread that has not set it.
    EXPECT_EQ(tlsGet(slot), nullptr);
    tlsSet(slot, new int(7));
    EXPECT_EQ(*static_cast<int*>(tlsGet(slot)), 7);
  }).join();
  // The join returns after the thread's exit destructors have run, so the total is final here.
  EXPECT_EQ(destroyed.load(), 7);
  EXPECT_EQ(tlsGet(slot), nullptr);  // other threads never saw the value
}

// Off Windows the number after the dash moves behind ".so", as in "avcodec-59.dll" to
// "libavcodec.so.59". A "lib" already present is not doubled, and a name already in .so form
// passes unchanged.
TEST(Platform, NativeModuleNames) {
  struct Case {
    const char* windows;
    const char* linux;
  };
  const Case cases[] = {
      {"avcodec-59.dll", "libavcodec.so.59"}, {"libass-9.dll", "libass.so.9"}, {"vulkan-1.dll", "libvulkan.so.1"},
      {"dav1d.dll", "libdav1d.so"},           {"libdav1d.so.6", "libdav1d.so.6"},
  };
  for (const Case& c : cases) {
#if defined(_WIN32)
    EXPECT_EQ(nativeModuleName(c.windows), c.windows);
#else
    EXPECT_EQ(nativeModuleName(c.windows), c.linux) << c.windows;
#endif
  }
}

// Unlike nativeModuleName, this takes "-265" as part of the name and not as a version.
TEST(Platform, PlainModuleFilesKeepDigitsAfterADash) {
#if defined(_WIN32)
  EXPECT_EQ(plainModuleFile("zel-x-265"), "zel-x-265.dll");
#else
  EXPECT_EQ(plainModuleFile("zel-x-265"), "libzel-x-265.so");
  EXPECT_EQ(plainModuleFile("libfoo"), "libfoo.so");
#endif
}

TEST(Platform, RelativeModulePathsAreRefused) {
  std::string error;
  // Checking the message as well as the null result tells a refused path from a file that was
  // merely not found.
  EXPECT_EQ(loadModule(std::string("subdir") + pathSeparator() + "thing" + moduleSuffix(), &error), nullptr);
  EXPECT_NE(error.find("relative"), std::string::npos);
  EXPECT_EQ(loadModule("", &error), nullptr);
}

TEST(Platform, OwnModuleIsFoundByAddressAndNamed) {
  // The address of a function linked into this program serves as the probe.
  void* self = moduleContaining(reinterpret_cast<const void*>(&monotonicNs));
  ASSERT_NE(self, nullptr);
  EXPECT_FALSE(moduleFileName(self).empty());
  EXPECT_EQ(moduleFileName(nullptr), "");
}

TEST(Platform, OsVersionIsReported) {
  int32_t parts[3] = {};
  const int32_t major = getOsVersion(parts, 3);
  EXPECT_GT(major, 0);
  EXPECT_EQ(parts[0], major);
  EXPECT_NE(std::string(osVersionText()), "?");
  // A null array with a nonzero count must be tolerated, and the major number is still returned.
  EXPECT_EQ(getOsVersion(nullptr, 2), major);
}

}  // namespace
}  // namespace zel::platform
