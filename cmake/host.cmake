# Host build: driver sources as libdriver.a (its data gathered into one
# section for the per-boot reload), the simulated platform, the tests.
include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE OFF)

set(BOOTCPU_WARNINGS -Wall -Wextra -Werror)
string(REPLACE ";" "$<SEMICOLON>" BOOTCPU_WARNINGS_GENEX "${BOOTCPU_WARNINGS}")
if(BOOTCPU_SANITIZE STREQUAL "address")
  set(BOOTCPU_SAN_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
elseif(BOOTCPU_SANITIZE STREQUAL "thread")
  set(BOOTCPU_SAN_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
else()
  set(BOOTCPU_SAN_FLAGS "")
endif()
add_compile_options(${BOOTCPU_SAN_FLAGS} "$<$<COMPILE_LANGUAGE:CXX,C>:${BOOTCPU_WARNINGS_GENEX}>")
add_link_options(${BOOTCPU_SAN_FLAGS})

find_package(PkgConfig REQUIRED)
pkg_check_modules(UNICORN REQUIRED IMPORTED_TARGET unicorn)
find_library(BOOST_CONTEXT_LIBRARY boost_context REQUIRED)
find_package(GTest REQUIRED)
find_package(nlohmann_json QUIET)

# The driver, exactly as the image compiles it, but against the simulated seam.
add_library(driver STATIC ${BOOTCPU_DRIVER_SOURCES})
target_include_directories(driver PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(driver PRIVATE -fno-exceptions -fno-rtti -fno-threadsafe-statics)
# Driver objects must have no function-local statics and no static
# constructors: the per-boot reload restores data, it does not rerun code.
add_custom_command(TARGET driver POST_BUILD
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-driver-objects $<TARGET_FILE:driver>
    VERBATIM)
# Driver includes must follow the layer order of scripts/layers: checked
# (after the checker has refused its fixture) before the driver compiles,
# whenever a driver file or the order changes.
set(BOOTCPU_DRIVER_FILES "")
foreach(dir IN LISTS BOOTCPU_DRIVER_DIRS)
  file(GLOB_RECURSE found CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${dir}/*.h" "${CMAKE_SOURCE_DIR}/${dir}/*.cpp"
       "${CMAKE_SOURCE_DIR}/${dir}/*.S")
  list(APPEND BOOTCPU_DRIVER_FILES ${found})
endforeach()
set(BOOTCPU_LAYERS_STAMP ${CMAKE_BINARY_DIR}/layers.checked)
add_custom_command(
    OUTPUT ${BOOTCPU_LAYERS_STAMP}
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-layers ${CMAKE_SOURCE_DIR}
    COMMAND ${CMAKE_COMMAND} -E touch ${BOOTCPU_LAYERS_STAMP}
    DEPENDS ${BOOTCPU_DRIVER_FILES} ${CMAKE_SOURCE_DIR}/scripts/check-layers ${CMAKE_SOURCE_DIR}/scripts/layers
    COMMENT "Checking the driver's includes against its layer order"
    VERBATIM)
add_custom_target(check_layers ALL DEPENDS ${BOOTCPU_LAYERS_STAMP})
add_dependencies(driver check_layers)

# The register machinery refuses overlapping fields at compile time: its
# fixture compiles as it stands and must fail with a field over another's bit.
foreach(variant IN ITEMS disjoint overlapping)
  set(defines "")
  if(variant STREQUAL "overlapping")
    set(defines -DFIELDS_OVERLAP)
  endif()
  try_compile(BOOTCPU_FIELDS_${variant} ${CMAKE_BINARY_DIR}/register-fixture-${variant}
      SOURCES ${CMAKE_SOURCE_DIR}/scripts/fixtures/register_field_overlap.cpp
      COMPILE_DEFINITIONS ${defines} -I${CMAKE_SOURCE_DIR}
      CXX_STANDARD 20 CXX_STANDARD_REQUIRED ON NO_CACHE)
endforeach()
if(NOT BOOTCPU_FIELDS_disjoint OR BOOTCPU_FIELDS_overlapping)
  message(FATAL_ERROR "the register fixture: disjoint fields must compile (${BOOTCPU_FIELDS_disjoint}), "
                      "overlapping ones must not (${BOOTCPU_FIELDS_overlapping})")
endif()

file(GLOB_RECURSE BOOTCPU_SIM_SOURCES CONFIGURE_DEPENDS
     "${CMAKE_SOURCE_DIR}/sim/*.cpp" "${CMAKE_SOURCE_DIR}/sim/*.S")
add_library(sim STATIC ${BOOTCPU_SIM_SOURCES})
target_include_directories(sim PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(sim PUBLIC driver PkgConfig::UNICORN ${BOOST_CONTEXT_LIBRARY})
if(nlohmann_json_FOUND)
  target_link_libraries(sim PUBLIC nlohmann_json::nlohmann_json)
endif()
# The linker script gathers libdriver.a's data into one page-aligned section.
target_link_options(sim INTERFACE "-Wl,-T,${CMAKE_SOURCE_DIR}/cmake/driver-data.ld")
# The driver calls the simulated seam that lives in sim: a circular pair of
# archives, which CMake repeats on the link line.
target_link_libraries(driver INTERFACE sim)

enable_testing()
include(cmake/tests.cmake)

if(EXISTS ${CMAKE_SOURCE_DIR}/tools/CMakeLists.txt)
  add_subdirectory(tools)
endif()
# The benchmarks compile in every unsanitised host build so that they cannot
# rot; `make bench` builds and runs them in the optimised bench preset.
if(BOOTCPU_SANITIZE STREQUAL "")
  add_subdirectory(bench)
endif()
