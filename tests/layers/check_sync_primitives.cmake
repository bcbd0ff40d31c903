cmake_minimum_required(VERSION 3.25)
# Fails when a source of the tree uses a C++20 waiting primitive (std::latch, std::barrier, the semaphores).
# They wait through libstdc++'s atomic waits, which in the MinGW toolchain's GCC 12 can miss a wake-up and
# hang a thread for ever; mutexes and condition variables (tests/support/start_gate.h) serve instead.
set(failures 0)
file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*.h ${SOURCE_DIR}/*.cpp ${SOURCE_DIR}/*.c)
foreach(path ${sources})
  if(path MATCHES "^build|^\\.")
    continue()
  endif()
  file(STRINGS ${SOURCE_DIR}/${path} hits
       REGEX "#include <(latch|barrier|semaphore)>|std::(latch|barrier|counting_semaphore|binary_semaphore)(<[^>]*>)?[&*]? *[A-Za-z_][A-Za-z0-9_]* *[({;,)=]")
  foreach(hit ${hits})
    message("FAIL ${path}: ${hit}")
    math(EXPR failures "${failures} + 1")
  endforeach()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} use(s) of an atomic-wait primitive")
endif()
message("ok   no atomic-wait primitive in the tree")
