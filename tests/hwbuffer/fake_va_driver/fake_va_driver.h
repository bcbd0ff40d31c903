// The tests' VA-API driver: a libva driver over host memory that real libva loads, so that the VA-API pool
// and FFmpeg's VA-API code run against libva's own front end without a GPU.
//
// Build: CMake target zel-fake-va-driver (Linux, needs libva-dev), the module
// ${CMAKE_BINARY_DIR}/tests/fake-va/zelfake_drv_video.so. A program uses it with
//   LIBVA_DRIVERS_PATH=<that directory>  LIBVA_DRIVER_NAME=zelfake
// in its environment before libva opens a display (an X display under Xvfb; there is no render node).
// On Windows, where there is no libva, the same driver sits in stand-ins for libva's va.dll
// (fake_va_frontend.cpp: the wrapped libva functions and vaCreateSurfaces) and va_win32.dll
// (fake_va_win32.cpp: vaGetDisplayWin32), built beside the test programs.
// tests/support/fake_va.h gives the directory and the environment.
//
// What it does: surfaces and images are host memory; vaDeriveImage hands out the surface's own memory,
// vaGetImage copies it in the image's fourcc. Every surface is filled at creation with known values
// (kFakeVa* below, luma kFakeVaLumaBase + surface id), written in the byte order libva's fourcc
// descriptions give; vaEndPicture fills the target surface again with luma kFakeVaLumaBase + the count of
// pictures ended. Surface ids count from 0. vaExportSurfaceHandle exports nothing: it answers
// VA_STATUS_ERROR_UNSUPPORTED_MEMORY_TYPE for the flags read-only | composed layers (9) and
// VA_STATUS_ERROR_INVALID_PARAMETER for any other flags. It offers H.264 decoding profiles at the VLD entry point with the YUV 4:2:0 format.
// Its vaTerminate reports "zel fake VA driver: terminated" through libva's information callback.
// One mutex guards all state (decode and render threads call at once).
//
// Environment read at driver initialisation:
//   ZEL_FAKE_VA_SURFACE_FOURCC   fourcc of surfaces and derived images (default NV12)
//   ZEL_FAKE_VA_IMAGE_FORMATS    comma list of fourccs vaQueryImageFormats offers (default: every fourcc
//                                it can write, NV12 first)
//   ZEL_FAKE_VA_NO_DERIVE=1      vaDeriveImage fails with VA_STATUS_ERROR_OPERATION_FAILED
#pragma once

#include <cstdint>

// Component values every fresh surface holds.
constexpr uint8_t kFakeVaLumaBase = 0x40;
constexpr uint8_t kFakeVaU = 0x5A;
constexpr uint8_t kFakeVaV = 0xF0;
constexpr uint8_t kFakeVaR = 0x11;
constexpr uint8_t kFakeVaG = 0x22;
constexpr uint8_t kFakeVaB = 0x33;
constexpr uint8_t kFakeVaA = 0x44;
constexpr const char kFakeVaVendor[] = "zel fake VA driver";
