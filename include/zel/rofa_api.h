/* The interop C table: rofa_get_api returns a table of C functions over the library's native buffer pools
 * and buffers, for an interop library that shares decoded GPU frames between processes or frameworks.
 * Plain C99.
 *
 * Handles are opaque: a RofaPool or RofaBuffer pointer holds one reference to a pool or buffer (possibly
 * none, for a pool name that has no pool here). Every entry that takes a handle accepts NULL and a handle
 * that holds nothing: nativeResource and getBuffer give NULL, mapGL gives -1, unmapGL does nothing, and
 * the release entries only free the handle.
 *
 *     int version = 0;
 *     const RofaApi* api = rofa_get_api(&version);
 *     RofaPool* pool = api->createPool("Compressed");
 *     RofaBuffer* buffer = api->getBuffer(pool, resource, release, opaque);
 *     int target, textures[4] = {0}; float matrix[16];
 *     int code = api->mapGL(buffer, width, height, &target, textures, matrix);
 *     ...
 *     api->unmapGL(buffer);
 *     api->releaseBuffer(&buffer);
 *     api->releasePool(&pool);
 *
 * mapGL's result: 0 rgba/rgb0, 1 nv12, 2 p010, 3 p016, 4 uyvy422, 5 yuv420p, 6 yuv444p, 7 yuv444p16le,
 * -1 a failed map or any other format (a failed map leaves target, textures and matrix untouched).
 * textures receives the texture names up to the first zero one, at most 4; matrix 16 floats.
 *
 * Threads: the entries take no locks of their own; a handle must not be released while another thread
 * uses it. mapGL and unmapGL run with the OpenGL context current on the calling thread; the texture names
 * belong to that context and stay valid until unmapGL. The release function given to getBuffer runs once,
 * on the thread that drops the buffer's last reference.
 * Ownership: the table is static and lives for the process. Each handle lives until its release entry;
 * a buffer handle keeps its buffer (and, through it, a built-in pool) alive after its pool handle is
 * released. The release entries set the caller's variable to NULL. */
#ifndef ZEL_ROFA_API_H
#define ZEL_ROFA_API_H

#include "zel/export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RofaPool RofaPool;
typedef struct RofaBuffer RofaBuffer;

/* Version 1: eight entries, in this order. */
typedef struct RofaApi {
  void (*reserved0)(void);
  RofaPool* (*createPool)(const char* name);
  void (*releasePool)(RofaPool** pool);
  void* (*nativeResource)(RofaPool* pool, const char* key);
  RofaBuffer* (*getBuffer)(RofaPool* pool, void* resource, void (*release)(void* opaque), void* opaque);
  void (*releaseBuffer)(RofaBuffer** buffer);
  int (*mapGL)(RofaBuffer* buffer, int width, int height, int* target, int* textures, float* matrix);
  void (*unmapGL)(RofaBuffer* buffer);
} RofaApi;

/* Logs "ROFA api version: 1", writes 1 to *version when version is not NULL, returns the table. */
ZEL_API const RofaApi* rofa_get_api(int* version);

#ifdef __cplusplus
}
#endif

#endif
