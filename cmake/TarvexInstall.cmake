# cmake --install: the shared library with its SONAME and version links, the
# public header with the generated version header beside it, a pkg-config
# file and a CMake package (find_package(tarvex) gives tarvex::tarvex).
# Nothing else is installed: no test tools, no static subsystem libraries.
include(CMakePackageConfigHelpers)

set(TARVEX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tarvex)

install(TARGETS tarvex EXPORT tarvexTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    COMPONENT Runtime
    NAMELINK_COMPONENT Development)
install(FILES
    ${PROJECT_SOURCE_DIR}/include/tarvex.h
    ${PROJECT_BINARY_DIR}/include/tarvex_version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT Development)

install(EXPORT tarvexTargets
  NAMESPACE tarvex::
  DESTINATION ${TARVEX_CMAKE_DIR}
  COMPONENT Development)
configure_package_config_file(
  ${PROJECT_SOURCE_DIR}/cmake/tarvexConfig.cmake.in
  ${PROJECT_BINARY_DIR}/cmake/tarvexConfig.cmake
  INSTALL_DESTINATION ${TARVEX_CMAKE_DIR})
# The SONAME changes with the major version, and so does compatibility.
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/cmake/tarvexConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
    ${PROJECT_BINARY_DIR}/cmake/tarvexConfig.cmake
    ${PROJECT_BINARY_DIR}/cmake/tarvexConfigVersion.cmake
  DESTINATION ${TARVEX_CMAKE_DIR}
  COMPONENT Development)

# The pkg-config file names the prefix the install goes to, which
# `cmake --install --prefix` may change after configuring: it is written at
# install time.
set(TARVEX_PC_TEMPLATE ${PROJECT_SOURCE_DIR}/cmake/tarvex.pc.in)
set(TARVEX_PC_FILE ${PROJECT_BINARY_DIR}/cmake/tarvex.pc)
install(CODE "
  set(TARVEX_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(TARVEX_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  foreach(dir TARVEX_PC_LIBDIR TARVEX_PC_INCLUDEDIR)
    if(NOT IS_ABSOLUTE \"\${\${dir}}\")
      set(\${dir} \"\\\${prefix}/\${\${dir}}\")
    endif()
  endforeach()
  set(TARVEX_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(TARVEX_PC_VERSION \"${PROJECT_VERSION}\")
  configure_file(\"${TARVEX_PC_TEMPLATE}\" \"${TARVEX_PC_FILE}\" @ONLY)
" COMPONENT Development)
install(FILES ${TARVEX_PC_FILE}
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT Development)
