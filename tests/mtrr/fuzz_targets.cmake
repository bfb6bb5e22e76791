# The MTRR request fuzzer: a libFuzzer target in the asan preset (clang++),
# with coverage feedback from the driver's memory-attribute code. `make test`
# runs it for a fixed number of inputs from a fixed seed.
if(BOOTCPU_SANITIZE STREQUAL "address" AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  file(GLOB BOOTCPU_MTRR_DRIVER_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/mtrr/*.cpp")
  set_source_files_properties(${BOOTCPU_MTRR_DRIVER_SOURCES} PROPERTIES COMPILE_OPTIONS "-fsanitize=fuzzer-no-link")
  add_executable(fuzz_mtrr_requests
      ${CMAKE_SOURCE_DIR}/tests/mtrr/fuzz_mtrr_requests.cpp
      ${CMAKE_SOURCE_DIR}/tests/mtrr/oracle.cpp
      ${CMAKE_SOURCE_DIR}/tests/mtrr/property_harness.cpp
      ${CMAKE_SOURCE_DIR}/tests/mtrr/property_generators.cpp)
  target_compile_options(fuzz_mtrr_requests PRIVATE -fsanitize=fuzzer)
  target_link_options(fuzz_mtrr_requests PRIVATE -fsanitize=fuzzer)
  target_link_libraries(fuzz_mtrr_requests PRIVATE sim)
  # New inputs go to a fresh directory of the build; the seeds in the
  # source tree are only read.
  set(found ${CMAKE_BINARY_DIR}/fuzz-mtrr-found)
  add_test(NAME fuzz.mtrr_requests
           COMMAND sh -c "rm -rf '${found}' && mkdir -p '${found}' && exec '$<TARGET_FILE:fuzz_mtrr_requests>' -runs=120 -seed=1 -max_len=168 -print_final_stats=1 '${found}' '${CMAKE_SOURCE_DIR}/tests/mtrr/fuzz_corpus'")
  set_tests_properties(fuzz.mtrr_requests PROPERTIES LABELS fuzz TIMEOUT ${BOOTCPU_TEST_TIMEOUT})
endif()
