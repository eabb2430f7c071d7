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
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "LODESTAR_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
endfunction()
