# Source lists by folder. Driver code is everything in the driver folders;
# platform/x64/ holds the image's instruction-level seam and is compiled into
# the firmware build only. Machine code under the other x64/ folders is
# assembled into both builds.
set(BOOTCPU_DRIVER_DIRS platform core interrupts mtrr mp cpuinfo lib)

set(BOOTCPU_DRIVER_SOURCES "")
foreach(dir IN LISTS BOOTCPU_DRIVER_DIRS)
  file(GLOB_RECURSE found CONFIGURE_DEPENDS
       "${CMAKE_SOURCE_DIR}/${dir}/*.cpp" "${CMAKE_SOURCE_DIR}/${dir}/*.S")
  list(APPEND BOOTCPU_DRIVER_SOURCES ${found})
endforeach()
list(FILTER BOOTCPU_DRIVER_SOURCES EXCLUDE REGEX "/platform/x64/")

file(GLOB_RECURSE BOOTCPU_X64_SEAM_SOURCES CONFIGURE_DEPENDS
     "${CMAKE_SOURCE_DIR}/platform/x64/*.cpp" "${CMAKE_SOURCE_DIR}/platform/x64/*.S")
