# Shared CMake functions of the project.

# lodestar_add_test(<name> SOURCES <files...> [LIBS <targets...>])
#
# One GoogleTest executable; each of its tests becomes a CTest test, so
# `ctest -j` spreads them over the cores. Tests run in the build folder of
# the executable and get their own temporary folders (see tests/testing.h).
function(lodestar_add_test name)
  if(NOT LODESTAR_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} $<TARGET_OBJECTS:lodestar_test_start>)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "LODESTAR_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
endfunction()

# lodestar_add_plugin(<name> SOURCES <files...> [LIBS <targets...>]
#                     [OUTPUT_DIRECTORY <dir>] [OUTPUT_NAME <file name>])
#
# One plug-in module, <name>.so without the "lib" prefix, loaded with dlopen
# by the host or the router. Everything is built hidden and the static
# libraries it links are kept local (--exclude-libs), so only the extern "C"
# exports are visible: each module keeps its own copies of the shared
# libraries and their globals, never merged with another module's.
# -z defs refuses a module with an unresolved symbol at link time instead of
# at dlopen. g++ links its sanitizer runtimes into a sanitized module, so
# -z defs holds there too; compilers that link them statically into the
# program only (clang) leave the module unable to resolve them, and -z defs
# is left out for them. -fno-gnu-unique keeps template statics of the
# standard library from pinning a module in memory after dlclose.
# OUTPUT_DIRECTORY defaults to <build>/bin and OUTPUT_NAME to <name>; test
# fixtures that stand in for a real plug-in use both.
function(lodestar_add_plugin name)
  cmake_parse_arguments(ARG "" "OUTPUT_DIRECTORY;OUTPUT_NAME" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  if(ARG_OUTPUT_DIRECTORY)
    set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIRECTORY})
  endif()
  if(ARG_OUTPUT_NAME)
    set_target_properties(${name} PROPERTIES OUTPUT_NAME ${ARG_OUTPUT_NAME})
  endif()
  target_link_libraries(${name} PRIVATE kxlodestar ${ARG_LIBS})
  target_link_options(${name} PRIVATE "LINKER:--exclude-libs,ALL")
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${name} PRIVATE -fno-gnu-unique)
  endif()
  if(NOT LODESTAR_SANITIZE OR CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_link_options(${name} PRIVATE "LINKER:-z,defs")
  endif()
endfunction()
