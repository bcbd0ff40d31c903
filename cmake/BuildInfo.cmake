# Build facts for the banner: source revision, compiler and build time.
find_package(Git QUIET)
set(ZEL_GIT_REVISION "0000000")
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short=7 HEAD WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                  OUTPUT_VARIABLE rev OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
  if(rc EQUAL 0 AND rev)
    set(ZEL_GIT_REVISION ${rev})
  endif()
endif()
string(TIMESTAMP ZEL_BUILD_YEAR "%Y")
configure_file(${CMAKE_SOURCE_DIR}/cmake/build_info.h.in ${CMAKE_BINARY_DIR}/generated/zel_build_info.h @ONLY)
set(ZEL_BUILD_INFO_SOURCE "")
