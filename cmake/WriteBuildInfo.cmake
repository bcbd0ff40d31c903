# Script mode: writes OUTPUT from cmake/build_info.h.in with the current source revision.
set(ZEL_GIT_REVISION "0000000")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short=7 HEAD WORKING_DIRECTORY ${SOURCE_DIR}
                  OUTPUT_VARIABLE rev OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
  if(rc EQUAL 0 AND rev)
    set(ZEL_GIT_REVISION ${rev})
  endif()
endif()
string(TIMESTAMP ZEL_BUILD_YEAR "%Y")
set(PROJECT_VERSION ${VERSION})
configure_file(${SOURCE_DIR}/cmake/build_info.h.in ${OUTPUT} @ONLY)
