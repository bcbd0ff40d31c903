// A stand-in EGL library for the loader tests: a few entry points with recognisable answers. On Windows
// eglGetError is exported only under its decorated name, as some builds of EGL libraries do.
#if defined(_WIN32)
#define STUB_EXPORT extern "C" __declspec(dllexport)
#else
#define STUB_EXPORT extern "C" __attribute__((visibility("default")))
#endif

STUB_EXPORT void* eglGetCurrentDisplay() { return reinterpret_cast<void*>(0x5a); }
STUB_EXPORT void* eglGetCurrentContext() { return nullptr; }
STUB_EXPORT const char* eglQueryString(void*, int) { return "1.4 stub"; }
STUB_EXPORT int zelStubEglId() { return 42; }

#if defined(_WIN32)
STUB_EXPORT int stubGetError() __asm__("eglGetError@16");
#else
STUB_EXPORT int stubGetError() __asm__("eglGetError");
#endif
int stubGetError() { return 0x3000 + 7; }
