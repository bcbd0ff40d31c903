// Whether the Vulkan physical device of an FFmpeg Vulkan device context supports 8- and 16-bit push
// constants, which FFmpeg's compute-shader decoders (FFV1, ProRes) need; drivers without them crash there.
// The features are asked through the context's own vkGetInstanceProcAddr.
//
// Threads: any thread.
#pragma once

#include "ffmpeg/glue/av_types.h"

namespace ffmpeg {

// False also when the context has no loader entry or the query functions are missing.
bool vulkanPushConstants8And16(avrt::AVBufferRef* deviceContext);

}  // namespace ffmpeg
