# The Vulkan declarations come from the host's Khronos headers (Debian's libvulkan-dev). The Linux build
# finds them on the system path; the Windows build reaches them through a directory made at configure time
# that holds only vulkan/ and vk_video/, so no other host header can stand in for a MinGW one.
if(NOT EXISTS /usr/include/vulkan/vulkan_core.h)
  message(FATAL_ERROR "the Vulkan headers are missing: install libvulkan-dev (scripts/setup)")
endif()
if(WIN32 AND TARGET zel_vulkan)
  set(ZEL_VULKAN_HEADERS ${CMAKE_BINARY_DIR}/vulkan-headers)
  file(MAKE_DIRECTORY ${ZEL_VULKAN_HEADERS})
  foreach(sub vulkan vk_video)
    if(NOT EXISTS ${ZEL_VULKAN_HEADERS}/${sub})
      file(CREATE_LINK /usr/include/${sub} ${ZEL_VULKAN_HEADERS}/${sub} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(zel_vulkan SYSTEM PUBLIC ${ZEL_VULKAN_HEADERS})
endif()
