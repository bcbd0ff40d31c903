// Windows only: a stand-in for libva's "va_win32.dll": vaGetDisplayWin32 makes a display of the stand-in
// va.dll (fake_va_frontend.cpp) whatever adapter is named; the adapter asked for is kept for the tests.
#include <va/va.h>

#include <atomic>
#include <cstdint>
#include <cstring>

extern "C" __declspec(dllimport) VADisplay zelFakeVaNewDisplay();

namespace {
// The LUID of the last call, low part in the low 32 bits; kNone when it named no adapter.
constexpr uint64_t kNone = ~uint64_t(0);
std::atomic<uint64_t> lastAdapter{kNone};
}  // namespace

// adapterLuid points to a LUID (a 32-bit low part, then a 32-bit high part) or is null.
extern "C" __declspec(dllexport) VADisplay vaGetDisplayWin32(const void* adapterLuid) {
  uint32_t parts[2] = {0, 0};
  if (adapterLuid) std::memcpy(parts, adapterLuid, sizeof parts);
  lastAdapter = adapterLuid ? (uint64_t(parts[1]) << 32 | parts[0]) : kNone;
  return zelFakeVaNewDisplay();
}

// For the tests: the adapter the last display was asked for, ~0 for none.
extern "C" __declspec(dllexport) uint64_t zelFakeVaLastAdapterLuid() { return lastAdapter; }
