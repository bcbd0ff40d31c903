# Installs the build tree into WORK_DIR/prefix, builds the outside clients against it and runs them.
# Every step that fails ends the script with its output.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  message(STATUS "${out}")
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

set(configure ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/install/client -B ${WORK_DIR}/client -G Ninja
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release)
if(TOOLCHAIN)
  list(APPEND configure -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
endif()
# A sanitized library needs its runtime first in the programs that load it: the clients are built with the
# same sanitizers.
string(REPLACE ";" " " sanitize "${SANITIZE_FLAGS}")
if(sanitize)
  list(APPEND configure "-DCMAKE_C_FLAGS=${sanitize}" "-DCMAKE_CXX_FLAGS=${sanitize}")
endif()
run(${configure})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/client)

if(WIN32_TARGET)
  # The DLL beside the programs, as an application ships it.
  file(GLOB dlls ${prefix}/bin/*.dll)
  file(COPY ${dlls} DESTINATION ${WORK_DIR}/client)
  run(${SOURCE_DIR}/scripts/wine-run ${WORK_DIR}/client/outside_c.exe)
  run(${SOURCE_DIR}/scripts/wine-run ${WORK_DIR}/client/outside_cpp.exe)
else()
  set(ENV{LD_LIBRARY_PATH} ${prefix}/lib)
  run(${WORK_DIR}/client/outside_c)
  run(${WORK_DIR}/client/outside_cpp)
  # pkg-config, as a Makefile would use it.
  set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
  execute_process(COMMAND pkg-config --cflags --libs zel RESULT_VARIABLE rc OUTPUT_VARIABLE flags
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pkg-config knows no zel under ${prefix}")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  run(cc -std=c99 -Wall -Wextra -Werror ${SANITIZE_FLAGS} ${SOURCE_DIR}/tests/install/client/outside.c ${flags}
      -o ${WORK_DIR}/outside_pc)
  run(${WORK_DIR}/outside_pc)
endif()
