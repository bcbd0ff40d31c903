// The VA-API functions the VA-API pool calls, opened at run time: zel::va::vaInitialize and the others bear
// libva's names and forward to the libva that loadVaLibrary opened ("libva.so.2" on Linux, "va.dll" on
// Windows). The record layouts are libva's public ones, declared here so that the library builds without
// libva's headers.
//
// Threads: any thread. Each module and each symbol is resolved once under a one-time initialisation and
// read without a lock afterwards; the wrappers add no locking (libva's own rules apply to the display).
// Ownership: modules stay loaded for the process. Texts returned by vaQueryVendorString and vaErrorStr are
// libva's.
#pragma once

#include <cstdint>

namespace zel::va {

using VADisplay = void*;
using VAStatus = int;
using VAGenericID = unsigned int;
using VASurfaceID = VAGenericID;
using VAImageID = VAGenericID;
using VABufferID = VAGenericID;
using VAConfigID = VAGenericID;
using VAContextID = VAGenericID;

constexpr VAStatus kVaSuccess = 0;
// What a wrapper answers when libva or its symbol is missing.
constexpr VAStatus kMissingSymbolStatus = 0x14;  // VA_STATUS_ERROR_UNIMPLEMENTED
constexpr VAGenericID kVaInvalidId = 0xffffffff;
constexpr uint32_t kVaLsbFirst = 1;

struct VAImageFormat {
  uint32_t fourcc = 0;
  uint32_t byte_order = 0;
  uint32_t bits_per_pixel = 0;
  uint32_t depth = 0;
  uint32_t red_mask = 0;
  uint32_t green_mask = 0;
  uint32_t blue_mask = 0;
  uint32_t alpha_mask = 0;
  uint32_t va_reserved[4] = {};
};
static_assert(sizeof(VAImageFormat) == 48);

struct VAImage {
  VAImageID image_id = kVaInvalidId;
  VAImageFormat format;
  VABufferID buf = kVaInvalidId;
  uint16_t width = 0;
  uint16_t height = 0;
  uint32_t data_size = 0;
  uint32_t num_planes = 0;
  uint32_t pitches[3] = {};
  uint32_t offsets[3] = {};
  int32_t num_palette_entries = 0;
  int32_t entry_bytes = 0;
  int8_t component_order[4] = {};
  uint32_t va_reserved[4] = {};
};
static_assert(sizeof(VAImage) == 120);

// Memory types of vaExportSurfaceHandle on Windows.
constexpr uint32_t kExportNtHandle = 0x00010000;
constexpr uint32_t kExportD3D12Resource = 0x00020000;
// READ_ONLY | COMPOSED_LAYERS: what every export asks for.
constexpr uint32_t kExportFlags = 9;

// The libva module for a null platform; for a platform text, the display back-end it names ('x' X11 and
// 'd' DRM on Linux, 'w' Win32 on Windows), loaded only after libva itself loaded; null for any other text
// or when the module is missing. A missing libva is logged ("failed to load ...") on every call.
void* loadVaLibrary(const char* platform);

VAStatus vaInitialize(VADisplay dpy, int* major, int* minor);
VAStatus vaTerminate(VADisplay dpy);
const char* vaQueryVendorString(VADisplay dpy);  // null when missing
const char* vaErrorStr(VAStatus status);         // never null
VAStatus vaMapBuffer(VADisplay dpy, VABufferID buf, void** data);
VAStatus vaUnmapBuffer(VADisplay dpy, VABufferID buf);
VAStatus vaSyncSurface(VADisplay dpy, VASurfaceID surface);
int vaMaxNumImageFormats(VADisplay dpy);  // 0 when missing
VAStatus vaQueryImageFormats(VADisplay dpy, VAImageFormat* formats, int* count);
VAStatus vaDeriveImage(VADisplay dpy, VASurfaceID surface, VAImage* image);
VAStatus vaDestroyImage(VADisplay dpy, VAImageID image);
// Always reads from the origin.
VAStatus vaGetImage(VADisplay dpy, VASurfaceID surface, unsigned width, unsigned height, VAImageID image);
VAStatus vaCreateImage(VADisplay dpy, VAImageFormat* format, int width, int height, VAImage* image);
VAStatus vaDestroyConfig(VADisplay dpy, VAConfigID config);
VAStatus vaDestroyContext(VADisplay dpy, VAContextID context);
VAStatus vaDestroyBuffer(VADisplay dpy, VABufferID buf);
// Always destroys one surface.
VAStatus vaDestroySurfaces(VADisplay dpy, VASurfaceID* surface);
// The flags passed are ignored: libva always gets kExportFlags. -1 when missing.
VAStatus vaExportSurfaceHandle(VADisplay dpy, VASurfaceID surface, uint32_t memType, uint32_t flags,
                               void* descriptor);
VAStatus vaReleaseBufferHandle(VADisplay dpy, VABufferID buf);  // -1 when missing
// Install the library's logging callbacks (user is logged before libva's message); null when missing.
void* vaSetErrorCallback(VADisplay dpy, void* user);
void* vaSetInfoCallback(VADisplay dpy, void* user);

}  // namespace zel::va
