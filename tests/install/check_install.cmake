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
  # The library under its soname, with the links an install makes.
  execute_process(COMMAND objdump -p ${prefix}/lib/libzel.so OUTPUT_VARIABLE dynamic)
  if(NOT dynamic MATCHES "SONAME +libzel\\.so\\.${SOVERSION}\n")
    message(FATAL_ERROR "libzel.so has no soname libzel.so.${SOVERSION}:\n${dynamic}")
  endif()
  if(NOT IS_SYMLINK ${prefix}/lib/libzel.so OR NOT IS_SYMLINK ${prefix}/lib/libzel.so.${SOVERSION})
    message(FATAL_ERROR "the install lacks the links libzel.so and libzel.so.${SOVERSION}")
  endif()
  # The programs find the library by the run path their build gave them, as applications do: no
  # LD_LIBRARY_PATH.
  unset(ENV{LD_LIBRARY_PATH})
  run(${WORK_DIR}/client/outside_c)
  run(${WORK_DIR}/client/outside_cpp)
  # pkg-config, as a Makefile would use it: zel for C, zel++ for C++ (the compiler's default standard),
  # the run path from the libdir variable.
  set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
  foreach(module zel zel++)
    execute_process(COMMAND pkg-config --cflags --libs ${module} RESULT_VARIABLE rc OUTPUT_VARIABLE flags
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND pkg-config --variable=libdir ${module} OUTPUT_VARIABLE libdir
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "pkg-config knows no ${module} under ${prefix}")
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    set(pc_${module} ${flags} -Wl,-rpath,${libdir})
  endforeach()
  run(cc -std=c99 -Wall -Wextra -Werror -pedantic ${SANITIZE_FLAGS} ${SOURCE_DIR}/tests/install/client/outside.c
      ${pc_zel} -o ${WORK_DIR}/outside_pc)
  run(${WORK_DIR}/outside_pc)
  run(c++ -Wall -Wextra -Werror ${SANITIZE_FLAGS} ${SOURCE_DIR}/tests/install/client/outside.cpp ${pc_zel++}
      -o ${WORK_DIR}/outside_pc_cpp)
  run(${WORK_DIR}/outside_pc_cpp)
endif()
