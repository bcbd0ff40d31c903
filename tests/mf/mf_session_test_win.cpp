// COM and Media Foundation start-up, the attribute dump on real media types, and a process without
// mfplat.dll.
#include <gtest/gtest.h>

#include <mfapi.h>
#include <mftransform.h>
#include <wrl/client.h>

#include <string>
#include <vector>
#include <thread>

#include "core/com_init.h"
#include "core/format_string.h"
#include "core/platform/platform.h"
#include "mf/mf_dump_win.h"
#include "mf/mf_session.h"
#include "support/child_process.h"
#include "support/fake_transform_win.h"
#include "support/log_capture.h"

namespace zel {
namespace {

using Microsoft::WRL::ComPtr;

// Builds the log line from the current thread's id, so it has to be called on the thread whose
// line is expected.
std::string comLine(bool undo) {
  return formatString("thread: %llx uninit com: %d", static_cast<unsigned long long>(platform::currentThreadId()),
                      undo ? 1 : 0);
}

TEST(MFStartup, ComOnceAThreadByItsApartment) {
  struct Case {
    const char* name;
    DWORD apartment;  // joined before the first ensureComInit; 0: none
    bool undo;
  };
  const Case cases[] = {
      {"fresh thread", 0, true},
      {"already multithreaded (S_FALSE)", COINIT_MULTITHREADED, true},
      {"single-threaded apartment (RPC_E_CHANGED_MODE)", COINIT_APARTMENTTHREADED, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::LogCapture log;
    std::string expectedLine;
    bool first = false, second = false;
    // The COM record belongs to a thread, so each case gets a new one and no earlier case can
    // influence it. The results are read after the join.
    std::thread t([&] {
      if (c.apartment) CoInitializeEx(nullptr, c.apartment);
      // The first call settles the thread's state and the second must repeat its answer, while
      // still writing its own log line.
      first = ensureComInit();
      second = ensureComInit();
      expectedLine = comLine(c.undo);
      if (c.apartment) CoUninitialize();
    });
    t.join();
    // The return value tells whether COM has to be undone for this thread, not whether COM is
    // usable: a thread in a single-threaded apartment has COM and still gets false.
    EXPECT_EQ(first, c.undo);
    EXPECT_EQ(second, c.undo);
    EXPECT_EQ(log.containing(expectedLine).size(), 2u) << "one line a call";
  }
}

TEST(MFStartup, MediaFoundationStartsOnceAndStays) {
  EXPECT_TRUE(mediaFoundationStarted());
  EXPECT_TRUE(mediaFoundationStarted());
  // Asking from a new thread shows that the answer does not depend on which thread asked first.
  std::thread t([] { EXPECT_TRUE(mediaFoundationStarted()); });
  t.join();
}

TEST(MFDump, RealMediaTypesAsOneLine) {
  ASSERT_TRUE(test::startMediaFoundationForTests());
  ComPtr<IMFMediaType> type;
  ASSERT_HRESULT_SUCCEEDED(MFCreateMediaType(&type));
  type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12);
  // The two halves are packed into one 64-bit value, the first in the upper 32 bits: 1920 *
  // 4294967296 + 1080 = 8246337209400. The dump prints both this number and the pair.
  MFSetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, 1920, 1080);
  // Packed the same way, 30000 * 4294967296 + 1001 = 128849018881001, but shown with a colon as a
  // ratio.
  MFSetAttributeRatio(type.Get(), MF_MT_FRAME_RATE, 30000, 1001);
  MFSetAttributeRatio(type.Get(), MF_MT_PIXEL_ASPECT_RATIO, 1, 1);
  type->SetUINT32(MF_MT_AUDIO_CHANNEL_MASK, 3);
  type->SetDouble(MF_MT_AUDIO_FLOAT_SAMPLES_PER_SECOND, 44100.5);
  type->SetString(MFT_FRIENDLY_NAME_Attribute, L"name");
  // The dump gives the byte count and then hex without leading zeros, so these become "(3) 1 ab
  // 0".
  const UINT8 bytes[] = {0x01, 0xAB, 0x00};
  type->SetBlob(MF_MT_USER_DATA, bytes, sizeof bytes);
  // An entry is two 16-byte GUIDs, so two entries make the 64 bytes shown in the dump. This key's
  // blob is printed as type pairs instead of raw bytes.
  MFT_REGISTER_TYPE_INFO infos[2] = {{MFMediaType_Video, MFVideoFormat_H264}, {MFMediaType_Audio, MFAudioFormat_AAC}};
  type->SetBlob(MFT_INPUT_TYPES_Attributes, reinterpret_cast<const UINT8*>(infos), sizeof infos);
  ComPtr<IMFAttributes> inner;
  MFCreateAttributes(&inner, 1);
  type->SetUnknown(MF_MT_WRAPPED_TYPE, inner.Get());
  // A key without a name has to appear in braced form, with its value still printed.
  const GUID unknownKey{0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
  type->SetUINT32(unknownKey, 7);

  std::string text;
  ASSERT_TRUE(dumpText(type.Get(), &text));
  // The parts are searched for one by one, so the test does not depend on the order in which
  // attributes are listed. The trailing comma and space make sure a value ends where expected.
  // Adding an attribute above changes the count of 12 here and in the prefix check.
  const char* parts[] = {
      "12 attributes: ",
      "MF_MT_MAJOR_TYPE=MFMediaType_Video, ",
      "MF_MT_SUBTYPE=MFVideoFormat_NV12, ",
      "MF_MT_FRAME_SIZE=8246337209400 (1920x1080), ",
      "MF_MT_FRAME_RATE=128849018881001 (30000:1001), ",
      "MF_MT_PIXEL_ASPECT_RATIO=4294967297 (1:1), ",
      "MF_MT_AUDIO_CHANNEL_MASK=3 (0x3), ",
      "MF_MT_AUDIO_FLOAT_SAMPLES_PER_SECOND=44100.5, ",
      "MFT_FRIENDLY_NAME_Attribute=name, ",
      "MF_MT_USER_DATA=(3) 1 ab 0, ",
      "MFT_INPUT_TYPES_Attributes=(64)[{MFMediaType_Video,MFVideoFormat_H264},{MFMediaType_Audio,MFAudioFormat_AAC}], ",
      "MF_MT_WRAPPED_TYPE=IUnknown, ",
      "{12345678-9abc-def0-0123-456789abcdef}=7, ",
  };
  for (const char* part : parts) EXPECT_NE(text.find(part), std::string::npos) << part << "\nin: " << text;
  // Searching backwards from position 0 can match just at the start, so this is a prefix check.
  EXPECT_EQ(text.rfind("12 attributes: ", 0), 0u);

  // Capturing starts here, so the single expected line must come from dump.
  test::LogCapture log;
  dump(type.Get());
  EXPECT_EQ(log.containing("MF_MT_FRAME_SIZE=8246337209400 (1920x1080), ").size(), 1u);
  dump(nullptr);  // nothing to read: no crash
}

TEST(MFStartup, WithoutMfplatTheLibraryLoadsAndEveryOpenFails) {
  // The probe program links the library's objects but not Media Foundation (the test program does, for
  // its fake transforms): it opens a decoder twice and loads zel.dll, with mfplat.dll disabled.
  const std::string probe = test::testProgramDirectory() + "zel_mf_probe.exe";
  // Wine reads a program's DLL overrides from its application defaults (an environment variable given
  // to a child started from Windows code is not applied): mfplat.dll is disabled for the probe only.
  HKEY key = nullptr;
  // Creates the key or opens an existing one, so the test can be repeated. It must be written
  // before the probe starts.
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Wine\\AppDefaults\\zel_mf_probe.exe\\DllOverrides", 0,
                            nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, "mfplat", 0, REG_SZ, reinterpret_cast<const BYTE*>(""), 1), ERROR_SUCCESS);
  RegCloseKey(key);
  const std::vector<std::string> env = test::currentEnvironment();
  const std::string dll = test::testProgramDirectory() + "..\\zel.dll";
  // The probe's own path comes first in the list, which makes the library path argv[1], the one
  // the probe loads.
  const test::ChildResult r = test::runProcess(probe, {probe, dll}, env);
  // Fatal, because the values below mean little if the probe did not finish normally.
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // Confirms the setup itself: if mfplat.dll were present, the failed opens would prove nothing
  // about its absence.
  EXPECT_EQ(test::childValue(r.output, "mfplat"), "absent") << r.output;
  // One digit for each of the two codec objects: the second open must fail like the first, without
  // bringing the process down.
  EXPECT_EQ(test::childValue(r.output, "open"), "0 0") << r.output;
  EXPECT_EQ(test::childValue(r.output, "zel.dll"), "loaded") << r.output;
}

}  // namespace
}  // namespace zel
