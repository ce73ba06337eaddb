# Sources of the test kit's core, for every build that compiles it (the main
# build and the fuzz build).
# Only the library's public headers: usable by the depth tool.
set(RYX_TEST_CORE_PUBLIC_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ryx_test_calib.cpp)
set(RYX_TEST_CORE_DIR ${CMAKE_CURRENT_LIST_DIR})
