// Shared byte buffers: every block of media bytes (packet payloads, frame planes, subtitle headers and
// bitmaps, codec extradata) travels as a std::shared_ptr<Buffer> or std::shared_ptr<Buffer2D>. Copying a
// packet or frame shares its buffers, never their bytes.
//
// Threads: reference counts are atomic, so a buffer may be released on any thread. The bytes are not
// guarded: writers and readers of one buffer must not overlap (buffers pass between threads by queues).
// Ownership: shared by every holder of the shared_ptr; data() and constData() are borrowed pointers,
// valid while a reference is held.
//
// The library's own buffers (AlignedBytes, MemBuffer, MemBuffer2D, PlaneView, ExternalBuffer,
// ExternalBuffer2D) are internal: core/mem_buffer.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zel/export.h"

namespace zel::abi {

class ZEL_API Buffer {
public:
  virtual ~Buffer();
  // Writable pointer to the first byte; by default constData() itself.
  virtual uint8_t* data();
  // Pointer to the first byte; may be null for a data-less descriptor.
  virtual const uint8_t* constData() const = 0;
  // Number of valid bytes.
  virtual size_t size() const = 0;
};

class ZEL_API Buffer2D : public Buffer {
public:
  // Bytes from the start of one row to the start of the next. For every Buffer2D the library creates,
  // size() is stride() x rows.
  virtual size_t stride() const = 0;
};

}  // namespace zel::abi
