/*
 * Creates, fills and frees one Vulkan buffer and its memory. The caller sets size, memoryKind and
 * usage, then calls create(), which makes the buffer, asks Vulkan what memory it needs, allocates
 * a matching type and binds it at offset 0. read() and write() share mapAndCopy(), which checks
 * the range, maps the memory, copies and unmaps within one call. The handles live in Private and
 * start null, and destroy() sets them back to null, so the object can be created again.
 */
#include "vulkan/vk_buffer.h"

#include <cstring>
#include <iostream>

#include "vulkan/vk_check.h"
#include "vulkan/vk_formats.h"
#include "zel/log.h"

namespace Vk {

using zel::abi::LogLevel;

class Buffer::Private {
 public:
  VkPhysicalDevice phy;
  VkDevice dev;
  // Set before mem: a failed memory search or allocation leaves buf valid and mem null, a state
  // both create() and destroy() handle.
  VkBuffer buf = VK_NULL_HANDLE;
  VkDeviceMemory mem = VK_NULL_HANDLE;
};

// The coherent bit goes with host visibility because mapAndCopy() neither flushes nor invalidates
// the mapped range.
VkMemoryPropertyFlags memory_flags(int32_t kind) {
  return kind == Buffer::kHostVisible ? VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT
                                      : VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
}

Buffer::Buffer(VkPhysicalDevice phy, VkDevice dev) : d(new Private{phy, dev}) {}
// Defined here, where Private is complete, because unique_ptr needs the full type to delete it.
Buffer::~Buffer() = default;
VkBuffer Buffer::handle() const { return d->buf; }

static VkBufferUsageFlags usageFlags(int32_t usage) {
  static const VkBufferUsageFlags bits[] = {VK_BUFFER_USAGE_VERTEX_BUFFER_BIT,  VK_BUFFER_USAGE_INDEX_BUFFER_BIT,
                                            VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT,
                                            VK_BUFFER_USAGE_TRANSFER_SRC_BIT,   VK_BUFFER_USAGE_TRANSFER_DST_BIT};
  VkBufferUsageFlags flags = 0;
  // Bit i of usage selects bits[i], so the table order must follow the Usage enum. Usage 36
  // (Uniform 4 + TransferDst 32) picks entries 2 and 5; higher bits are ignored.
  for (int i = 0; i < 6; ++i)
    if (usage & (1 << i)) flags |= bits[i];
  return flags;
}

bool Buffer::create() {
  static const char* const kSig = "bool Vk::Buffer::create()";
  if (d->buf && d->mem) return true;
  if (size <= 0) {
    std::clog << LogLevel::Error << "Vk::Buffer: size " << size << " refused" << std::endl;
    return false;
  }
  VkBufferCreateInfo bufInfo{};
  bufInfo.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  bufInfo.size = static_cast<VkDeviceSize>(size);
  bufInfo.usage = usageFlags(usage);
  bufInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  // A buffer kept from an attempt that ended before memory was allocated is reused, so a retry
  // does not leak it.
  VkResult r = d->buf ? VK_SUCCESS : vkCreateBuffer(d->dev, &bufInfo, nullptr, &d->buf);
  if (r != VK_SUCCESS) {
    logFailure("vkCreateBuffer(d->dev, &bufInfo, nullptr, &d->buf)", r, 96, kSig);
    return false;
  }
  VkMemoryRequirements req{};
  vkGetBufferMemoryRequirements(d->dev, d->buf, &req);
  const int type = find_memory_type(d->phy, req.memoryTypeBits, memory_flags(memoryKind));
  if (type < 0) return false;
  // The allocation uses req.size, not size, because alignment can make the requirement larger than
  // the buffer.
  VkMemoryAllocateInfo allocInfo{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, req.size, static_cast<uint32_t>(type)};
  r = vkAllocateMemory(d->dev, &allocInfo, nullptr, &d->mem);
  if (r != VK_SUCCESS) {
    logFailure("vkAllocateMemory(d->dev, &allocInfo, nullptr, &d->mem)", r, 105, kSig);
    return false;
  }
  r = vkBindBufferMemory(d->dev, d->buf, d->mem, 0);
  if (r != VK_SUCCESS) {
    logFailure("vkBindBufferMemory(d->dev, d->buf, d->mem, 0)", r, 107, kSig);
    return false;
  }
  return true;
}

void Buffer::destroy() {
  if (!d->buf && !d->mem) return;
  // The GPU may still be using the buffer, so the device must be idle before anything is released.
  // A failed wait is logged and the release goes on.
  const VkResult r = vkDeviceWaitIdle(d->dev);
  if (r != VK_SUCCESS) logFailure("vkDeviceWaitIdle(d->dev)", r, 114, "void Vk::Buffer::destroy()");
  if (d->buf) vkDestroyBuffer(d->dev, d->buf, nullptr);
  if (d->mem) vkFreeMemory(d->dev, d->mem, nullptr);
  d->buf = VK_NULL_HANDLE;
  d->mem = VK_NULL_HANDLE;
}

namespace {

// The mapped range of one read or write, or false (logged) when it leaves the buffer.
bool rangeOf(int32_t size, int offset, int bytes, int* count) {
  // Comparing bytes with size - offset avoids the overflow that offset + bytes could cause. With
  // size 256 and offset 200, 100 bytes are refused because only 56 remain; bytes of 0 gives a
  // count of 56.
  if (offset < 0 || offset > size || bytes > size - offset) {
    std::clog << LogLevel::Error << "Vk::Buffer: range " << offset << "+" << bytes << " outside " << size << " bytes"
              << std::endl;
    return false;
  }
  *count = bytes > 0 ? bytes : size - offset;
  return true;
}

}  // namespace

bool Buffer::mapAndCopy(void* host, int offset, int bytes, bool intoBuffer, int tag, const char* signature) {
  if (memoryKind != kHostVisible || !d->mem || !host) return false;
  int count = 0;
  if (!rangeOf(size, offset, bytes, &count)) return false;
  if (count == 0) return true;  // nothing at the end of the buffer
  void* mapped = nullptr;
  // VK_WHOLE_SIZE maps to the end of the allocation, which may lie past size; the copy below is
  // still limited to count bytes.
  const VkResult r = vkMapMemory(d->dev, d->mem, static_cast<VkDeviceSize>(offset),
                                 bytes <= 0 ? VK_WHOLE_SIZE : static_cast<VkDeviceSize>(bytes), 0, &mapped);
  if (r != VK_SUCCESS) {
    logFailure("vkMapMemory(d->dev, d->mem, offset, bytes <= 0 ? (~0ULL) : bytes, 0, &mapped)", r, tag, signature);
    return false;
  }
  if (intoBuffer)
    std::memcpy(mapped, host, static_cast<size_t>(count));
  else
    std::memcpy(host, mapped, static_cast<size_t>(count));
  vkUnmapMemory(d->dev, d->mem);
  return true;
}

bool Buffer::read(void* destination, int offset, int bytes) {
  return mapAndCopy(destination, offset, bytes, false, 130, "bool Vk::Buffer::read(void*, int, int)");
}

bool Buffer::write(const void* source, int offset, int bytes) {
  // The cast only fits the shared signature: with intoBuffer true, mapAndCopy() reads from host
  // and does not write to it.
  return mapAndCopy(const_cast<void*>(source), offset, bytes, true, 145,
                    "bool Vk::Buffer::write(const void*, int, int)");
}

}  // namespace Vk
