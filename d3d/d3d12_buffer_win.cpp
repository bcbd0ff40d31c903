// Direct3D 12 buffers the CPU maps: constants, vertices and staging copies.
#include "d3d/d3d12_buffer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iostream>

#include "core/format_string.h"
#include "d3d/d3d_log.h"

namespace zel::D3D12 {

using abi::LogLevel;

// Creates a CPU-mappable Direct3D 12 buffer and copies bytes in and out of it. The caller sets
// size, access and usage first, then create() turns them into a resource; until that succeeds, the
// copies return false. Each copy checks its range, maps the resource, copies with memcpy and
// unmaps before returning, so no mapped pointer outlives a call. The pitched overloads hand
// tightly packed data to the linear ones and otherwise go row by row.
Buffer::Buffer(ID3D12Device* device) : dev_(device) {}

bool Buffer::create() {
  // An existing resource is kept as it is, so later changes to usage have no effect. Leave size
  // alone from here on: rangeFits checks against the field, not against the resource's real width.
  if (buf_) return true;
  if (!dev_ || size <= 0) return false;
  const bool readback = (usage & kReadbackStage) != 0;
  const D3D12_HEAP_PROPERTIES heap = {readback ? D3D12_HEAP_TYPE_READBACK : D3D12_HEAP_TYPE_UPLOAD,
                                      access == kHostVisible ? D3D12_CPU_PAGE_PROPERTY_UNKNOWN
                                                             : D3D12_CPU_PAGE_PROPERTY_NOT_AVAILABLE,
                                      D3D12_MEMORY_POOL_UNKNOWN, 0, 0};
  // Direct3D 12 demands this exact shape for a buffer: the byte count in Width, the other
  // dimensions 1, an unknown format and row-major layout.
  D3D12_RESOURCE_DESC desc = {};
  desc.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
  desc.Width = static_cast<UINT64>(size);
  desc.Height = 1;
  desc.DepthOrArraySize = 1;
  desc.MipLevels = 1;
  desc.Format = DXGI_FORMAT_UNKNOWN;
  desc.SampleDesc.Count = 1;
  desc.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
  desc.Flags = (usage & kUnorderedAccess) ? D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS : D3D12_RESOURCE_FLAG_NONE;
  // The initial state is tied to the heap type: readback heaps require COPY_DEST and upload heaps
  // GENERIC_READ, and creation fails with another pairing.
  const HRESULT hr = dev_->CreateCommittedResource(
      &heap, D3D12_HEAP_FLAG_NONE, &desc, readback ? D3D12_RESOURCE_STATE_COPY_DEST : D3D12_RESOURCE_STATE_GENERIC_READ,
      nullptr, IID_PPV_ARGS(&buf_));
  if (FAILED(hr)) {
    ZEL_D3D_FAILED("create", "dev->CreateCommittedResource(&heap, NONE, &desc, state, nullptr, &buf)", hr);
    return false;
  }
  return true;
}

bool Buffer::rangeFits(const char* tag, int64_t offset, int64_t bytes) const {
  // The 64-bit sum cannot wrap for int-sized inputs. With size 256, 56 bytes at offset 200 fit and
  // 57 do not.
  if (offset >= 0 && bytes >= 0 && offset + bytes <= size) return true;
  std::clog << LogLevel::Warning
            << formatString("D3D12::Buffer::%s: %lld bytes at offset %lld do not fit in %d", tag,
                            static_cast<long long>(bytes), static_cast<long long>(offset), size)
            << std::endl;
  return false;
}

bool Buffer::mapped(const char* tag, uint8_t** data) {
  void* p = nullptr;
  // The pointer is to the start of the buffer, so callers add their own offset, and every success
  // must be paired with an Unmap.
  const HRESULT hr = buf_->Map(0, nullptr, &p);
  if (FAILED(hr)) {
    ZEL_D3D_FAILED(tag, "buf->Map(0, nullptr, &mapped)", hr);
    return false;
  }
  *data = static_cast<uint8_t*>(p);
  return true;
}

bool Buffer::read(void* dst, int length, int offset) {
  if (!buf_ || access != kHostVisible) return false;
  // With size 256 and offset 64, a negative length gives 192 bytes. Offset 300 gives -44, which
  // rangeFits refuses.
  const int64_t bytes = length < 0 ? int64_t{size} - offset : length;
  if (!rangeFits("read", offset, bytes)) return false;
  uint8_t* data = nullptr;
  if (!mapped("read", &data)) return false;
  std::memcpy(dst, data + offset, static_cast<size_t>(bytes));
  buf_->Unmap(0, nullptr);
  return true;
}

bool Buffer::write(const void* src, int length, int offset) {
  if (!buf_ || access != kHostVisible) return false;
  const int64_t bytes = length < 0 ? int64_t{size} - offset : length;
  if (!rangeFits("write", offset, bytes)) return false;
  uint8_t* data = nullptr;
  if (!mapped("write", &data)) return false;
  std::memcpy(data + offset, src, static_cast<size_t>(bytes));
  buf_->Unmap(0, nullptr);
  return true;
}

bool Buffer::read(void* dst, int dstPitch, int srcPitch, int rows, int offset, int rowBytes) {
  if (!buf_ || access != kHostVisible) return false;
  // Zero rows is a successful no-op whatever the pitches are; a negative row count or a
  // non-positive pitch fails.
  if (dstPitch <= 0 || srcPitch <= 0 || rows <= 0) return rows == 0;
  // Keeps dstPitch * rows below within int, so it cannot overflow or turn negative and be taken as
  // "to the end".
  if (int64_t{dstPitch} * rows > INT32_MAX || int64_t{srcPitch} * rows > INT32_MAX) return false;
  const int row = std::min({dstPitch, srcPitch, rowBytes < 0 ? dstPitch : rowBytes});
  if (dstPitch == srcPitch && row == dstPitch) return read(dst, dstPitch * rows, offset);
  // The last row counts only its copied bytes: 3 rows at pitch 256 with 100-byte rows need 2 * 256
  // + 100 = 612 bytes, not 768.
  if (!rangeFits("read", offset, int64_t{rows - 1} * srcPitch + row)) return false;
  uint8_t* data = nullptr;
  if (!mapped("read", &data)) return false;
  for (int y = 0; y < rows; ++y)
    std::memcpy(static_cast<uint8_t*>(dst) + int64_t{y} * dstPitch, data + offset + int64_t{y} * srcPitch,
                static_cast<size_t>(row));
  buf_->Unmap(0, nullptr);
  return true;
}

bool Buffer::write(const void* src, int dstPitch, int srcPitch, int rows, int offset, int rowBytes) {
  if (!buf_ || access != kHostVisible) return false;
  if (dstPitch <= 0 || srcPitch <= 0 || rows <= 0) return rows == 0;
  if (int64_t{dstPitch} * rows > INT32_MAX || int64_t{srcPitch} * rows > INT32_MAX) return false;
  // The row never exceeds either pitch, so rows cannot overlap in the buffer or run into the next
  // source row.
  const int row = std::min({dstPitch, srcPitch, rowBytes < 0 ? dstPitch : rowBytes});
  if (dstPitch == srcPitch && row == dstPitch) return write(src, dstPitch * rows, offset);
  // Here the buffer is the destination, so its extent is measured with dstPitch, where read uses
  // srcPitch.
  if (!rangeFits("write", offset, int64_t{rows - 1} * dstPitch + row)) return false;
  uint8_t* data = nullptr;
  if (!mapped("write", &data)) return false;
  for (int y = 0; y < rows; ++y)
    std::memcpy(data + offset + int64_t{y} * dstPitch, static_cast<const uint8_t*>(src) + int64_t{y} * srcPitch,
                static_cast<size_t>(row));
  buf_->Unmap(0, nullptr);
  return true;
}

}  // namespace zel::D3D12
