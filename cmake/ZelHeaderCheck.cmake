# Public headers compile on their own, the way an application includes them.
#
# zel_add_header_check(TARGET INCLUDE_DIR SUBDIR) makes an object library TARGET (built by default) from one
# generated translation unit per INCLUDE_DIR/SUBDIR/*.h. Each unit includes its header twice (the second
# time must be a no-op) and nothing else, and sees INCLUDE_DIR as its only include directory: no
# repository root, no build directory, no ZEL_BUILDING, so a header that leans on an internal header, on
# something an earlier include brought in, or on the export side of the export macro fails here.
function(zel_add_header_check target include_dir subdir)
  file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${include_dir} ${include_dir}/${subdir}/*.h)
  list(SORT headers)
  set(units)
  foreach(header ${headers})
    string(MAKE_C_IDENTIFIER ${header} stem)
    set(unit ${CMAKE_CURRENT_BINARY_DIR}/${target}/${stem}.cpp)
    file(CONFIGURE OUTPUT ${unit} CONTENT "// Generated: ${header} compiles on its own.\n#include \"${header}\"\n#include \"${header}\"\n" @ONLY)
    list(APPEND units ${unit})
  endforeach()
  add_library(${target} OBJECT ${units})
  # Only the public directory: the include directories of the library targets are not inherited here.
  set_target_properties(${target} PROPERTIES INCLUDE_DIRECTORIES ${include_dir})
  # Applications may build with stricter warnings than the library does.
  target_compile_options(${target} PRIVATE -Wpedantic -Wshadow)
endfunction()

zel_add_header_check(zel_header_check ${CMAKE_SOURCE_DIR}/include zel)
zel_add_header_check(zel_generated_header_check ${ZEL_GENERATED_INCLUDE} zel)
