/* The C interface: the functions that belong to no player and no frame (version, logging, global
 * options, string duplication, the foreign OpenGL context notice), and the callback record every part
 * of the C interface shares. Plain C99; the media-information records are in zel/c_media_info.h, the
 * frame tables and render-API records in zel/c_frame.h.
 *
 * Callback records: a record is {function, opaque}, 16 bytes, passed by value and copied by the library,
 * which passes opaque back unchanged as the last argument of every call and never dereferences it.
 * A record is empty when its opaque is NULL or its function is NULL: installing an empty record removes
 * the callback (or installs nothing). So {fn, NULL} does not install fn, it removes what was installed:
 * give any non-NULL opaque (the address of a static object will do) when there is no state to pass.
 *
 * Errors: no function here reports one other than by its result (see each @return); a bad argument
 * (NULL key, NULL value) does nothing. Nothing is thrown or aborted across the interface.
 *
 * Threads: every function may be called from any thread. The log handler runs on the thread that logs,
 * possibly on several library threads at once, so it must be thread-safe; it must not log through the
 * library nor install another handler.
 * Ownership: strings passed in are copied; a string handed out points into library storage (see each
 * function). */
#ifndef ZEL_C_API_H
#define ZEL_C_API_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "zel/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Log levels (ZEL_setLogLevel, ZEL_logLevel, the handler's level), the values of the C++ LogLevel. A
 * message passes when its level is at most the current level. */
enum {
  ZEL_LOG_OFF = 0,
  ZEL_LOG_ERROR = 1,
  ZEL_LOG_WARNING = 2,
  ZEL_LOG_INFO = 3,
  ZEL_LOG_DEBUG = 4,
  ZEL_LOG_ALL = 5
};

/* Empty when opaque is NULL (then ZEL_setLogHandler removes the handler): pass a non-NULL opaque. */
typedef struct zelLogHandler {
  /* message: the complete log line, valid during the call only. */
  void (*function)(int level, const char* message, void* opaque);
  void* opaque;
} zelLogHandler;

/* @return the library's version, major << 16 | minor << 8 | patch. */
ZEL_API int ZEL_version(void);
/* @return NULL always: there is no Java VM on this platform; the argument is ignored. */
ZEL_API void* ZEL_javaVM(void* vm);
/* level: a ZEL_LOG_* value, process-wide. */
ZEL_API void ZEL_setLogLevel(int level);
/* @return the current ZEL_LOG_* level (ZEL_LOG_DEBUG until set). */
ZEL_API int ZEL_logLevel(void);
/* Installs the handler (a copy of the record), or with an empty record removes it (the library's default
 * sink returns). */
ZEL_API void ZEL_setLogHandler(zelLogHandler handler);

/* Global options. Setters store a value of their type under key (a string value is copied) and run the
 * key's effect; a NULL key does nothing, and so does a NULL string value. Values stored as 64-bit
 * integers, floats or doubles are not visible through the getters. */
ZEL_API void ZEL_setGlobalOptionString(const char* key, const char* value);
ZEL_API void ZEL_setGlobalOptionInt32(const char* key, int32_t value);
ZEL_API void ZEL_setGlobalOptionFloat(const char* key, float value);
ZEL_API void ZEL_setGlobalOptionPtr(const char* key, void* value);
/* Getters: value may be NULL (the call then only tests the type).
 * @return true: key holds a value of exactly the getter's type, written to *value when value is not NULL;
 *         false: NULL key, key never set, or a value of another type; *value is left as it was.
 * The string getter gives the stored characters themselves, owned by the library and valid until the key
 * is set again (a concurrent set of that key invalidates them at once). The Int32 and Ptr getters copy
 * the value under the store's lock: a concurrent set gives either the old or the new value. */
ZEL_API bool ZEL_getGlobalOptionString(const char* key, const char** value);
ZEL_API bool ZEL_getGlobalOptionInt32(const char* key, int32_t* value);
ZEL_API bool ZEL_getGlobalOptionPtr(const char* key, void** value);

/* A copy of text from the C run time's malloc, for strings the library later releases with free (the
 * snapshot callback's file name).
 * @return the copy, owned by the caller (or by the library once handed back to it);
 *         NULL for a NULL text or when no memory could be had. */
ZEL_API char* ZEL_strdup(const char* text);
/* Tell the library that the application destroyed its own OpenGL context (the renderers drop what they
 * kept for it). */
ZEL_API void ZEL_foreignGLContextDestroyed(void);

#ifdef __cplusplus
}
#endif

#endif
