# Test programs. tests/stress/ holds the threaded-mode suites (the only ones
# run under ThreadSanitizer); tests/canaries/ holds deliberately broken
# fixtures, each its own process, which the checker must catch.
file(GLOB_RECURSE BOOTCPU_UNIT_TESTS CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/*.cpp" "${CMAKE_SOURCE_DIR}/tests/*.S")
list(FILTER BOOTCPU_UNIT_TESTS EXCLUDE REGEX "/tests/(stress|canaries|fuzz)/")
list(FILTER BOOTCPU_UNIT_TESTS EXCLUDE REGEX "/tests/mtrr/fuzz_")
list(FILTER BOOTCPU_UNIT_TESTS EXCLUDE REGEX "/tests/sim/memory/reload_probe_module.cpp$")
# The booted-driver rig of the MP services tests, shared with the stress
# suites and the benchmarks: compiled once.
list(FILTER BOOTCPU_UNIT_TESTS EXCLUDE REGEX "/tests/mp/mp_services_rig.cpp$")
add_library(mp_services_rig STATIC ${CMAKE_SOURCE_DIR}/tests/mp/mp_services_rig.cpp)
target_link_libraries(mp_services_rig PUBLIC sim)
# The test EFI application is built by the firmware build only.
list(FILTER BOOTCPU_UNIT_TESTS EXCLUDE REGEX "/tests/image/efi_app/")

# A driver-side module for the image-reload tests, linked as a driver archive
# so that the linker script gathers its data with the driver's.
add_library(driver_probe STATIC ${CMAKE_SOURCE_DIR}/tests/sim/memory/reload_probe_module.cpp)
target_compile_options(driver_probe PRIVATE -fno-exceptions -fno-rtti -fno-threadsafe-statics)
add_custom_command(TARGET driver_probe POST_BUILD
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-driver-objects $<TARGET_FILE:driver_probe>
    VERBATIM)
file(GLOB_RECURSE BOOTCPU_STRESS_TESTS CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/stress/*.cpp")

include(GoogleTest)
# Each discovered test's own time limit, so that a test stuck in a native
# loop (a HOB walk that never advances, say) fails on its own instead of
# holding the run until the preset's limit. The slowest test, the schema
# check of every shipped scenario's report, took 32 s under the asan preset
# with 8 jobs on 2 cores; 120 s leaves it almost four times that.
set(BOOTCPU_TEST_TIMEOUT 120)
if(NOT BOOTCPU_SANITIZE STREQUAL "thread")
  add_executable(bootcpu_tests ${BOOTCPU_UNIT_TESTS})
  # The image's role-exchange primitive uses no privileged instruction: its
  # test runs it natively on two host threads.
  target_sources(bootcpu_tests PRIVATE ${CMAKE_SOURCE_DIR}/platform/x64/exchange_context.S)
  target_link_libraries(bootcpu_tests PRIVATE mp_services_rig sim driver_probe GTest::gtest GTest::gtest_main)
  target_compile_definitions(bootcpu_tests PRIVATE BOOTCPU_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(bootcpu_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit TIMEOUT ${BOOTCPU_TEST_TIMEOUT})
endif()

if(BOOTCPU_STRESS_TESTS)
  add_executable(bootcpu_stress ${BOOTCPU_STRESS_TESTS})
  target_link_libraries(bootcpu_stress PRIVATE mp_services_rig sim GTest::gtest GTest::gtest_main)
  # The threaded suites run the emulator tests' machine code and the shipped scenarios too.
  file(GLOB BOOTCPU_EMU_TEST_CODE CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/sim/emu/x64/*.S")
  target_sources(bootcpu_stress PRIVATE ${BOOTCPU_EMU_TEST_CODE} ${CMAKE_SOURCE_DIR}/tests/sim/emu/engine_fixture.cpp)
  target_compile_definitions(bootcpu_stress PRIVATE BOOTCPU_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  # The stress suites' deterministic-mode cases (named Deterministic...)
  # are labelled stress and stay out of the ThreadSanitizer preset; every
  # other case is a threaded one.
  set(deterministic "Deterministic*:*/Deterministic*")
  gtest_discover_tests(bootcpu_stress DISCOVERY_TIMEOUT 60 TEST_FILTER "-${deterministic}"
                       PROPERTIES LABELS threaded TIMEOUT ${BOOTCPU_TEST_TIMEOUT})
  gtest_discover_tests(bootcpu_stress DISCOVERY_TIMEOUT 60 TEST_FILTER "${deterministic}"
                       PROPERTIES LABELS stress TIMEOUT ${BOOTCPU_TEST_TIMEOUT})
endif()

if(EXISTS ${CMAKE_SOURCE_DIR}/tests/canaries/canaries.cmake)
  include(${CMAKE_SOURCE_DIR}/tests/canaries/canaries.cmake)
endif()
include(${CMAKE_SOURCE_DIR}/tests/mtrr/fuzz_targets.cmake)
