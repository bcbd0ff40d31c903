// Vk::Buffer: one VkBuffer with its own memory, host-visible and coherent (uniforms, vertices, staging) or
// device local. The device and physical device belong to the render context and outlive the buffer.
//
// Threads: the render thread only; no locks. Ownership: the buffer owns its VkBuffer and memory once
// created; the destructor releases only the private record, destroy() releases the Vulkan objects.
#pragma once

#include <cstdint>
#include <memory>

#include "vulkan/vk_api.h"

namespace Vk {

class Buffer {
 public:
  enum Usage : int32_t {
    Vertex = 1,
    Index = 2,
    Uniform = 4,
    Storage = 8,
    TransferSrc = 16,
    TransferDst = 32,
  };
  static constexpr int32_t kHostVisible = 2;

  Buffer(VkPhysicalDevice phy, VkDevice dev);
  ~Buffer();
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  int32_t size = 0;
  int32_t memoryKind = kHostVisible;  // kHostVisible: host visible and coherent; any other value device local
  int32_t usage = 0;                  // Usage bits

  // True at once when already made; a size of 0 or less fails (logged).
  bool create();
  void destroy();
  // Copy bytes (the rest of the buffer from offset when bytes <= 0) out of or into host-visible memory.
  // False (no message) for device-local or not created; a range outside the buffer fails with a log line.
  bool read(void* destination, int offset = 0, int bytes = 0);
  bool write(const void* source, int offset = 0, int bytes = 0);
  VkBuffer handle() const;

 private:
  // The mapped copy of read (intoBuffer false) and write; tag and signature name the call site in the log.
  bool mapAndCopy(void* host, int offset, int bytes, bool intoBuffer, int tag, const char* signature);
  class Private;
  std::unique_ptr<Private> d;
};

VkMemoryPropertyFlags memory_flags(int32_t memoryKind);

}  // namespace Vk
