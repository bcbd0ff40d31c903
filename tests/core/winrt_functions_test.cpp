/*
 * Checks the Windows Runtime wrappers in zel::winrt against what the process has already loaded.
 * The stream test needs SHCore.dll absent and is skipped otherwise; the string test runs either
 * way, expecting real strings with combase.dll present and fixed error codes without it. Neither
 * test loads a library itself, so the branch taken depends on the process.
 */
#include "core/winrt_functions.h"

#include <gtest/gtest.h>

#include <string>

#include "core/platform/platform.h"

namespace {

using namespace zel::winrt;

TEST(WinRtFunctions, StreamConversionWithoutShcoreLoadsNothing) {
  if (zel::platform::findLoadedModule("SHCore.dll")) GTEST_SKIP() << "SHCore.dll is loaded in this process";
  // A non-null marker that is never dereferenced, so a call that cleared the out value would be
  // seen.
  void* stream = reinterpret_cast<void*>(1);
  EXPECT_EQ(CreateStreamOverRandomAccessStream(nullptr, &stream), kNotImplemented);
  EXPECT_EQ(stream, reinterpret_cast<void*>(1));  // the out value is not touched
  EXPECT_EQ(zel::platform::findLoadedModule("SHCore.dll"), nullptr);
}

TEST(WinRtFunctions, StringsWorkWhenCombaseIsLoadedElseFixedErrors) {
  const bool combase = zel::platform::findLoadedModule("combase.dll") != nullptr;
  RecordProperty("combase_loaded", combase ? "yes" : "no");
  const std::u16string text = u"Windows.Storage.StorageFile";
  StringHandle s = nullptr;
  const HResult created = WindowsCreateString(text.data(), static_cast<uint32_t>(text.size()), &s);
  if (!combase) {
    EXPECT_EQ(created, kNotImplemented);
    StringHeader header{};
    EXPECT_EQ(WindowsCreateStringReference(text.c_str(), uint32_t(text.size()), &header, &s), kNotImplemented);
    uint32_t length = 7;
    EXPECT_EQ(WindowsGetStringRawBuffer(s, &length), nullptr);
    EXPECT_EQ(WindowsDeleteString(s), kNotImplemented);
    void* factory = nullptr;
    EXPECT_EQ(RoGetActivationFactory(s, nullptr, &factory), kClassNotAvailable);
    EXPECT_EQ(factory, nullptr);
    return;
  }
  ASSERT_EQ(created, kOk);
  uint32_t length = 0;
  const char16_t* raw = WindowsGetStringRawBuffer(s, &length);
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(std::u16string(raw, length), text);
  EXPECT_EQ(WindowsDeleteString(s), kOk);

  StringHeader header{};
  StringHandle ref = nullptr;
  ASSERT_EQ(WindowsCreateStringReference(text.c_str(), uint32_t(text.size()), &header, &ref), kOk);
  // Compares addresses, not characters; text and header must stay alive as long as ref is used.
  EXPECT_EQ(WindowsGetStringRawBuffer(ref, &length), text.c_str());  // a reference does not copy
}

}  // namespace
