# Test programs. tests/stress/ holds the threaded-mode suites (the only ones
# run under ThreadSanitizer); tests/canaries/ holds deliberately broken
# fixtures, each its own process, which the checker must catch.
file(GLOB_RECURSE BOOTCPU_UNIT_TESTS CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/*.cpp" "${CMAKE_SOURCE_DIR}/tests/*.S")
list(FILTER BOOTCPU_UNIT_TESTS EXCLUDE REGEX "/tests/(stress|canaries|fuzz)/")
file(GLOB_RECURSE BOOTCPU_STRESS_TESTS CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/stress/*.cpp")

include(GoogleTest)
if(NOT BOOTCPU_SANITIZE STREQUAL "thread")
  add_executable(bootcpu_tests ${BOOTCPU_UNIT_TESTS})
  target_link_libraries(bootcpu_tests PRIVATE sim GTest::gtest GTest::gtest_main)
  target_compile_definitions(bootcpu_tests PRIVATE BOOTCPU_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(bootcpu_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)
endif()

if(BOOTCPU_STRESS_TESTS)
  add_executable(bootcpu_stress ${BOOTCPU_STRESS_TESTS})
  target_link_libraries(bootcpu_stress PRIVATE sim GTest::gtest GTest::gtest_main)
  gtest_discover_tests(bootcpu_stress DISCOVERY_TIMEOUT 60 PROPERTIES LABELS threaded)
endif()

if(EXISTS ${CMAKE_SOURCE_DIR}/tests/canaries/canaries.cmake)
  include(${CMAKE_SOURCE_DIR}/tests/canaries/canaries.cmake)
endif()
