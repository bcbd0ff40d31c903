// Export macro of the zel library: every public class and free function is marked ZEL_API.
// Everything else stays hidden in the shared library.
#pragma once

#if defined(_WIN32)
#  if defined(ZEL_BUILDING)
#    define ZEL_API __declspec(dllexport)
#  else
#    define ZEL_API __declspec(dllimport)
#  endif
#else
#  define ZEL_API __attribute__((visibility("default")))
#endif

// C entry points keep their plain names.
#if defined(__cplusplus)
#  define ZEL_EXTERN_C extern "C"
#else
#  define ZEL_EXTERN_C
#endif
