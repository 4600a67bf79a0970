# Compiler settings shared by every target of the project.
#
# Pixel arithmetic must be exact, so floating-point contraction is off and
# -ffast-math is never used.
add_library(tarvex_options INTERFACE)
target_compile_options(tarvex_options INTERFACE
  -Wall -Wextra -ffp-contract=off
  $<$<BOOL:${TARVEX_WERROR}>:-Werror>)
# The version header is generated beside the build's other outputs.
configure_file(${PROJECT_SOURCE_DIR}/cmake/tarvex_version.h.in
  ${PROJECT_BINARY_DIR}/include/tarvex_version.h @ONLY)
target_include_directories(tarvex_options INTERFACE
  ${PROJECT_SOURCE_DIR}/include
  ${PROJECT_BINARY_DIR}/include
  ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(tarvex_options INTERFACE Threads::Threads)

# tarvex_add_module(<name> SOURCES ... [LIBS ...])
# Builds one subsystem as a static, position-independent library that the
# shared library and the tests link.
function(tarvex_add_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${name} STATIC ${ARG_SOURCES})
    target_link_libraries(${name} PUBLIC tarvex_options ${ARG_LIBS})
  else()
    # A subsystem that has no sources yet still links as a name.
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE tarvex_options ${ARG_LIBS})
  endif()
endfunction()
