// The core Vulkan commands under their own names, each forwarding to its loader table entry (made by
// make_forwarders.py). They keep the library's hidden visibility: exported, they would interpose the
// loader's own definitions in the process.
#include "vulkan/vk_loader.h"

extern "C" {

// Fetches the table through vulkanEntries() on each call and passes the arguments on unchanged, as
// do the other functions here; none of them caches a pointer, checks an argument or alters a
// result. The returned pointer comes from the loader, so calls made through it bypass these
// forwarders. Global commands are looked up with a null instance. The parameters and calling
// convention must match the vulkan.h prototype.
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL vkGetInstanceProcAddr(VkInstance instance, const char* pName) {
  return zel::vulkanEntries().vkGetInstanceProcAddr(instance, pName);
}

// Core only since Vulkan 1.1; a 1.0 loader does not provide it.
VKAPI_ATTR VkResult VKAPI_CALL vkEnumerateInstanceVersion(uint32_t* pApiVersion) {
  return zel::vulkanEntries().vkEnumerateInstanceVersion(pApiVersion);
}

// Called twice: a null pProperties yields the count, then an array of that size is filled. An
// array that is too short gives VK_INCOMPLETE, which is not an error code. A null pLayerName
// leaves out explicitly named layers.
VKAPI_ATTR VkResult VKAPI_CALL vkEnumerateInstanceExtensionProperties(
    const char* pLayerName,
    uint32_t* pPropertyCount,
    VkExtensionProperties* pProperties) {
  return zel::vulkanEntries().vkEnumerateInstanceExtensionProperties(pLayerName, pPropertyCount, pProperties);
}

// Uses the same two calls; installed layers can change between them, so VK_INCOMPLETE is possible
// even with the count just read.
VKAPI_ATTR VkResult VKAPI_CALL vkEnumerateInstanceLayerProperties(
    uint32_t* pPropertyCount,
    VkLayerProperties* pProperties) {
  return zel::vulkanEntries().vkEnumerateInstanceLayerProperties(pPropertyCount, pProperties);
}

// Fails when a requested layer or extension is absent, so query both first. The handle may be used
// only after VK_SUCCESS.
VKAPI_ATTR VkResult VKAPI_CALL vkCreateInstance(
    const VkInstanceCreateInfo* pCreateInfo,
    const VkAllocationCallbacks* pAllocator,
    VkInstance* pInstance) {
  return zel::vulkanEntries().vkCreateInstance(pCreateInfo, pAllocator, pInstance);
}

// Devices and other objects made from the instance must be destroyed first. The allocator must be
// compatible with the one used at creation.
VKAPI_ATTR void VKAPI_CALL vkDestroyInstance(VkInstance instance, const VkAllocationCallbacks* pAllocator) {
  zel::vulkanEntries().vkDestroyInstance(instance, pAllocator);
}

// The pointer is valid only for this device and its child objects, and it may skip the loader's
// dispatch.
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL vkGetDeviceProcAddr(VkDevice device, const char* pName) {
  return zel::vulkanEntries().vkGetDeviceProcAddr(device, pName);
}

// The handles belong to the instance and have no destroy call. A null array asks for the count.
VKAPI_ATTR VkResult VKAPI_CALL vkEnumeratePhysicalDevices(
    VkInstance instance,
    uint32_t* pPhysicalDeviceCount,
    VkPhysicalDevice* pPhysicalDevices) {
  return zel::vulkanEntries().vkEnumeratePhysicalDevices(instance, pPhysicalDeviceCount, pPhysicalDevices);
}

// Lists what the device could do; a feature works only after it is enabled in vkCreateDevice.
VKAPI_ATTR void VKAPI_CALL vkGetPhysicalDeviceFeatures(
    VkPhysicalDevice physicalDevice,
    VkPhysicalDeviceFeatures* pFeatures) {
  zel::vulkanEntries().vkGetPhysicalDeviceFeatures(physicalDevice, pFeatures);
}

// planeSupported() in vk_formats.cpp relies on this: an unsupported format comes back with empty
// feature flags, not with an error.
VKAPI_ATTR void VKAPI_CALL vkGetPhysicalDeviceFormatProperties(
    VkPhysicalDevice physicalDevice,
    VkFormat format,
    VkFormatProperties* pFormatProperties) {
  zel::vulkanEntries().vkGetPhysicalDeviceFormatProperties(physicalDevice, format, pFormatProperties);
}

// VK_ERROR_FORMAT_NOT_SUPPORTED is the ordinary answer for a combination the device cannot make,
// so callers can use it as a probe.
VKAPI_ATTR VkResult VKAPI_CALL vkGetPhysicalDeviceImageFormatProperties(
    VkPhysicalDevice physicalDevice,
    VkFormat format,
    VkImageType type,
    VkImageTiling tiling,
    VkImageUsageFlags usage,
    VkImageCreateFlags flags,
    VkImageFormatProperties* pImageFormatProperties) {
  return zel::vulkanEntries().vkGetPhysicalDeviceImageFormatProperties(
      physicalDevice,
      format,
      type,
      tiling,
      usage,
      flags,
      pImageFormatProperties);
}

// The apiVersion reported is the device's own and can differ from the instance version.
VKAPI_ATTR void VKAPI_CALL vkGetPhysicalDeviceProperties(
    VkPhysicalDevice physicalDevice,
    VkPhysicalDeviceProperties* pProperties) {
  zel::vulkanEntries().vkGetPhysicalDeviceProperties(physicalDevice, pProperties);
}

// A family's position in the array is the queueFamilyIndex that device, queue and command pool
// creation expect.
VKAPI_ATTR void VKAPI_CALL vkGetPhysicalDeviceQueueFamilyProperties(
    VkPhysicalDevice physicalDevice,
    uint32_t* pQueueFamilyPropertyCount,
    VkQueueFamilyProperties* pQueueFamilyProperties) {
  zel::vulkanEntries().vkGetPhysicalDeviceQueueFamilyProperties(
      physicalDevice,
      pQueueFamilyPropertyCount,
      pQueueFamilyProperties);
}

// A type's position in memoryTypes is both its memoryTypeIndex and its bit number in
// memoryTypeBits, which find_memory_type() depends on.
VKAPI_ATTR void VKAPI_CALL vkGetPhysicalDeviceMemoryProperties(
    VkPhysicalDevice physicalDevice,
    VkPhysicalDeviceMemoryProperties* pMemoryProperties) {
  zel::vulkanEntries().vkGetPhysicalDeviceMemoryProperties(physicalDevice, pMemoryProperties);
}

// Queues, extensions and features are fixed here; none can be added to the device later.
VKAPI_ATTR VkResult VKAPI_CALL vkCreateDevice(
    VkPhysicalDevice physicalDevice,
    const VkDeviceCreateInfo* pCreateInfo,
    const VkAllocationCallbacks* pAllocator,
    VkDevice* pDevice) {
  return zel::vulkanEntries().vkCreateDevice(physicalDevice, pCreateInfo, pAllocator, pDevice);
}

// Work must have finished and child objects must be gone, so Buffer::destroy() has to run before
// this.
VKAPI_ATTR void VKAPI_CALL vkDestroyDevice(VkDevice device, const VkAllocationCallbacks* pAllocator) {
  zel::vulkanEntries().vkDestroyDevice(device, pAllocator);
}

// Extensions must be found here before they are named in vkCreateDevice. A null pProperties yields
// the count.
VKAPI_ATTR VkResult VKAPI_CALL vkEnumerateDeviceExtensionProperties(
    VkPhysicalDevice physicalDevice,
    const char* pLayerName,
    uint32_t* pPropertyCount,
    VkExtensionProperties* pProperties) {
  return zel::vulkanEntries().vkEnumerateDeviceExtensionProperties(
      physicalDevice,
      pLayerName,
      pPropertyCount,
      pProperties);
}

// Device layers are deprecated in Vulkan; layers enabled on the instance cover its devices too.
VKAPI_ATTR VkResult VKAPI_CALL vkEnumerateDeviceLayerProperties(
    VkPhysicalDevice physicalDevice,
    uint32_t* pPropertyCount,
    VkLayerProperties* pProperties) {
  return zel::vulkanEntries().vkEnumerateDeviceLayerProperties(physicalDevice, pPropertyCount, pProperties);
}

// The queue belongs to the device and is not freed. Family and index must have been requested when
// the device was created.
VKAPI_ATTR void VKAPI_CALL vkGetDeviceQueue(
    VkDevice device,
    uint32_t queueFamilyIndex,
    uint32_t queueIndex,
    VkQueue* pQueue) {
  zel::vulkanEntries().vkGetDeviceQueue(device, queueFamilyIndex, queueIndex, pQueue);
}

// Access to the queue must be serialised by the caller. A non-null fence must be unsignalled, and
// it signals once all the submitted batches finish.
VKAPI_ATTR VkResult VKAPI_CALL vkQueueSubmit(
    VkQueue queue,
    uint32_t submitCount,
    const VkSubmitInfo* pSubmits,
    VkFence fence) {
  return zel::vulkanEntries().vkQueueSubmit(queue, submitCount, pSubmits, fence);
}

// Blocks with no timeout and needs the same serialised access to the queue as a submit.
VKAPI_ATTR VkResult VKAPI_CALL vkQueueWaitIdle(VkQueue queue) {
  return zel::vulkanEntries().vkQueueWaitIdle(queue);
}

// Covers all queues of the device, so no other thread may submit meanwhile. Buffer::destroy()
// calls it before releasing its handles.
VKAPI_ATTR VkResult VKAPI_CALL vkDeviceWaitIdle(VkDevice device) {
  return zel::vulkanEntries().vkDeviceWaitIdle(device);
}

// The number of live allocations is limited by maxMemoryAllocationCount, and every created
// Vk::Buffer uses one of its own.
VKAPI_ATTR VkResult VKAPI_CALL vkAllocateMemory(
    VkDevice device,
    const VkMemoryAllocateInfo* pAllocateInfo,
    const VkAllocationCallbacks* pAllocator,
    VkDeviceMemory* pMemory) {
  return zel::vulkanEntries().vkAllocateMemory(device, pAllocateInfo, pAllocator, pMemory);
}

// Memory still mapped is unmapped implicitly. Buffers and images bound to it must no longer be in
// use by the device; a null handle is ignored.
VKAPI_ATTR void VKAPI_CALL vkFreeMemory(
    VkDevice device,
    VkDeviceMemory memory,
    const VkAllocationCallbacks* pAllocator) {
  zel::vulkanEntries().vkFreeMemory(device, memory, pAllocator);
}

// The offset counts from the start of the memory object, not of a buffer in it. Memory must not be
// mapped twice, and mapping does not wait for the GPU.
VKAPI_ATTR VkResult VKAPI_CALL vkMapMemory(
    VkDevice device,
    VkDeviceMemory memory,
    VkDeviceSize offset,
    VkDeviceSize size,
    VkMemoryMapFlags flags,
    void** ppData) {
  return zel::vulkanEntries().vkMapMemory(device, memory, offset, size, flags, ppData);
}

// The host pointer is invalid from here on. Coherent memory needs no flush beforehand.
VKAPI_ATTR void VKAPI_CALL vkUnmapMemory(VkDevice device, VkDeviceMemory memory) {
  zel::vulkanEntries().vkUnmapMemory(device, memory);
}

// Needed after host writes to non-coherent memory, before the device reads it. Range bounds follow
// nonCoherentAtomSize.
VKAPI_ATTR VkResult VKAPI_CALL vkFlushMappedMemoryRanges(
    VkDevice device,
    uint32_t memoryRangeCount,
    const VkMappedMemoryRange* pMemoryRanges) {
  return zel::vulkanEntries().vkFlushMappedMemoryRanges(device, memoryRangeCount, pMemoryRanges);
}

// The opposite direction: needed before the host reads what the device wrote to non-coherent
// memory.
VKAPI_ATTR VkResult VKAPI_CALL vkInvalidateMappedMemoryRanges(
    VkDevice device,
    uint32_t memoryRangeCount,
    const VkMappedMemoryRange* pMemoryRanges) {
  return zel::vulkanEntries().vkInvalidateMappedMemoryRanges(device, memoryRangeCount, pMemoryRanges);
}

// Meant for lazily allocated memory, whose committed size can change while the device uses it.
VKAPI_ATTR void VKAPI_CALL vkGetDeviceMemoryCommitment(
    VkDevice device,
    VkDeviceMemory memory,
    VkDeviceSize* pCommittedMemoryInBytes) {
  zel::vulkanEntries().vkGetDeviceMemoryCommitment(device, memory, pCommittedMemoryInBytes);
}

// A buffer is bound once and cannot be rebound. The offset must respect the reported alignment;
// Buffer::create() passes 0, which does.
VKAPI_ATTR VkResult VKAPI_CALL vkBindBufferMemory(
    VkDevice device,
    VkBuffer buffer,
    VkDeviceMemory memory,
    VkDeviceSize memoryOffset) {
  return zel::vulkanEntries().vkBindBufferMemory(device, buffer, memory, memoryOffset);
}

// Must happen before a view of the image is created, and only once per non-sparse image.
VKAPI_ATTR VkResult VKAPI_CALL vkBindImageMemory(
    VkDevice device,
    VkImage image,
    VkDeviceMemory memory,
    VkDeviceSize memoryOffset) {
  return zel::vulkanEntries().vkBindImageMemory(device, image, memory, memoryOffset);
}

// The size can exceed the one asked for, and memoryTypeBits limits the types allowed;
// Buffer::create() uses both.
VKAPI_ATTR void VKAPI_CALL vkGetBufferMemoryRequirements(
    VkDevice device,
    VkBuffer buffer,
    VkMemoryRequirements* pMemoryRequirements) {
  zel::vulkanEntries().vkGetBufferMemoryRequirements(device, buffer, pMemoryRequirements);
}

// The size depends on tiling, format and mip levels, so it must be read here and not computed from
// width and height.
VKAPI_ATTR void VKAPI_CALL vkGetImageMemoryRequirements(
    VkDevice device,
    VkImage image,
    VkMemoryRequirements* pMemoryRequirements) {
  zel::vulkanEntries().vkGetImageMemoryRequirements(device, image, pMemoryRequirements);
}

// Gives a count of zero for an image created without sparse residency.
VKAPI_ATTR void VKAPI_CALL vkGetImageSparseMemoryRequirements(
    VkDevice device,
    VkImage image,
    uint32_t* pSparseMemoryRequirementCount,
    VkSparseImageMemoryRequirements* pSparseMemoryRequirements) {
  zel::vulkanEntries().vkGetImageSparseMemoryRequirements(
      device,
      image,
      pSparseMemoryRequirementCount,
      pSparseMemoryRequirements);
}

// A count of zero means the combination has no sparse support; there is no result code to check.
VKAPI_ATTR void VKAPI_CALL vkGetPhysicalDeviceSparseImageFormatProperties(
    VkPhysicalDevice physicalDevice,
    VkFormat format,
    VkImageType type,
    VkSampleCountFlagBits samples,
    VkImageUsageFlags usage,
    VkImageTiling tiling,
    uint32_t* pPropertyCount,
    VkSparseImageFormatProperties* pProperties) {
  zel::vulkanEntries().vkGetPhysicalDeviceSparseImageFormatProperties(
      physicalDevice,
      format,
      type,
      samples,
      usage,
      tiling,
      pPropertyCount,
      pProperties);
}

// Needs a queue family with sparse binding. Semaphores, not submission order, make later work wait
// for the binding.
VKAPI_ATTR VkResult VKAPI_CALL vkQueueBindSparse(
    VkQueue queue,
    uint32_t bindInfoCount,
    const VkBindSparseInfo* pBindInfo,
    VkFence fence) {
  return zel::vulkanEntries().vkQueueBindSparse(queue, bindInfoCount, pBindInfo, fence);
}

// Creating a fence already signalled lets a first wait return at once, which suits a frame loop
// that waits before submitting.
VKAPI_ATTR VkResult VKAPI_CALL vkCreateFence(
    VkDevice device,
    const VkFenceCreateInfo* pCreateInfo,
    const VkAllocationCallbacks* pAllocator,
    VkFence* pFence) {
  return zel::vulkanEntries().vkCreateFence(device, pCreateInfo, pAllocator, pFence);
}

// Submitted work that refers to the fence must have completed.
VKAPI_ATTR void VKAPI_CALL vkDestroyFence(VkDevice device, VkFence fence, const VkAllocationCallbacks* pAllocator) {
  zel::vulkanEntries().vkDestroyFence(device, fence, pAllocator);
}

// A fence stays signalled until reset here, and it must be reset before it is submitted again. It
// must not belong to pending work.
VKAPI_ATTR VkResult VKAPI_CALL vkResetFences(VkDevice device, uint32_t fenceCount, const VkFence* pFences) {
  return zel::vulkanEntries().vkResetFences(device, fenceCount, pFences);
}

// Does not block. VK_NOT_READY means unsignalled and is not a failure.
VKAPI_ATTR VkResult VKAPI_CALL vkGetFenceStatus(VkDevice device, VkFence fence) {
  return zel::vulkanEntries().vkGetFenceStatus(device, fence);
}

// The timeout is in nanoseconds, and 0 only polls. VK_TIMEOUT is not an error code, so test for it
// explicitly. Waiting does not reset the fences.
VKAPI_ATTR VkResult VKAPI_CALL vkWaitForFences(
    VkDevice device,
    uint32_t fenceCount,
    const VkFence* pFences,
    VkBool32 waitAll,
    uint64_t timeout) {
  return zel::vulkanEntries().vkWaitForFences(device, fenceCount, pFences, waitAll, timeout);
}

// A semaphore orders work between queue operations; a plain one cannot be waited on by the host,
// which needs a fence.
VKAPI_ATTR VkResult VKAPI_CALL vkCreateSemaphore(
    VkDevice device,
    const VkSemaphoreCreateInfo* pCreateInfo,
    const VkAllocationCallbacks* pAllocator,
    VkSemaphore* pSemaphore) {
  return zel::vulkanEntries().vkCreateSemaphore(device, pCreateInfo, pAllocator, pSemaphore);
}

// Batches that signal or wait on it must have completed first.
VKAPI_ATTR void VKAPI_CALL vkDestroySemaphore(
    VkDevice device,
    VkSemaphore semaphore,
    const VkAllocationCallbacks* pAllocator) {
  zel::vulkanEntries().vkDestroySemaphore(device, semaphore, pAllocator);
}

// Events start unsignalled and can be set from the host or from a command buffer.
VKAPI_ATTR VkResult VKAPI_CALL vkCreateEvent(
    VkDevice device,
    const VkEventCreateInfo* pCreateInfo,
    const VkAllocationCallbacks* pAllocator,
    VkEvent* pEvent) {
  return zel::vulkanEntries().vkCreateEvent(device, pCreateInfo, pAllocator, pEvent);
}

// Command buffers that refer to the event must have finished executing.
VKAPI_ATTR void VKAPI_CALL vkDestroyEvent(VkDevice device, VkEvent event, const VkAllocationCallbacks* pAllocator) {
  zel::vulkanEntries().vkDestroyEvent(device, event, pAllocator);
}

// Success is VK_EVENT_SET or VK_EVENT_RESET, so comparing the result with VK_SUCCESS is not
// enough.
VKAPI_ATTR VkResult VKAPI_CALL vkGetEventStatus(VkDevice device, VkEvent event) {
  return zel::vulkanEntries().vkGetEventStatus(device, event);
}

// Signals from the host at once, unlike vkCmdSetEvent, which takes effect when the device reaches
// it.
VKAPI_ATTR VkResult VKAPI_CALL vkSetEvent(VkDevice device, VkEvent event) {
  return zel::vulkanEntries().vkSetEvent(device, event);
}

// The event must not be reset while a vkCmdWaitEvents that uses it is still executing.
VKAPI_ATTR VkResult VKAPI_CALL vkResetEvent(VkDevice device, VkEvent event) {
  return zel::vulkanEntries().vkResetEvent(device, event);
}

// New queries are in an undefined state and must be reset before first use.
VKAPI_ATTR VkResult VKAPI_CALL vkCreateQueryPool(
    VkDevice device,
    const VkQueryPoolCreateInfo* pCreateInfo,
    const VkAllocationCallbacks* pAllocator,
    VkQueryPool* pQueryPool) {
  return zel::vulkanEntries().vkCreateQueryPool(device, pCreateInfo, pAllocator, pQueryPool);
}

// Submitted commands that use the pool must have completed.
VKAPI_ATTR void VKAPI_CALL vkDestroyQueryPool(
    VkDevice device,
    VkQueryPool queryPool,
    const VkAllocationCallbacks* pAllocator) {
  zel::vulkanEntries().vkDestroyQueryPool(device, queryPool, pAllocator);
}

// Without the wait flag, unfinished queries give VK_NOT_READY. Stride is the byte distance between
// results, which are 4 bytes wide unless 64-bit results are requested.
VKAPI_ATTR VkResult VKAPI_CALL vkGetQueryPoolResults(
    VkDevice device,
    VkQueryPool queryPool,
    uint32_t firstQuery,
    uint32_t queryCount,
    size_t dataSize,
    void* pData,
    VkDeviceSize stride,
    VkQueryResultFlags flags) {
  return zel::vulkanEntries().vkGetQueryPoolResults(
      device,
      queryPool,
      firstQuery,
      queryCount,
      dataSize,
      pData,
      stride,
      flags);
}

// The new buffer has no memory: requirements, allocation and binding follow, in the order
// Buffer::create() uses. A size of 0 is invalid, which is why that method refuses it.
VKAPI_ATTR VkResult VKAPI_CALL vkCreateBuffer(
    VkDevice device,
    const VkBufferCreateInfo* pCreateInfo,
    const VkAllocationCallbacks* pAllocator,
    VkBuffer* pBuffer) {
  return zel::vulkanEntries().vkCreateBuffer(device, pCreateInfo, pAllocator, pBuffer);
}

// Leaves the bound memory allocated; vkFreeMemory has to follow, as in Buffer::destroy().
VKAPI_ATTR void VKAPI_CALL vkDestroyBuffer(VkDevice device, VkBuffer buffer, const VkAllocationCallbacks* pAllocator) {
  zel::vulkanEntries().vkDestroyBuffer(device, buffer, pAllocator);
}

// Only for texel buffers; the buffer must have been created with a matching texel usage. Uniform,
// vertex and index buffers need no view.
VKAPI_ATTR VkResult VKAPI_CALL vkCreateBufferView(
    VkDevice device,
    const VkBufferViewCreateInfo* pCreateInfo,
    const VkAllocationCallbacks* pAllocator,
    VkBufferView* pView) {
  return zel::vulkanEntries().vkCreateBufferView(device, pCreateInfo, pAllocator, pView);
}

// Must come after the device has finished with descriptors that use the view.
VKAPI_ATTR void VKAPI_CALL vkDestroyBufferView(
    VkDevice device,
    VkBufferView bufferView,
    const VkAllocationCallbacks* pAllocator) {
  zel::vulkanEntries().vkDestroyBufferView(device, bufferView, pAllocator);
}

// The image starts without memory and in an undefined or preinitialised layout, so it needs
// binding and a layout transition before use.
VKAPI_ATTR VkResult VKAPI_CALL vkCreateImage(
    VkDevice device,
    const VkImageCreateInfo* pCreateInfo,
    const VkAllocationCallbacks* pAllocator,
    VkImage* pImage) {
  return zel::vulkanEntries().vkCreateImage(device, pCreateInfo, pAllocator, pImage);
}

// Does not free bound memory. Swap-chain images belong to their swap chain and must not be passed
// here.
VKAPI_ATTR void VKAPI_CALL vkDestroyImage(VkDevice device, VkImage image, const VkAllocationCallbacks* pAllocator) {
  zel::vulkanEntries().vkDestroyImage(device, image, pAllocator);
}

// Meant for linear tiling. rowPitch can exceed width times texel size, so host copies must step by
// it.
VKAPI_ATTR void VKAPI_CALL vkGetImageSubresourceLayout(
    VkDevice device,
    VkImage image,
    const VkImageSubresource* pSubresource,
    VkSubresourceLayout* pLayout) {
  zel::vulkanEntries().vkGetImageSubresourceLayout(device, image, pSubresource, pLayout);
}

// The image must already have memory bound, and a format other than the image's own has to be
// compatible with it.
VKAPI_ATTR VkResult VKAPI_CALL vkCreateImageView(
    VkDevice device,
    const VkImageViewCreateInfo* pCreateInfo,
    const VkAllocationCallbacks* pAllocator,
    VkImageView* pView) {
  return zel::vulkanEntries().vkCreateImageView(device, pCreateInfo, pAllocator, pView);
}

// Framebuffers and descriptors that hold the view must not be used afterwards.
VKAPI_ATTR void VKAPI_CALL vkDestroyImageView(
    VkDevice device,
    VkImageView imageView,
    const VkAllocationCallbacks* pAllocator) {
  zel::vulkanEntries().vkDestroyImageView(device, imageView, pAllocator);
}

// codeSize counts bytes, not 32-bit words, and must be a multiple of 4.
VKAPI_ATTR VkResult VKAPI_CALL vkCreateShaderModule(
    VkDevice device,
    const VkShaderModuleCreateInfo* pCreateInfo,
    const VkAllocationCallbacks* pAllocator,
    VkShaderModule* pShaderModule) {
  return zel::vulkanEntries().vkCreateShaderModule(device, pCreateInfo, pAllocator, pShaderModule);
}

// Allowed as soon as the pipelines built from the module exist; they do not need it any more.
VKAPI_ATTR void VKAPI_CALL vkDestroyShaderModule(
    VkDevice device,
    VkShaderModule shaderModule,
    const VkAllocationCallbacks* pAllocator) {
  zel::vulkanEntries().vkDestroyShaderModule(device, shaderModule, pAllocator);
}

// Initial data from a different device or driver is not used, so a stale cache file costs compile
// time only.
VKAPI_ATTR VkResult VKAPI_CALL vkCreatePipelineCache(
    VkDevice device,
    const VkPipelineCacheCreateInfo* pCreateInfo,
    const VkAllocationCallbacks* pAllocator,
    VkPipelineCache* pPipelineCache) {
  return zel::vulkanEntries().vkCreatePipelineCache(device, pCreateInfo, pAllocator, pPipelineCache);
}

// Pipelines created through the cache stay valid.
VKAPI_ATTR void VKAPI_CALL vkDestroyPipelineCache(
    VkDevice device,
    VkPipelineCache pipelineCache,
    const VkAllocationCallbacks* pAllocator) {
  zel::vulkanEntries().vkDestroyPipelineCache(device, pipelineCache, pAllocator);
}

// A null pData yields the size. A buffer that is too small gets partial data and VK_INCOMPLETE.
VKAPI_ATTR VkResult VKAPI_CALL vkGetPipelineCacheData(
    VkDevice device,
    VkPipelineCache pipelineCache,
    size_t* pDataSize,
    void* pData) {
  return zel::vulkanEntries().vkGetPipelineCacheData(device, pipelineCache, pDataSize, pData);
}

// The destination must not appear among the sources, and the caller must serialise access to it.
VKAPI_ATTR VkResult VKAPI_CALL vkMergePipelineCaches(
    VkDevice device,
    VkPipelineCache dstCache,
    uint32_t srcCacheCount,
    const VkPipelineCache* pSrcCaches) {
  return zel::vulkanEntries().vkMergePipelineCaches(device, dstCache, srcCacheCount, pSrcCaches);
}

// On failure, entries that could not be made are null while others may be valid and still need
// destroying, so check the array and not only the result.
VKAPI_ATTR VkResult VKAPI_CALL vkCreateGraphicsPipelines(
    VkDevice device,
    VkPipelineCache pipelineCache,
    uint32_t createInfoCount,
    const VkGraphicsPipelineCreateInfo* pCreateInfos,
    const VkAllocationCallbacks* pAllocator,
    VkPipeline* pPipelines) {
  return zel::vulkanEntries().vkCreateGraphicsPipelines(
      device,
      pipelineCache,
      createInfoCount,
      pCreateInfos,
      pAllocator,
      pPipelines);
}

// Partial failure leaves null entries, as with graphics pipelines; each create info holds a single
// compute stage.
VKAPI_ATTR VkResult VKAPI_CALL vkCreateComputePipelines(
    VkDevice device,
    VkPipelineCache pipelineCache,
    uint32_t createInfoCount,
    const VkComputePipelineCreateInfo* pCreateInfos,
    const VkAllocationCallbacks* pAllocator,
    VkPipeline* pPipelines) {
  return zel::vulkanEntries().vkCreateComputePipelines(
      device,
      pipelineCache,
      createInfoCount,
      pCreateInfos,
      pAllocator,
      pPipelines);
}

// Submitted command buffers that bind the pipeline must have completed.
VKAPI_ATTR void VKAPI_CALL vkDestroyPipeline(
    VkDevice device,
    VkPipeline pipeline,
    const VkAllocationCallbacks* pAllocator) {
  zel::vulkanEntries().vkDestroyPipeline(device, pipeline, pAllocator);
}

// Set layouts and push constant ranges here must cover what the shaders declare, or pipeline
// creation is invalid.
VKAPI_ATTR VkResult VKAPI_CALL vkCreatePipelineLayout(
    VkDevice device,
    const VkPipelineLayoutCreateInfo* pCreateInfo,
    const VkAllocationCallbacks* pAllocator,
    VkPipelineLayout* pPipelineLayout) {
  return zel::vulkanEntries().vkCreatePipelineLayout(device, pCreateInfo, pAllocator, pPipelineLayout);
}

// Must not happen while a command buffer that uses the layout is being recorded.
VKAPI_ATTR void VKAPI_CALL vkDestroyPipelineLayout(
    VkDevice device,
    VkPipelineLayout pipelineLayout,
    const VkAllocationCallbacks* pAllocator) {
  zel::vulkanEntries().vkDestroyPipelineLayout(device, pipelineLayout, pAllocator);
}

// Samplers are independent of images, so one can serve many; their number is limited by
// maxSamplerAllocationCount.
VKAPI_ATTR VkResult VKAPI_CALL vkCreateSampler(
    VkDevice device,
    const VkSamplerCreateInfo* pCreateInfo,
    const VkAllocationCallbacks* pAllocator,
    VkSampler* pSampler) {
  return zel::vulkanEntries().vkCreateSampler(device, pCreateInfo, pAllocator, pSampler);
}

// Descriptors that hold the sampler must not be used by work still pending.
VKAPI_ATTR void VKAPI_CALL vkDestroySampler(
    VkDevice device,
    VkSampler sampler,
    const VkAllocationCallbacks* pAllocator) {
  zel::vulkanEntries().vkDestroySampler(device, sampler, pAllocator);
}

// Binding numbers, types and stages must agree with the shader's declarations.
VKAPI_ATTR VkResult VKAPI_CALL vkCreateDescriptorSetLayout(
    VkDevice device,
    const VkDescriptorSetLayoutCreateInfo* pCreateInfo,
    const VkAllocationCallbacks* pAllocator,
    VkDescriptorSetLayout* pSetLayout) {
  return zel::vulkanEntries().vkCreateDescriptorSetLayout(device, pCreateInfo, pAllocator, pSetLayout);
}

// Sets already allocated remain, but they cannot be updated once their layout is gone.
VKAPI_ATTR void VKAPI_CALL vkDestroyDescriptorSetLayout(
    VkDevice device,
    VkDescriptorSetLayout descriptorSetLayout,
    const VkAllocationCallbacks* pAllocator) {
  zel::vulkanEntries().vkDestroyDescriptorSetLayout(device, descriptorSetLayout, pAllocator);
}

// Capacity is fixed at creation by maxSets and the pool sizes; a full pool does not grow.
VKAPI_ATTR VkResult VKAPI_CALL vkCreateDescriptorPool(
    VkDevice device,
    const VkDescriptorPoolCreateInfo* pCreateInfo,
    const VkAllocationCallbacks* pAllocator,
    VkDescriptorPool* pDescriptorPool) {
  return zel::vulkanEntries().vkCreateDescriptorPool(device, pCreateInfo, pAllocator, pDescriptorPool);
}

// Frees the sets allocated from it, so they need no separate release.
VKAPI_ATTR void VKAPI_CALL vkDestroyDescriptorPool(
    VkDevice device,
    VkDescriptorPool descriptorPool,
    const VkAllocationCallbacks* pAllocator) {
  zel::vulkanEntries().vkDestroyDescriptorPool(device, descriptorPool, pAllocator);
}

// Returns all sets to the pool at once; their handles become invalid, and none may be in use by
// the device.
VKAPI_ATTR VkResult VKAPI_CALL vkResetDescriptorPool(
    VkDevice device,
    VkDescriptorPool descriptorPool,
    VkDescriptorPoolResetFlags flags) {
  return zel::vulkanEntries().vkResetDescriptorPool(device, descriptorPool, flags);
}

// Takes one layout per set, and the output array must have room for as many handles. New sets hold
// undefined descriptors until written.
VKAPI_ATTR VkResult VKAPI_CALL vkAllocateDescriptorSets(
    VkDevice device,
    const VkDescriptorSetAllocateInfo* pAllocateInfo,
    VkDescriptorSet* pDescriptorSets) {
  return zel::vulkanEntries().vkAllocateDescriptorSets(device, pAllocateInfo, pDescriptorSets);
}

// Valid only for a pool created with the flag that allows freeing single sets; other pools are
// reset as a whole.
VKAPI_ATTR VkResult VKAPI_CALL vkFreeDescriptorSets(
    VkDevice device,
    VkDescriptorPool descriptorPool,
    uint32_t descriptorSetCount,
    const VkDescriptorSet* pDescriptorSets) {
  return zel::vulkanEntries().vkFreeDescriptorSets(device, descriptorPool, descriptorSetCount, pDescriptorSets);
}

// Writes are applied before copies. Without update-after-bind, a set in use by pending work must
// not be changed.
VKAPI_ATTR void VKAPI_CALL vkUpdateDescriptorSets(
    VkDevice device,
    uint32_t descriptorWriteCount,
    const VkWriteDescriptorSet* pDescriptorWrites,
    uint32_t descriptorCopyCount,
    const VkCopyDescriptorSet* pDescriptorCopies) {
  zel::vulkanEntries().vkUpdateDescriptorSets(
      device,
      descriptorWriteCount,
      pDescriptorWrites,
      descriptorCopyCount,
      pDescriptorCopies);
}

// Attachments must match the render pass in number, format and sample count, and they stay in use
// as long as the framebuffer does.
VKAPI_ATTR VkResult VKAPI_CALL vkCreateFramebuffer(
    VkDevice device,
    const VkFramebufferCreateInfo* pCreateInfo,
    const VkAllocationCallbacks* pAllocator,
    VkFramebuffer* pFramebuffer) {
  return zel::vulkanEntries().vkCreateFramebuffer(device, pCreateInfo, pAllocator, pFramebuffer);
}

// Leaves the attached views and images alone; they have to be destroyed separately.
VKAPI_ATTR void VKAPI_CALL vkDestroyFramebuffer(
    VkDevice device,
    VkFramebuffer framebuffer,
    const VkAllocationCallbacks* pAllocator) {
  zel::vulkanEntries().vkDestroyFramebuffer(device, framebuffer, pAllocator);
}

// Load and store operations and layout transitions are fixed here, so a pass that clears and one
// that keeps its contents need separate objects.
VKAPI_ATTR VkResult VKAPI_CALL vkCreateRenderPass(
    VkDevice device,
    const VkRenderPassCreateInfo* pCreateInfo,
    const VkAllocationCallbacks* pAllocator,
    VkRenderPass* pRenderPass) {
  return zel::vulkanEntries().vkCreateRenderPass(device, pCreateInfo, pAllocator, pRenderPass);
}

// Submitted work that uses the pass must have completed.
VKAPI_ATTR void VKAPI_CALL vkDestroyRenderPass(
    VkDevice device,
    VkRenderPass renderPass,
    const VkAllocationCallbacks* pAllocator) {
  zel::vulkanEntries().vkDestroyRenderPass(device, renderPass, pAllocator);
}

// A render area aligned to this granularity avoids extra cost; other areas remain valid.
VKAPI_ATTR void VKAPI_CALL vkGetRenderAreaGranularity(
    VkDevice device,
    VkRenderPass renderPass,
    VkExtent2D* pGranularity) {
  zel::vulkanEntries().vkGetRenderAreaGranularity(device, renderPass, pGranularity);
}

// Buffers from the pool can be submitted only to queues of its family. Recording into any of them
// counts as access to the pool, so threads need separate pools.
VKAPI_ATTR VkResult VKAPI_CALL vkCreateCommandPool(
    VkDevice device,
    const VkCommandPoolCreateInfo* pCreateInfo,
    const VkAllocationCallbacks* pAllocator,
    VkCommandPool* pCommandPool) {
  return zel::vulkanEntries().vkCreateCommandPool(device, pCreateInfo, pAllocator, pCommandPool);
}

// Frees the command buffers allocated from it; none may be pending.
VKAPI_ATTR void VKAPI_CALL vkDestroyCommandPool(
    VkDevice device,
    VkCommandPool commandPool,
    const VkAllocationCallbacks* pAllocator) {
  zel::vulkanEntries().vkDestroyCommandPool(device, commandPool, pAllocator);
}

// Resets all the pool's command buffers together, and none may be pending.
VKAPI_ATTR VkResult VKAPI_CALL vkResetCommandPool(
    VkDevice device,
    VkCommandPool commandPool,
    VkCommandPoolResetFlags flags) {
  return zel::vulkanEntries().vkResetCommandPool(device, commandPool, flags);
}

// The array must have room for commandBufferCount handles. Primary or secondary level is chosen
// here and cannot change.
VKAPI_ATTR VkResult VKAPI_CALL vkAllocateCommandBuffers(
    VkDevice device,
    const VkCommandBufferAllocateInfo* pAllocateInfo,
    VkCommandBuffer* pCommandBuffers) {
  return zel::vulkanEntries().vkAllocateCommandBuffers(device, pAllocateInfo, pCommandBuffers);
}

// The buffers must come from this pool and not be pending; null entries are ignored.
VKAPI_ATTR void VKAPI_CALL vkFreeCommandBuffers(
    VkDevice device,
    VkCommandPool commandPool,
    uint32_t commandBufferCount,
    const VkCommandBuffer* pCommandBuffers) {
  zel::vulkanEntries().vkFreeCommandBuffers(device, commandPool, commandBufferCount, pCommandBuffers);
}

// Also resets an earlier recording, provided the pool allows individual resets. The buffer must
// not be pending.
VKAPI_ATTR VkResult VKAPI_CALL vkBeginCommandBuffer(
    VkCommandBuffer commandBuffer,
    const VkCommandBufferBeginInfo* pBeginInfo) {
  return zel::vulkanEntries().vkBeginCommandBuffer(commandBuffer, pBeginInfo);
}

// The vkCmd functions below return nothing, so a failure during recording, such as lack of memory,
// is reported here; check it before submitting.
VKAPI_ATTR VkResult VKAPI_CALL vkEndCommandBuffer(VkCommandBuffer commandBuffer) {
  return zel::vulkanEntries().vkEndCommandBuffer(commandBuffer);
}

// Valid only if the pool was created with the individual reset flag.
VKAPI_ATTR VkResult VKAPI_CALL vkResetCommandBuffer(VkCommandBuffer commandBuffer, VkCommandBufferResetFlags flags) {
  return zel::vulkanEntries().vkResetCommandBuffer(commandBuffer, flags);
}

// Graphics and compute keep separate bindings, so binding one leaves the other in place.
VKAPI_ATTR void VKAPI_CALL vkCmdBindPipeline(
    VkCommandBuffer commandBuffer,
    VkPipelineBindPoint pipelineBindPoint,
    VkPipeline pipeline) {
  zel::vulkanEntries().vkCmdBindPipeline(commandBuffer, pipelineBindPoint, pipeline);
}

// Takes effect only for pipelines that declare the viewport dynamic, and must then be set before
// drawing.
VKAPI_ATTR void VKAPI_CALL vkCmdSetViewport(
    VkCommandBuffer commandBuffer,
    uint32_t firstViewport,
    uint32_t viewportCount,
    const VkViewport* pViewports) {
  zel::vulkanEntries().vkCmdSetViewport(commandBuffer, firstViewport, viewportCount, pViewports);
}

// Needs a dynamic scissor in the pipeline. Offsets must not be negative, so clip rectangles to the
// target first.
VKAPI_ATTR void VKAPI_CALL vkCmdSetScissor(
    VkCommandBuffer commandBuffer,
    uint32_t firstScissor,
    uint32_t scissorCount,
    const VkRect2D* pScissors) {
  zel::vulkanEntries().vkCmdSetScissor(commandBuffer, firstScissor, scissorCount, pScissors);
}

// Widths other than 1.0 require the wideLines feature.
VKAPI_ATTR void VKAPI_CALL vkCmdSetLineWidth(VkCommandBuffer commandBuffer, float lineWidth) {
  zel::vulkanEntries().vkCmdSetLineWidth(commandBuffer, lineWidth);
}

// A non-zero clamp requires the depthBiasClamp feature; 0 disables clamping.
VKAPI_ATTR void VKAPI_CALL vkCmdSetDepthBias(
    VkCommandBuffer commandBuffer,
    float depthBiasConstantFactor,
    float depthBiasClamp,
    float depthBiasSlopeFactor) {
  zel::vulkanEntries().vkCmdSetDepthBias(commandBuffer, depthBiasConstantFactor, depthBiasClamp, depthBiasSlopeFactor);
}

// The array parameter is really a pointer, so the caller must supply four floats, in RGBA order.
VKAPI_ATTR void VKAPI_CALL vkCmdSetBlendConstants(VkCommandBuffer commandBuffer, const float blendConstants[4]) {
  zel::vulkanEntries().vkCmdSetBlendConstants(commandBuffer, blendConstants);
}

// The bounds are compared with the depth already stored in the attachment, not with the fragment's
// own depth.
VKAPI_ATTR void VKAPI_CALL vkCmdSetDepthBounds(
    VkCommandBuffer commandBuffer,
    float minDepthBounds,
    float maxDepthBounds) {
  zel::vulkanEntries().vkCmdSetDepthBounds(commandBuffer, minDepthBounds, maxDepthBounds);
}

// faceMask selects front, back or both, so the two faces can hold different masks.
VKAPI_ATTR void VKAPI_CALL vkCmdSetStencilCompareMask(
    VkCommandBuffer commandBuffer,
    VkStencilFaceFlags faceMask,
    uint32_t compareMask) {
  zel::vulkanEntries().vkCmdSetStencilCompareMask(commandBuffer, faceMask, compareMask);
}

// A zero mask keeps the stencil values of the chosen faces unchanged.
VKAPI_ATTR void VKAPI_CALL vkCmdSetStencilWriteMask(
    VkCommandBuffer commandBuffer,
    VkStencilFaceFlags faceMask,
    uint32_t writeMask) {
  zel::vulkanEntries().vkCmdSetStencilWriteMask(commandBuffer, faceMask, writeMask);
}

// The value is used for the comparison and also written by the replace operation.
VKAPI_ATTR void VKAPI_CALL vkCmdSetStencilReference(
    VkCommandBuffer commandBuffer,
    VkStencilFaceFlags faceMask,
    uint32_t reference) {
  zel::vulkanEntries().vkCmdSetStencilReference(commandBuffer, faceMask, reference);
}

// Needs one dynamic offset per dynamic descriptor in the bound sets, ordered by set and then by
// binding. The layout must be compatible with the pipeline's at draw time.
VKAPI_ATTR void VKAPI_CALL vkCmdBindDescriptorSets(
    VkCommandBuffer commandBuffer,
    VkPipelineBindPoint pipelineBindPoint,
    VkPipelineLayout layout,
    uint32_t firstSet,
    uint32_t descriptorSetCount,
    const VkDescriptorSet* pDescriptorSets,
    uint32_t dynamicOffsetCount,
    const uint32_t* pDynamicOffsets) {
  zel::vulkanEntries().vkCmdBindDescriptorSets(
      commandBuffer,
      pipelineBindPoint,
      layout,
      firstSet,
      descriptorSetCount,
      pDescriptorSets,
      dynamicOffsetCount,
      pDynamicOffsets);
}

// The byte offset must be a multiple of the index size: 2 for 16-bit indices, 4 for 32-bit ones.
VKAPI_ATTR void VKAPI_CALL vkCmdBindIndexBuffer(
    VkCommandBuffer commandBuffer,
    VkBuffer buffer,
    VkDeviceSize offset,
    VkIndexType indexType) {
  zel::vulkanEntries().vkCmdBindIndexBuffer(commandBuffer, buffer, offset, indexType);
}

// pOffsets holds one byte offset per buffer. Binding i of the call sets slot firstBinding + i.
VKAPI_ATTR void VKAPI_CALL vkCmdBindVertexBuffers(
    VkCommandBuffer commandBuffer,
    uint32_t firstBinding,
    uint32_t bindingCount,
    const VkBuffer* pBuffers,
    const VkDeviceSize* pOffsets) {
  zel::vulkanEntries().vkCmdBindVertexBuffers(commandBuffer, firstBinding, bindingCount, pBuffers, pOffsets);
}

// Must be inside a render pass with a graphics pipeline bound. The vertex index seen by the shader
// starts at firstVertex.
VKAPI_ATTR void VKAPI_CALL vkCmdDraw(
    VkCommandBuffer commandBuffer,
    uint32_t vertexCount,
    uint32_t instanceCount,
    uint32_t firstVertex,
    uint32_t firstInstance) {
  zel::vulkanEntries().vkCmdDraw(commandBuffer, vertexCount, instanceCount, firstVertex, firstInstance);
}

// firstIndex counts indices, not bytes: 6 skips 12 bytes of 16-bit indices. vertexOffset is signed
// and added to the index read.
VKAPI_ATTR void VKAPI_CALL vkCmdDrawIndexed(
    VkCommandBuffer commandBuffer,
    uint32_t indexCount,
    uint32_t instanceCount,
    uint32_t firstIndex,
    int32_t vertexOffset,
    uint32_t firstInstance) {
  zel::vulkanEntries().vkCmdDrawIndexed(
      commandBuffer,
      indexCount,
      instanceCount,
      firstIndex,
      vertexOffset,
      firstInstance);
}

// Each record is four 32-bit values, 16 bytes, so the stride for several draws must be at least
// that. More than one draw needs multiDrawIndirect.
VKAPI_ATTR void VKAPI_CALL vkCmdDrawIndirect(
    VkCommandBuffer commandBuffer,
    VkBuffer buffer,
    VkDeviceSize offset,
    uint32_t drawCount,
    uint32_t stride) {
  zel::vulkanEntries().vkCmdDrawIndirect(commandBuffer, buffer, offset, drawCount, stride);
}

// Records have five 32-bit values here, so the smallest stride for several draws is 20 bytes.
VKAPI_ATTR void VKAPI_CALL vkCmdDrawIndexedIndirect(
    VkCommandBuffer commandBuffer,
    VkBuffer buffer,
    VkDeviceSize offset,
    uint32_t drawCount,
    uint32_t stride) {
  zel::vulkanEntries().vkCmdDrawIndexedIndirect(commandBuffer, buffer, offset, drawCount, stride);
}

// Counts are workgroups, not invocations: 4 groups of a local size of 8 cover 32. Must be outside
// a render pass.
VKAPI_ATTR void VKAPI_CALL vkCmdDispatch(
    VkCommandBuffer commandBuffer,
    uint32_t groupCountX,
    uint32_t groupCountY,
    uint32_t groupCountZ) {
  zel::vulkanEntries().vkCmdDispatch(commandBuffer, groupCountX, groupCountY, groupCountZ);
}

// Reads three 32-bit group counts, 12 bytes, from a buffer created with indirect usage.
VKAPI_ATTR void VKAPI_CALL vkCmdDispatchIndirect(VkCommandBuffer commandBuffer, VkBuffer buffer, VkDeviceSize offset) {
  zel::vulkanEntries().vkCmdDispatchIndirect(commandBuffer, buffer, offset);
}

// Buffers need transfer source and destination usage, and source and destination regions must not
// overlap. Must be outside a render pass.
VKAPI_ATTR void VKAPI_CALL vkCmdCopyBuffer(
    VkCommandBuffer commandBuffer,
    VkBuffer srcBuffer,
    VkBuffer dstBuffer,
    uint32_t regionCount,
    const VkBufferCopy* pRegions) {
  zel::vulkanEntries().vkCmdCopyBuffer(commandBuffer, srcBuffer, dstBuffer, regionCount, pRegions);
}

// Copies texels without scaling or converting, so both formats must have the same texel size. Use
// vkCmdBlitImage for the rest.
VKAPI_ATTR void VKAPI_CALL vkCmdCopyImage(
    VkCommandBuffer commandBuffer,
    VkImage srcImage,
    VkImageLayout srcImageLayout,
    VkImage dstImage,
    VkImageLayout dstImageLayout,
    uint32_t regionCount,
    const VkImageCopy* pRegions) {
  zel::vulkanEntries().vkCmdCopyImage(
      commandBuffer,
      srcImage,
      srcImageLayout,
      dstImage,
      dstImageLayout,
      regionCount,
      pRegions);
}

// Scales and converts between formats, but needs a graphics queue and single-sampled images.
// Linear filtering depends on the source format's features.
VKAPI_ATTR void VKAPI_CALL vkCmdBlitImage(
    VkCommandBuffer commandBuffer,
    VkImage srcImage,
    VkImageLayout srcImageLayout,
    VkImage dstImage,
    VkImageLayout dstImageLayout,
    uint32_t regionCount,
    const VkImageBlit* pRegions,
    VkFilter filter) {
  zel::vulkanEntries().vkCmdBlitImage(
      commandBuffer,
      srcImage,
      srcImageLayout,
      dstImage,
      dstImageLayout,
      regionCount,
      pRegions,
      filter);
}

// In each region bufferRowLength counts texels, and 0 means tightly packed rows. The image must
// already be in a layout that allows transfer writes.
VKAPI_ATTR void VKAPI_CALL vkCmdCopyBufferToImage(
    VkCommandBuffer commandBuffer,
    VkBuffer srcBuffer,
    VkImage dstImage,
    VkImageLayout dstImageLayout,
    uint32_t regionCount,
    const VkBufferImageCopy* pRegions) {
  zel::vulkanEntries().vkCmdCopyBufferToImage(
      commandBuffer,
      srcBuffer,
      dstImage,
      dstImageLayout,
      regionCount,
      pRegions);
}

// The host may read the result only after the work has completed and a barrier has made the writes
// visible to it.
VKAPI_ATTR void VKAPI_CALL vkCmdCopyImageToBuffer(
    VkCommandBuffer commandBuffer,
    VkImage srcImage,
    VkImageLayout srcImageLayout,
    VkBuffer dstBuffer,
    uint32_t regionCount,
    const VkBufferImageCopy* pRegions) {
  zel::vulkanEntries().vkCmdCopyImageToBuffer(
      commandBuffer,
      srcImage,
      srcImageLayout,
      dstBuffer,
      regionCount,
      pRegions);
}

// The data is copied into the command buffer during recording, so pData may be reused at once. At
// most 65536 bytes, in multiples of 4.
VKAPI_ATTR void VKAPI_CALL vkCmdUpdateBuffer(
    VkCommandBuffer commandBuffer,
    VkBuffer dstBuffer,
    VkDeviceSize dstOffset,
    VkDeviceSize dataSize,
    const void* pData) {
  zel::vulkanEntries().vkCmdUpdateBuffer(commandBuffer, dstBuffer, dstOffset, dataSize, pData);
}

// Repeats one 32-bit word; the offset must be a multiple of 4, as must the size unless it is
// VK_WHOLE_SIZE.
VKAPI_ATTR void VKAPI_CALL vkCmdFillBuffer(
    VkCommandBuffer commandBuffer,
    VkBuffer dstBuffer,
    VkDeviceSize dstOffset,
    VkDeviceSize size,
    uint32_t data) {
  zel::vulkanEntries().vkCmdFillBuffer(commandBuffer, dstBuffer, dstOffset, size, data);
}

// Must be outside a render pass and is not for compressed or depth formats.
VKAPI_ATTR void VKAPI_CALL vkCmdClearColorImage(
    VkCommandBuffer commandBuffer,
    VkImage image,
    VkImageLayout imageLayout,
    const VkClearColorValue* pColor,
    uint32_t rangeCount,
    const VkImageSubresourceRange* pRanges) {
  zel::vulkanEntries().vkCmdClearColorImage(commandBuffer, image, imageLayout, pColor, rangeCount, pRanges);
}

// The depth and stencil counterpart; each range's aspect mask decides which of the two is cleared.
VKAPI_ATTR void VKAPI_CALL vkCmdClearDepthStencilImage(
    VkCommandBuffer commandBuffer,
    VkImage image,
    VkImageLayout imageLayout,
    const VkClearDepthStencilValue* pDepthStencil,
    uint32_t rangeCount,
    const VkImageSubresourceRange* pRanges) {
  zel::vulkanEntries().vkCmdClearDepthStencilImage(
      commandBuffer,
      image,
      imageLayout,
      pDepthStencil,
      rangeCount,
      pRanges);
}

// Unlike the image clears above, this one must be inside a render pass, and it can be limited to
// rectangles.
VKAPI_ATTR void VKAPI_CALL vkCmdClearAttachments(
    VkCommandBuffer commandBuffer,
    uint32_t attachmentCount,
    const VkClearAttachment* pAttachments,
    uint32_t rectCount,
    const VkClearRect* pRects) {
  zel::vulkanEntries().vkCmdClearAttachments(commandBuffer, attachmentCount, pAttachments, rectCount, pRects);
}

// The source must be multisampled and the destination single-sampled, in the same format.
VKAPI_ATTR void VKAPI_CALL vkCmdResolveImage(
    VkCommandBuffer commandBuffer,
    VkImage srcImage,
    VkImageLayout srcImageLayout,
    VkImage dstImage,
    VkImageLayout dstImageLayout,
    uint32_t regionCount,
    const VkImageResolve* pRegions) {
  zel::vulkanEntries().vkCmdResolveImage(
      commandBuffer,
      srcImage,
      srcImageLayout,
      dstImage,
      dstImageLayout,
      regionCount,
      pRegions);
}

// The event is signalled once earlier commands have passed stageMask; must be outside a render
// pass.
VKAPI_ATTR void VKAPI_CALL vkCmdSetEvent(VkCommandBuffer commandBuffer, VkEvent event, VkPipelineStageFlags stageMask) {
  zel::vulkanEntries().vkCmdSetEvent(commandBuffer, event, stageMask);
}

// A wait on the same event needs an execution dependency on this reset, or their order is
// undefined.
VKAPI_ATTR void VKAPI_CALL vkCmdResetEvent(
    VkCommandBuffer commandBuffer,
    VkEvent event,
    VkPipelineStageFlags stageMask) {
  zel::vulkanEntries().vkCmdResetEvent(commandBuffer, event, stageMask);
}

// srcStageMask must combine the stage masks given when the events were set, plus the host stage
// for events set by vkSetEvent.
VKAPI_ATTR void VKAPI_CALL vkCmdWaitEvents(
    VkCommandBuffer commandBuffer,
    uint32_t eventCount,
    const VkEvent* pEvents,
    VkPipelineStageFlags srcStageMask,
    VkPipelineStageFlags dstStageMask,
    uint32_t memoryBarrierCount,
    const VkMemoryBarrier* pMemoryBarriers,
    uint32_t bufferMemoryBarrierCount,
    const VkBufferMemoryBarrier* pBufferMemoryBarriers,
    uint32_t imageMemoryBarrierCount,
    const VkImageMemoryBarrier* pImageMemoryBarriers) {
  zel::vulkanEntries().vkCmdWaitEvents(
      commandBuffer,
      eventCount,
      pEvents,
      srcStageMask,
      dstStageMask,
      memoryBarrierCount,
      pMemoryBarriers,
      bufferMemoryBarrierCount,
      pBufferMemoryBarriers,
      imageMemoryBarrierCount,
      pImageMemoryBarriers);
}

// Orders work and makes writes visible; image barriers also change layout or queue family
// ownership. Inside a render pass it needs a subpass self-dependency.
VKAPI_ATTR void VKAPI_CALL vkCmdPipelineBarrier(
    VkCommandBuffer commandBuffer,
    VkPipelineStageFlags srcStageMask,
    VkPipelineStageFlags dstStageMask,
    VkDependencyFlags dependencyFlags,
    uint32_t memoryBarrierCount,
    const VkMemoryBarrier* pMemoryBarriers,
    uint32_t bufferMemoryBarrierCount,
    const VkBufferMemoryBarrier* pBufferMemoryBarriers,
    uint32_t imageMemoryBarrierCount,
    const VkImageMemoryBarrier* pImageMemoryBarriers) {
  zel::vulkanEntries().vkCmdPipelineBarrier(
      commandBuffer,
      srcStageMask,
      dstStageMask,
      dependencyFlags,
      memoryBarrierCount,
      pMemoryBarriers,
      bufferMemoryBarrierCount,
      pBufferMemoryBarriers,
      imageMemoryBarrierCount,
      pImageMemoryBarriers);
}

// The query must have been reset since its last use, and begin and end must lie in the same
// subpass or both outside a pass.
VKAPI_ATTR void VKAPI_CALL vkCmdBeginQuery(
    VkCommandBuffer commandBuffer,
    VkQueryPool queryPool,
    uint32_t query,
    VkQueryControlFlags flags) {
  zel::vulkanEntries().vkCmdBeginQuery(commandBuffer, queryPool, query, flags);
}

// Must name the pool and index of an active query; the result becomes available only after
// execution.
VKAPI_ATTR void VKAPI_CALL vkCmdEndQuery(VkCommandBuffer commandBuffer, VkQueryPool queryPool, uint32_t query) {
  zel::vulkanEntries().vkCmdEndQuery(commandBuffer, queryPool, query);
}

// Must be recorded outside a render pass, before the queries are used again.
VKAPI_ATTR void VKAPI_CALL vkCmdResetQueryPool(
    VkCommandBuffer commandBuffer,
    VkQueryPool queryPool,
    uint32_t firstQuery,
    uint32_t queryCount) {
  zel::vulkanEntries().vkCmdResetQueryPool(commandBuffer, queryPool, firstQuery, queryCount);
}

// Values are device ticks; multiply differences by timestampPeriod to get nanoseconds. The queue
// family must report valid timestamp bits.
VKAPI_ATTR void VKAPI_CALL vkCmdWriteTimestamp(
    VkCommandBuffer commandBuffer,
    VkPipelineStageFlagBits pipelineStage,
    VkQueryPool queryPool,
    uint32_t query) {
  zel::vulkanEntries().vkCmdWriteTimestamp(commandBuffer, pipelineStage, queryPool, query);
}

// Copies on the device, so the host need not wait; the destination buffer needs transfer
// destination usage.
VKAPI_ATTR void VKAPI_CALL vkCmdCopyQueryPoolResults(
    VkCommandBuffer commandBuffer,
    VkQueryPool queryPool,
    uint32_t firstQuery,
    uint32_t queryCount,
    VkBuffer dstBuffer,
    VkDeviceSize dstOffset,
    VkDeviceSize stride,
    VkQueryResultFlags flags) {
  zel::vulkanEntries().vkCmdCopyQueryPoolResults(
      commandBuffer,
      queryPool,
      firstQuery,
      queryCount,
      dstBuffer,
      dstOffset,
      stride,
      flags);
}

// Offset and size are multiples of 4. Values are copied at recording time, and only 128 bytes in
// total are guaranteed by Vulkan.
VKAPI_ATTR void VKAPI_CALL vkCmdPushConstants(
    VkCommandBuffer commandBuffer,
    VkPipelineLayout layout,
    VkShaderStageFlags stageFlags,
    uint32_t offset,
    uint32_t size,
    const void* pValues) {
  zel::vulkanEntries().vkCmdPushConstants(commandBuffer, layout, stageFlags, offset, size, pValues);
}

// Applies the load operations of the first subpass. contents decides whether draws are recorded
// inline or come from secondary command buffers, which cannot be mixed in a subpass.
VKAPI_ATTR void VKAPI_CALL vkCmdBeginRenderPass(
    VkCommandBuffer commandBuffer,
    const VkRenderPassBeginInfo* pRenderPassBegin,
    VkSubpassContents contents) {
  zel::vulkanEntries().vkCmdBeginRenderPass(commandBuffer, pRenderPassBegin, contents);
}

// Calls must match the number of subpasses: a pass with three needs two of them before it ends.
VKAPI_ATTR void VKAPI_CALL vkCmdNextSubpass(VkCommandBuffer commandBuffer, VkSubpassContents contents) {
  zel::vulkanEntries().vkCmdNextSubpass(commandBuffer, contents);
}

// Valid only in the last subpass; store operations and final layout transitions take place here.
VKAPI_ATTR void VKAPI_CALL vkCmdEndRenderPass(VkCommandBuffer commandBuffer) {
  zel::vulkanEntries().vkCmdEndRenderPass(commandBuffer);
}

// Accepts secondary buffers only. State bound in the primary is undefined afterwards, so pipelines
// and descriptor sets must be bound again.
VKAPI_ATTR void VKAPI_CALL vkCmdExecuteCommands(
    VkCommandBuffer commandBuffer,
    uint32_t commandBufferCount,
    const VkCommandBuffer* pCommandBuffers) {
  zel::vulkanEntries().vkCmdExecuteCommands(commandBuffer, commandBufferCount, pCommandBuffers);
}

}  // extern "C"
