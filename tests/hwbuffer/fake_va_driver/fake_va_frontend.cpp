// Windows only: a stand-in for libva's "va.dll" over the tests' driver (fake_va_driver.cpp, linked into the
// same DLL), exporting the libva functions the library wraps and vaCreateSurfaces. A display is the
// driver's context; vaInitialize runs the driver's init. "va_win32.dll" (fake_va_win32.cpp) makes displays.
#include <va/va.h>
#include <va/va_backend.h>
#include <va/va_backend_vpp.h>

#include <new>

// Resolved at link time, because the driver sits in the same DLL. On Linux libva finds the same
// symbol in the module it loads.
extern "C" VAStatus __vaDriverInit_1_17(VADriverContextP ctx);

namespace {

// One heap block per display. The VADisplay that callers hold is a pointer to it, valid from
// zelFakeVaNewDisplay until vaTerminate deletes it.
struct FakeDisplay {
  VADriverContext driver{};  // first: the driver's messages find their display from it
  VADriverVTable vtable{};
  VADriverVTableVPP vpp{};
  // Until this is true the vtable may hold null entries, so driverOf hides the context and no
  // wrapper calls through it.
  bool initialised = false;
  VAMessageCallback info = nullptr;
  void* infoUser = nullptr;
};

// The cast back to FakeDisplay holds only while driver is the first member, at offset 0. With no
// callback set the message is dropped.
void driverInfo(VADriverContextP ctx, const char* message) {
  auto* d = reinterpret_cast<FakeDisplay*>(ctx);
  if (d->info) d->info(d->infoUser, message);
}

FakeDisplay* fakeOf(VADisplay dpy) { return static_cast<FakeDisplay*>(dpy); }

// Gives null both for a null display and for one whose initialisation has not succeeded, so the
// wrappers need a single test for the two cases.
VADriverContextP driverOf(VADisplay dpy) {
  FakeDisplay* d = fakeOf(dpy);
  return d && d->initialised ? &d->driver : nullptr;
}

}  // namespace

#define ZEL_FAKE_VA_EXPORT extern "C" __declspec(dllexport)
// Forms the whole body of a wrapper: it needs a parameter named dpy and returns from the enclosing
// function. The name picks the vtable entry, so vaSyncSurface with s becomes
// ctx->vtable->vaSyncSurface(ctx, s).
#define ZEL_FAKE_VA_CALL(name, ...)                      \
  VADriverContextP ctx = driverOf(dpy);                  \
  if (!ctx) return VA_STATUS_ERROR_INVALID_DISPLAY;      \
  return ctx->vtable->name(ctx, __VA_ARGS__)

// Allocates here and vaTerminate deletes, both inside this DLL, so one heap serves both. The
// display has empty tables until vaInitialize runs.
ZEL_FAKE_VA_EXPORT VADisplay zelFakeVaNewDisplay() {
  auto* d = new (std::nothrow) FakeDisplay;
  if (!d) return nullptr;
  // These pointers lead into the same object, so a FakeDisplay must not be copied or moved once
  // they are set.
  d->driver.vtable = &d->vtable;
  d->driver.vtable_vpp = &d->vpp;
  // Set before the driver's init runs, so a message sent during init already finds its display.
  d->driver.info_callback = driverInfo;
  return d;
}

