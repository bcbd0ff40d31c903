# Install rules: the shared library (on Linux libzel.so.X.Y.Z with the links libzel.so.X, its soname, and
# libzel.so), the public headers with the generated zel/version_numbers.h, a CMake package
# (find_package(zel) gives the imported target zel::zel, which requires C++20 of C++ users) and the
# pkg-config files zel.pc (C) and zel++.pc (C++). Applications built with mingw-w64 may use the
# C++ classes; others (MSVC, clang-cl) use the C headers.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS zel EXPORT zelTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/zel ${ZEL_GENERATED_INCLUDE}/zel DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.h")

set(ZEL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zel)
install(EXPORT zelTargets NAMESPACE zel:: DESTINATION ${ZEL_CMAKE_DIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/zelConfig.cmake.in ${CMAKE_BINARY_DIR}/zelConfig.cmake
                              INSTALL_DESTINATION ${ZEL_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/zelConfigVersion.cmake COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/zelConfig.cmake ${CMAKE_BINARY_DIR}/zelConfigVersion.cmake
        DESTINATION ${ZEL_CMAKE_DIR})

# Relocatable: the prefix is found from where the file lies, so an install with --prefix works.
file(RELATIVE_PATH ZEL_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" ZEL_PC_TO_PREFIX "${ZEL_PC_TO_PREFIX}")
# zel.pc serves C programs (its flags must stay valid for a C compiler); zel++.pc adds what the C++ headers
# need (C++20) on top of it.
configure_file(${CMAKE_SOURCE_DIR}/cmake/zel.pc.in ${CMAKE_BINARY_DIR}/zel.pc @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/cmake/zel++.pc.in ${CMAKE_BINARY_DIR}/zel++.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/zel.pc ${CMAKE_BINARY_DIR}/zel++.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
