// The interop C table over pools and buffers. Handles are heap-allocated shared pointers; no exception
// leaves an entry (a pool's getBuffer or map may throw): such a call answers null or -1 and is logged.
#include "zel/rofa_api.h"

#include <cstring>
#include <exception>
#include <functional>
#include <iostream>
#include <memory>

#include "hwbuffer/rofa_handles.h"
#include "zel/log.h"
#include "zel/native_video_buffer.h"

namespace {

using zel::abi::LogLevel;
using zel::abi::MapParameter;
using zel::abi::NativeVideoBuffer;
using zel::abi::NativeVideoBufferPool;
using zel::abi::PixelFormat;

using PoolRef = std::shared_ptr<NativeVideoBufferPool>;
using BufferRef = std::shared_ptr<NativeVideoBuffer>;

// A handle is the address of a heap-allocated shared_ptr, so there are two things to test: the
// handle itself and the pointer inside it, which may be empty.
PoolRef* poolOf(RofaPool* handle) { return zel::poolOfHandle(handle); }
BufferRef* bufferOf(RofaBuffer* handle) { return zel::bufferOfHandle(handle); }

// Runs body and turns an exception into a log line and the failure value, since C callers cannot
// catch one. R must match what body returns.
template <typename F, typename R>
R guarded(const char* entry, R failure, F&& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    std::clog << LogLevel::Warning << "RofaApi." << entry << ": " << e.what() << std::endl;
  } catch (...) {
    std::clog << LogLevel::Warning << "RofaApi." << entry << ": an unknown exception" << std::endl;
  }
  return failure;
}

// Translates to the small codes of the C interface. Byte order is not reported: p010le and p010be
// both give 2. A format outside the list gives -1, the same value as a failed map.
int formatCode(int32_t format) {
  switch (format) {
    case PixelFormat::rgba:
    case PixelFormat::rgb0: return 0;
    case PixelFormat::nv12: return 1;
    case PixelFormat::p010le:
    case PixelFormat::p010be: return 2;
    case PixelFormat::p016le:
    case PixelFormat::p016be: return 3;
    case PixelFormat::uyvy422: return 4;
    case PixelFormat::yuv420p: return 5;
    case PixelFormat::yuv444p: return 6;
    case PixelFormat::yuv444p16le: return 7;
    default: return -1;
  }
}

void reserved0() {}

RofaPool* createPool(const char* name) {
  return guarded("createPool", static_cast<RofaPool*>(nullptr), [name] {
    // When create finds no pool the handle is still non-null but holds an empty pointer. The
    // entries below answer null for it, and releasePool must still free it.
    return reinterpret_cast<RofaPool*>(new PoolRef(NativeVideoBufferPool::create(name)));
  });
}

// Frees a handle and clears the caller's variable; a null address or handle does nothing.
template <typename Handle, typename Ref>
void releaseHandle(const char* entry, Handle** handle, Ref* (*refOf)(Handle*)) {
  if (!handle || !*handle) return;
  guarded(entry, 0, [&] {
    // The caller's variable is cleared before the delete, so it no longer holds the handle while
    // destructors run. The pool or buffer itself lives on if other shared pointers hold it.
    Ref* ref = refOf(*handle);
    *handle = nullptr;
    delete ref;
    return 0;
  });
}

void releasePool(RofaPool** pool) { releaseHandle("releasePool", pool, poolOf); }

void* nativeResource(RofaPool* pool, const char* key) {
  // Tests the handle, then the pointer in it, in that order; the second test dereferences the
  // first.
  if (!pool || !*poolOf(pool)) return nullptr;
  return guarded("nativeResource", static_cast<void*>(nullptr), [pool, key] { return (*poolOf(pool))->nativeResource(key); });
}

RofaBuffer* getBuffer(RofaPool* pool, void* resource, void (*release)(void*), void* opaque) {
  if (!pool || !*poolOf(pool)) return nullptr;
  return guarded("getBuffer", static_cast<RofaBuffer*>(nullptr), [&] {
    std::function<void()> onRelease;
    // Without a release function onRelease stays empty. Otherwise it captures both pointers by
    // value, so opaque must stay valid until the release call.
    if (release) onRelease = [release, opaque] { release(opaque); };
    BufferRef buffer = (*poolOf(pool))->getBuffer(resource, std::move(onRelease));
    // As with createPool, a null buffer from the pool is wrapped in a non-null handle, which mapGL
    // answers with -1.
    return reinterpret_cast<RofaBuffer*>(new BufferRef(std::move(buffer)));
  });
}

void releaseBuffer(RofaBuffer** buffer) { releaseHandle("releaseBuffer", buffer, bufferOf); }

// Maps the buffer for GL and copies the result into the caller's variables, each of which may be
// null. Returns a format code, or -1.
int mapGL(RofaBuffer* buffer, int width, int height, int* target, int* textures, float* matrix) {
  if (!buffer || !*bufferOf(buffer)) return -1;
  return guarded("mapGL", -1, [&] {
    MapParameter param;
    // Starts as no listed format, so a map that leaves it alone ends in formatCode's -1.
    param.format = -1;
    param.width[0] = width;
    param.height[0] = height;
    const auto* result =
        static_cast<const zel::abi::GLMapResult*>((*bufferOf(buffer))->map(NativeVideoBuffer::GL, &param));
    if (!result) return -1;
    if (target) *target = static_cast<int>(result->target);
    if (textures) {
      // Stops at the first zero name, and entries of textures after it are not written. With one
      // RGB texture only textures[0] changes, so callers should clear the array; it needs room for
      // four.
      for (int i = 0; i < 4 && result->textures[i]; ++i) textures[i] = static_cast<int>(result->textures[i]);
    }
    if (matrix) std::memcpy(matrix, result->matrix, sizeof result->matrix);
    return formatCode(param.format);
  });
}

void unmapGL(RofaBuffer* buffer) {
  if (!buffer || !*bufferOf(buffer)) return;
  guarded("unmapGL", 0, [buffer] {
    (*bufferOf(buffer))->unmap(NativeVideoBuffer::GL);
    return 0;
  });
}

// Entries are positional: their order must match the fields of RofaApi, with reserved0 holding the
// first slot.
const RofaApi kTable = {reserved0, createPool, releasePool, nativeResource, getBuffer, releaseBuffer, mapGL, unmapGL};

}  // namespace

// The table is a constant with static lifetime, so the caller never frees it; version may be null.
const RofaApi* rofa_get_api(int* version) {
  std::clog << LogLevel::Debug << "ROFA api version: " << 1 << std::endl;
  if (version) *version = 1;
  return &kTable;
}
