# Build facts for the banner (source revision, build year), written to generated/zel_build_info.h at every
# build; the file changes, and its users recompile, only when a fact changed.
add_custom_target(zel_build_info
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DOUTPUT=${CMAKE_BINARY_DIR}/generated/zel_build_info.h
          -DVERSION=${PROJECT_VERSION} -P ${CMAKE_SOURCE_DIR}/cmake/WriteBuildInfo.cmake
  BYPRODUCTS ${CMAKE_BINARY_DIR}/generated/zel_build_info.h
  COMMENT "" VERBATIM)
