// D3D12::Buffer: a committed buffer in an upload heap (constants, vertices, upload staging) or a readback
// heap (read-back staging) that the CPU writes and reads through Map. Windows only.
//
// Threads: the renderer's drawing thread; no locks.
// Ownership: one reference to the device (taken by the constructor) and the buffer's resource; resource()
// hands out no new reference.
#pragma once

#include <windows.h>
#include <d3d12.h>
#include <wrl/client.h>

#include <cstdint>

namespace zel::D3D12 {

class Buffer {
 public:
  static constexpr uint32_t kVertex = 0x1, kConstant = 0x4, kUnorderedAccess = 0x8, kUploadStage = 0x10,
                            kReadbackStage = 0x20;
  static constexpr int32_t kHostVisible = 2;

  explicit Buffer(ID3D12Device* device);
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  // True at once when the resource exists. The heap follows the usage: readback with kReadbackStage,
  // upload otherwise.
  bool create();
  // length below 0: from offset to the end. A range past the size is refused with a log line.
  bool read(void* dst, int length, int offset);
  bool write(const void* src, int length, int offset);
  // rows of rowBytes bytes (below 0: min(dstPitch, srcPitch)); the buffer side advances by its own pitch
  // (srcPitch for read, dstPitch for write). A texture's stage passes its row size: the last row of a
  // footprint holds only that, so copying a whole wider pitch would run past the buffer.
  bool read(void* dst, int dstPitch, int srcPitch, int rows, int offset, int rowBytes = -1);
  bool write(const void* src, int dstPitch, int srcPitch, int rows, int offset, int rowBytes = -1);
  ID3D12Resource* resource() const { return buf_.Get(); }

  int32_t size = 0;
  int32_t access = kHostVisible;
  uint32_t usage = 0;

 private:
  bool mapped(const char* tag, uint8_t** data);
  bool rangeFits(const char* tag, int64_t offset, int64_t bytes) const;

  Microsoft::WRL::ComPtr<ID3D12Device> dev_;
  Microsoft::WRL::ComPtr<ID3D12Resource> buf_;
};

}  // namespace zel::D3D12