ZEL_FAKE_VA_EXPORT VAStatus vaInitialize(VADisplay dpy, int* major, int* minor) {
  FakeDisplay* d = fakeOf(dpy);
  if (!d) return VA_STATUS_ERROR_INVALID_DISPLAY;
  const VAStatus status = __vaDriverInit_1_17(&d->driver);
  // A failed init leaves the display closed to the wrappers, and the version is then reported as
  // 0.0. The caller still has to pass the display to vaTerminate to free it.
  d->initialised = status == VA_STATUS_SUCCESS;
  *major = d->initialised ? VA_MAJOR_VERSION : 0;
  *minor = d->initialised ? VA_MINOR_VERSION : 0;
  return status;
}
ZEL_FAKE_VA_EXPORT VAStatus vaTerminate(VADisplay dpy) {
  FakeDisplay* d = fakeOf(dpy);
  if (!d) return VA_STATUS_ERROR_INVALID_DISPLAY;
  // The driver is called only after a successful init, when its table is filled. The display is
  // deleted afterwards, so messages the driver sends while ending still reach the info callback.
  if (d->initialised) d->vtable.vaTerminate(&d->driver);
  delete d;
  return VA_STATUS_SUCCESS;
}
ZEL_FAKE_VA_EXPORT const char* vaQueryVendorString(VADisplay dpy) {
  VADriverContextP ctx = driverOf(dpy);
  return ctx ? ctx->str_vendor : nullptr;
}
ZEL_FAKE_VA_EXPORT const char* vaErrorStr(VAStatus status) {
  return status == VA_STATUS_SUCCESS ? "success (no error)" : "fake VA error";
}
ZEL_FAKE_VA_EXPORT VAStatus vaMapBuffer(VADisplay dpy, VABufferID buf, void** data) { ZEL_FAKE_VA_CALL(vaMapBuffer, buf, data); }
ZEL_FAKE_VA_EXPORT VAStatus vaUnmapBuffer(VADisplay dpy, VABufferID buf) { ZEL_FAKE_VA_CALL(vaUnmapBuffer, buf); }
ZEL_FAKE_VA_EXPORT VAStatus vaSyncSurface(VADisplay dpy, VASurfaceID s) { ZEL_FAKE_VA_CALL(vaSyncSurface, s); }
ZEL_FAKE_VA_EXPORT int vaMaxNumImageFormats(VADisplay dpy) {
  VADriverContextP ctx = driverOf(dpy);
  return ctx ? ctx->max_image_formats : 0;
}
ZEL_FAKE_VA_EXPORT VAStatus vaQueryImageFormats(VADisplay dpy, VAImageFormat* list, int* count) {
  ZEL_FAKE_VA_CALL(vaQueryImageFormats, list, count);
}
ZEL_FAKE_VA_EXPORT VAStatus vaDeriveImage(VADisplay dpy, VASurfaceID s, VAImage* img) { ZEL_FAKE_VA_CALL(vaDeriveImage, s, img); }
ZEL_FAKE_VA_EXPORT VAStatus vaDestroyImage(VADisplay dpy, VAImageID img) { ZEL_FAKE_VA_CALL(vaDestroyImage, img); }
ZEL_FAKE_VA_EXPORT VAStatus vaGetImage(VADisplay dpy, VASurfaceID s, int x, int y, unsigned int w, unsigned int h,
                                       VAImageID img) {
  ZEL_FAKE_VA_CALL(vaGetImage, s, x, y, w, h, img);
}
ZEL_FAKE_VA_EXPORT VAStatus vaCreateImage(VADisplay dpy, VAImageFormat* f, int w, int h, VAImage* img) {
  ZEL_FAKE_VA_CALL(vaCreateImage, f, w, h, img);
}
ZEL_FAKE_VA_EXPORT VAStatus vaDestroyConfig(VADisplay dpy, VAConfigID c) { ZEL_FAKE_VA_CALL(vaDestroyConfig, c); }
ZEL_FAKE_VA_EXPORT VAStatus vaDestroyContext(VADisplay dpy, VAContextID c) { ZEL_FAKE_VA_CALL(vaDestroyContext, c); }
ZEL_FAKE_VA_EXPORT VAStatus vaDestroyBuffer(VADisplay dpy, VABufferID b) { ZEL_FAKE_VA_CALL(vaDestroyBuffer, b); }
ZEL_FAKE_VA_EXPORT VAStatus vaDestroySurfaces(VADisplay dpy, VASurfaceID* list, int n) {
  ZEL_FAKE_VA_CALL(vaDestroySurfaces, list, n);
}
ZEL_FAKE_VA_EXPORT VAStatus vaCreateSurfaces(VADisplay dpy, unsigned int format, unsigned int w, unsigned int h,
                                             VASurfaceID* list, unsigned int n, VASurfaceAttrib* attribs,
                                             unsigned int nattribs) {
  // The driver's vaCreateSurfaces2 entry is the one that takes a format and attributes, so the
  // public function goes there and not to the entry of its own name.
  ZEL_FAKE_VA_CALL(vaCreateSurfaces2, format, w, h, list, n, attribs, nattribs);
}
ZEL_FAKE_VA_EXPORT VAStatus vaExportSurfaceHandle(VADisplay dpy, VASurfaceID s, uint32_t type, uint32_t flags,
                                                  void* descriptor) {
  ZEL_FAKE_VA_CALL(vaExportSurfaceHandle, s, type, flags, descriptor);
}
ZEL_FAKE_VA_EXPORT VAStatus vaReleaseBufferHandle(VADisplay dpy, VABufferID b) { ZEL_FAKE_VA_CALL(vaReleaseBufferHandle, b); }
// The driver sends no errors; its information messages go to the callback set last.
ZEL_FAKE_VA_EXPORT VAMessageCallback vaSetErrorCallback(VADisplay, VAMessageCallback, void*) { return nullptr; }
// Uses fakeOf and not driverOf, so a callback can be set before vaInitialize. The previous
// callback is returned, but not its user pointer, and a null callback silences the messages.
ZEL_FAKE_VA_EXPORT VAMessageCallback vaSetInfoCallback(VADisplay dpy, VAMessageCallback callback, void* user) {
  FakeDisplay* d = fakeOf(dpy);
  if (!d) return nullptr;
  const VAMessageCallback previous = d->info;
  d->info = callback;
  d->infoUser = user;
  return previous;
}
