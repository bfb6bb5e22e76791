# Canaries: deliberately broken fixtures, each its own process, which the
# checking mechanism must catch. A canary passes only when its checker
# reported the planted fault (the expected text appears in its output).
function(bootcpu_canary name regex)
  add_executable(canary_${name} ${CMAKE_SOURCE_DIR}/tests/canaries/${name}.cpp)
  target_link_libraries(canary_${name} PRIVATE sim)
  add_test(NAME canary.${name} COMMAND canary_${name})
  set_tests_properties(canary.${name} PROPERTIES PASS_REGULAR_EXPRESSION "${regex}" LABELS canary)
endfunction()

# A seed-search canary (tests/canaries/seed_search_canary.h): its program,
# the planted fault and the search (sources beside tests/canaries/), linked
# ahead of the driver's archive; it must report the fault within `seeds`
# seeds, and its run with a broken checker must report none.
function(bootcpu_seed_search_canary name fault seeds)
  set(sources ${CMAKE_SOURCE_DIR}/tests/canaries/${name}.cpp)
  foreach(source IN LISTS ARGN)
    list(APPEND sources ${CMAKE_SOURCE_DIR}/tests/canaries/${source})
  endforeach()
  add_executable(canary_${name} ${sources})
  target_link_libraries(canary_${name} PRIVATE mp_services_rig sim)
  add_test(NAME canary.${name} COMMAND canary_${name})
  set_tests_properties(canary.${name} PROPERTIES
      PASS_REGULAR_EXPRESSION "${fault} exposed by seed [0-9]+ of ${seeds}" LABELS canary)
  add_test(NAME canary.${name}_broken_checker COMMAND canary_${name} --broken-checker)
  set_tests_properties(canary.${name}_broken_checker PROPERTIES
      FAIL_REGULAR_EXPRESSION "exposed by seed" PASS_REGULAR_EXPRESSION "no seed of ${seeds} exposed"
      LABELS canary)
endfunction()
if(NOT BOOTCPU_SANITIZE STREQUAL "thread")
  # The deterministic scheduler's interleaving search finds a lost update.
  bootcpu_canary(lost_update "lost update exposed by seed [0-9]+")
  # The dispatch engine's park with its two halves swapped, linked ahead of
  # the driver's archive in place of mp/park_after_procedure.cpp: the seed
  # search over back-to-back requests must find it within its 64 seeds, and
  # must not when its checker is broken.
  bootcpu_seed_search_canary(park_ordering "park ordering" 64
                             park_after_procedure_reordered.cpp ../mp/ordering_search.cpp)
  # The MTRR commit's ApplyMtrrs without its second barrier, linked ahead of
  # the driver's archive in place of mtrr/apply_mtrrs.cpp: the seed search
  # over SetMemoryAttributes commits with hold-ups must see a mixed window
  # (under the detector's rule that compares a cached processor against every
  # other) within its 16 seeds, and must not when its checker is broken.
  bootcpu_seed_search_canary(commit_barrier "missing second barrier" 16
                             apply_mtrrs_without_second_barrier.cpp ../mtrr/barrier_search.cpp)
  # The hang detector names the location a processor spins on forever.
  bootcpu_canary(endless_spin "cpu1 \\(APIC 2\\): spinning on 0x00000040")
endif()
if(BOOTCPU_SANITIZE STREQUAL "address")
  # AddressSanitizer reports a write one byte past a pool block, into the
  # arena's poisoned redzone.
  bootcpu_canary(pool_overflow "ERROR: AddressSanitizer: use-after-poison")
endif()
if(BOOTCPU_SANITIZE STREQUAL "thread")
  # ThreadSanitizer, in the threaded mode, reports a missing release store.
  bootcpu_canary(missing_release "WARNING: ThreadSanitizer: data race")
  # The same across a hand-over through emulated code: the report must be
  # the race on the data the native code reads after the emulated wait.
  bootcpu_canary(missing_release_emulated
                 "WARNING: ThreadSanitizer: data race.*Location is global '[^']*gPayload'")
  file(GLOB BOOTCPU_CANARY_EMU_CODE CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/sim/emu/x64/*.S")
  target_sources(canary_missing_release_emulated PRIVATE ${BOOTCPU_CANARY_EMU_CODE})
  target_link_libraries(canary_missing_release_emulated PRIVATE GTest::gtest)
endif()

# The driver-object check refuses static constructors and function-local statics.
add_library(static_init_fixture STATIC ${CMAKE_SOURCE_DIR}/tests/canaries/static_init_fixture.cpp)
foreach(kind IN ITEMS "static constructors" "function-local statics")
  string(REPLACE " " "_" tag "${kind}")
  add_test(NAME canary.driver_objects_${tag}
           COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-driver-objects $<TARGET_FILE:static_init_fixture>)
  set_tests_properties(canary.driver_objects_${tag} PROPERTIES
      PASS_REGULAR_EXPRESSION "error: ${kind} in driver objects" LABELS canary)
endforeach()
# Each of the check's two ways of seeing a static constructor, proved on an
# object that only that one can see.
function(bootcpu_driver_objects_canary fixture evidence)
  add_library(${fixture} STATIC ${CMAKE_SOURCE_DIR}/tests/canaries/${fixture}.cpp)
  string(REPLACE " " "_" tag "${evidence}")
  add_test(NAME canary.driver_objects_${tag}
           COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-driver-objects $<TARGET_FILE:${fixture}>)
  set_tests_properties(canary.driver_objects_${tag} PROPERTIES
      PASS_REGULAR_EXPRESSION "error: static constructors in driver objects: ${evidence}" LABELS canary)
endfunction()
bootcpu_driver_objects_canary(prioritised_initialiser_fixture "initialiser functions")
bootcpu_driver_objects_canary(constructor_section_fixture "constructor sections")
