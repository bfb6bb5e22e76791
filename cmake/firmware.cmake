# Firmware build: the driver sources and the instruction-level seam compiled
# freestanding for the image target. No floating point, no SSE, no C++
# runtime: application processors run driver code before their SSE state is
# set up and interrupt handlers may run anywhere.
set(BOOTCPU_FIRMWARE_FLAGS
    -ffreestanding -fno-exceptions -fno-rtti -mgeneral-regs-only -mno-red-zone
    -mno-stack-arg-probe -fno-stack-protector -fshort-wchar -fno-threadsafe-statics
    -fno-builtin -O2 -Wall -Wextra -Werror -Wframe-larger-than=1024)

add_library(bootcpu_firmware_objects OBJECT ${BOOTCPU_DRIVER_SOURCES} ${BOOTCPU_X64_SEAM_SOURCES})
target_include_directories(bootcpu_firmware_objects PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(bootcpu_firmware_objects PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:${BOOTCPU_FIRMWARE_FLAGS}>
    $<$<COMPILE_LANGUAGE:ASM>:-Wall -Werror>)
