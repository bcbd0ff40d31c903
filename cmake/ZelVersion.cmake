# The library's version numbers, from project(): the public header zel/version_numbers.h (generated into
# the build tree, installed beside the other headers) gives them to applications at compile time, and the
# library's version() and abiVersion() return the same numbers at run time.
#   ZEL_ABI_VERSION  the interface plug-ins are built against (every plug-in entry returns it)
#   ZEL_SOVERSION    the major number of libzel.so's name (libzel.so.N): raised when a release breaks the
#                    binary interface of the shared library
set(ZEL_ABI_VERSION 20250718)
set(ZEL_SOVERSION 1)
set(ZEL_GENERATED_INCLUDE ${CMAKE_BINARY_DIR}/include)
configure_file(${CMAKE_SOURCE_DIR}/cmake/version_numbers.h.in ${ZEL_GENERATED_INCLUDE}/zel/version_numbers.h @ONLY)
