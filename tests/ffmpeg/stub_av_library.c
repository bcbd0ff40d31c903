/* A stand-in FFmpeg library for the loader's search tests: it exports only the version, licence and
   configuration functions of the libraries selected at build time, reporting the majors of one release. */
#if defined(_WIN32)
#define STUB_EXPORT __declspec(dllexport)
#else
#define STUB_EXPORT __attribute__((visibility("default")))
#endif

#define STUB_VERSION(major) ((unsigned)(major) << 16 | 1u << 8 | 100u)

#define STUB_LIBRARY(lib, major)                                               \
  STUB_EXPORT unsigned lib##_version(void) { return STUB_VERSION(major); }     \
  STUB_EXPORT const char* lib##_license(void) { return "stub licence"; }       \
  STUB_EXPORT const char* lib##_configuration(void) { return "--stub-" #lib; }

#if defined(STUB_AVUTIL)
STUB_LIBRARY(avutil, STUB_RELEASE + 52)
STUB_EXPORT const char* av_version_info(void) { return "stub"; }
#endif
#if defined(STUB_AVCODEC)
STUB_LIBRARY(avcodec, STUB_RELEASE + 54)
#endif
#if defined(STUB_AVFORMAT)
STUB_LIBRARY(avformat, STUB_RELEASE + 54)
#endif
#if defined(STUB_AVFILTER)
STUB_LIBRARY(avfilter, STUB_RELEASE + 3)
#endif
#if defined(STUB_SWRESAMPLE)
/* swresample's majors per release 4..9: 3, 4, 4, 5, 6, 7 */
STUB_LIBRARY(swresample, STUB_RELEASE <= 4 ? 3 : STUB_RELEASE <= 6 ? 4 : STUB_RELEASE - 2)
#endif
#if defined(STUB_SWSCALE)
STUB_LIBRARY(swscale, STUB_RELEASE + 1)
#endif
#if defined(STUB_AVDEVICE)
STUB_LIBRARY(avdevice, STUB_RELEASE + 54)
#endif
