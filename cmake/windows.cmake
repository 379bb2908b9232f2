# Pendulark for 64-bit Windows, cross-built with mingw-w64 (cmake/windows-toolchain.cmake)
# and tested under Wine. The back end is platform/win32/.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)

# The parts that call no operating system: built and tested first.
file(GLOB PURE_SOURCES CONFIGURE_DEPENDS timeproto/*.cpp)
add_library(pendulark_pure STATIC ${PURE_SOURCES})
target_include_directories(pendulark_pure PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(pendulark_pure PUBLIC Threads::Threads)

if(PENDULARK_TESTS)
  enable_testing()
  # Debian's googletest sources, built with the cross compiler.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  include(GoogleTest)
  file(GLOB PURE_TEST_SOURCES CONFIGURE_DEPENDS tests/timeproto/*_test.cpp)
  add_executable(pure_tests ${PURE_TEST_SOURCES})
  target_include_directories(pure_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(pure_tests PRIVATE pendulark_pure gtest gtest_main)
  gtest_discover_tests(pure_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 60 LABELS windows)
endif()
