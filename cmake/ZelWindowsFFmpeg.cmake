# The FFmpeg DLLs that the Windows build's FFmpeg tests and zel-info run against (fetched by
# scripts/windows-ffmpeg into ZEL_WINDOWS_FFMPEG_DIR). Windows finds a program's DLLs beside it, and the
# FFmpeg loader searches the directory of the module it is built into first.
set(ZEL_WINDOWS_FFMPEG_DIR ${CMAKE_BINARY_DIR}/ffmpeg-win CACHE PATH "FFmpeg DLLs copied beside the Windows programs that use them")

# zel_copy_windows_ffmpeg(TARGET): after each build of TARGET, the DLLs beside it (nothing on Linux, or
# when the DLLs were not fetched).
function(zel_copy_windows_ffmpeg target)
  if(NOT WIN32)
    return()
  endif()
  file(GLOB dlls ${ZEL_WINDOWS_FFMPEG_DIR}/*.dll)
  if(dlls)
    add_custom_command(TARGET ${target} POST_BUILD
                       COMMAND ${CMAKE_COMMAND} -E copy_if_different ${dlls} $<TARGET_FILE_DIR:${target}>)
  endif()
endfunction()
