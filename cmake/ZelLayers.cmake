# The library's folders as layers. Each folder is an object library that sees only its own headers and
# those of the folders it names (and, through them, theirs); the names follow the order of building, so a
# folder can never name one above it, and an include that runs the wrong way does not compile.
#
# A folder's headers are reached as "folder/file.h" through a view of its own in the build tree
# (layers/<folder>/<folder> links to the source folder), never through the repository root.
#
#   zel_layer(NAME [USES folder...])   one folder; folders that do not exist yet are skipped
#
# ZEL_LAYER_TARGETS (global property): the object libraries made so far, bottom first.

set(ZEL_LAYER_VIEWS ${CMAKE_BINARY_DIR}/layers)

function(zel_layer name)
  cmake_parse_arguments(L "" "" "USES" ${ARGN})
  set(dir ${CMAKE_SOURCE_DIR}/${name})
  if(NOT IS_DIRECTORY ${dir})
    return()
  endif()
  set(view ${ZEL_LAYER_VIEWS}/${name})
  file(MAKE_DIRECTORY ${view})
  if(NOT EXISTS ${view}/${name})
    file(CREATE_LINK ${dir} ${view}/${name} SYMBOLIC)
  endif()
  # __FILE__ of a header read through the view names it from the repository root, as for sources.
  add_compile_options(-fmacro-prefix-map=${view}/=)

  zel_collect_sources(sources ${name})
  set(target zel_${name})
  if(sources)
    add_library(${target} OBJECT ${sources})
    target_include_directories(${target} PUBLIC ${view})
    set(scope PUBLIC)
    set_property(GLOBAL APPEND PROPERTY ZEL_LAYER_TARGETS ${target})
  else()
    # Headers only so far.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${view})
    set(scope INTERFACE)
  endif()
  foreach(used ${L_USES})
    if(TARGET zel_${used})
      target_link_libraries(${target} ${scope} zel_${used})
    endif()
  endforeach()
  if(name STREQUAL "core")
    # Everything builds on core: the public headers, the generated build facts and the system libraries.
    target_include_directories(${target} ${scope} ${CMAKE_SOURCE_DIR}/include ${ZEL_GENERATED_INCLUDE}
                                                 ${CMAKE_BINARY_DIR}/generated)
    target_compile_definitions(${target} ${scope} ZEL_BUILDING)
    target_link_libraries(${target} ${scope} ${ZEL_SYSTEM_LIBS})
    add_dependencies(${target} zel_build_info)
  endif()
endfunction()
