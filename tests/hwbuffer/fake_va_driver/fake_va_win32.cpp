// Windows only: a stand-in for libva's "va_win32.dll": vaGetDisplayWin32 makes a display of the stand-in
// va.dll (fake_va_frontend.cpp) whatever adapter is named.
#include <va/va.h>

extern "C" __declspec(dllimport) VADisplay zelFakeVaNewDisplay();

extern "C" __declspec(dllexport) VADisplay vaGetDisplayWin32(const void*) { return zelFakeVaNewDisplay(); }
