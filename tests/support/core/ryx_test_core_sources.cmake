# Sources of the test kit's core, for every build that compiles it (the main
# build and the fuzz build).
# Only the library's public headers: usable by the depth tool.
set(RYX_TEST_CORE_PUBLIC_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ryx_test_calib.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ryx_test_image.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ryx_test_report.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ryx_test_scene.cpp)
# The library's images, the engine and the seams: internal symbols.
set(RYX_TEST_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ryx_test_engine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ryx_test_library_image.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ryx_test_seams.cpp)
set(RYX_TEST_CORE_DIR ${CMAKE_CURRENT_LIST_DIR})
