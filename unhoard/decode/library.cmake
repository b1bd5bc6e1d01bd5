# libunhoard: unhoard's decoders of methods 0 to 6 as a C library, shared
# (soname libunhoard.so.1, the major version) and static, one header,
# installed with a pkg-config file and a CMake package (find_package(unhoard)
# gives unhoard::unhoard and unhoard::unhoard_static).  unhoard links the
# static one.  The version is the header's (UNHOARD_VERSION_*).
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/unhoard.h UNHOARD_VERSION_LINES REGEX "#define UNHOARD_VERSION_(MAJOR|MINOR|PATCH) ")
foreach(part MAJOR MINOR PATCH)
  string(REGEX REPLACE ".*UNHOARD_VERSION_${part} ([0-9]+).*" "\\1" UNHOARD_VERSION_${part} "${UNHOARD_VERSION_LINES}")
endforeach()
set(UNHOARD_LIB_VERSION ${UNHOARD_VERSION_MAJOR}.${UNHOARD_VERSION_MINOR}.${UNHOARD_VERSION_PATCH})

set(UNHOARD_LIB_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/lib_stream.cpp ${CMAKE_CURRENT_LIST_DIR}/lib_shrink.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lib_reduce.cpp ${CMAKE_CURRENT_LIST_DIR}/lib_implode.cpp)
add_library(unhoard_lib_objects OBJECT ${UNHOARD_LIB_SOURCES})
target_include_directories(unhoard_lib_objects PUBLIC $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}>)
target_compile_definitions(unhoard_lib_objects PRIVATE UNHOARD_BUILDING)
# Plain C at the boundary: no exceptions or type information in the code,
# only the functions of the header exported.
target_compile_options(unhoard_lib_objects PRIVATE -fno-exceptions -fno-rtti)
set_target_properties(unhoard_lib_objects PROPERTIES POSITION_INDEPENDENT_CODE ON
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)

add_library(unhoard_lib_shared SHARED $<TARGET_OBJECTS:unhoard_lib_objects>)
add_library(unhoard_lib_static STATIC $<TARGET_OBJECTS:unhoard_lib_objects>)
foreach(t unhoard_lib_shared unhoard_lib_static)
  target_include_directories(${t} INTERFACE $<BUILD_INTERFACE:${CMAKE_CURRENT_LIST_DIR}> $<INSTALL_INTERFACE:include>)
endforeach()
# The code needs nothing of the C++ runtime: the shared library names only
# the C library.
target_link_options(unhoard_lib_shared PRIVATE -Wl,--as-needed)
if(NOT HOARDEX_SANITIZE AND NOT HOARDEX_SANITIZE_THREAD)
  # (A sanitizer's runtime comes with the program.)
  target_link_options(unhoard_lib_shared PRIVATE -Wl,--no-undefined)
endif()
set_target_properties(unhoard_lib_shared PROPERTIES OUTPUT_NAME unhoard EXPORT_NAME unhoard
  VERSION ${UNHOARD_LIB_VERSION} SOVERSION ${UNHOARD_VERSION_MAJOR})
set_target_properties(unhoard_lib_static PROPERTIES OUTPUT_NAME unhoard EXPORT_NAME unhoard_static)

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
install(TARGETS unhoard_lib_shared EXPORT unhoardTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT development)
install(TARGETS unhoard_lib_static EXPORT unhoardTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/unhoard.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
install(EXPORT unhoardTargets NAMESPACE unhoard:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/unhoard
  COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/unhoardConfig.cmake.in
  ${CMAKE_BINARY_DIR}/unhoardConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/unhoard)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/unhoardConfigVersion.cmake
  VERSION ${UNHOARD_LIB_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/unhoardConfig.cmake ${CMAKE_BINARY_DIR}/unhoardConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/unhoard COMPONENT development)
# The pkg-config file finds the prefix from where it lies, so that an
# install into any prefix (cmake --install --prefix) gives a sound file.
file(RELATIVE_PATH UNHOARD_PC_TO_PREFIX /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
string(REGEX REPLACE "/$" "" UNHOARD_PC_TO_PREFIX "${UNHOARD_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/libunhoard.pc.in ${CMAKE_BINARY_DIR}/libunhoard.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/libunhoard.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
