# Firmware build: the driver sources and the instruction-level seam compiled
# freestanding for the image target. No floating point, no SSE, no C++
# runtime: application processors run driver code before their SSE state is
# set up and interrupt handlers may run anywhere.
# Physical address 0 is real memory to the driver (the start-up code borrows
# the lowest bytes), so a null pointer is not assumed to be invalid.
set(BOOTCPU_FIRMWARE_FLAGS
    -ffreestanding -fno-exceptions -fno-rtti -mgeneral-regs-only -mno-red-zone
    -mno-stack-arg-probe -fno-stack-protector -fshort-wchar -fno-threadsafe-statics
    -fno-builtin -fno-delete-null-pointer-checks -O2 -Wall -Wextra -Werror -Wframe-larger-than=1024)

add_library(bootcpu_firmware_objects OBJECT ${BOOTCPU_DRIVER_SOURCES} ${BOOTCPU_X64_SEAM_SOURCES})
target_include_directories(bootcpu_firmware_objects PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(bootcpu_firmware_objects PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:${BOOTCPU_FIRMWARE_FLAGS}>
    $<$<COMPILE_LANGUAGE:ASM>:-Wall -Werror>)

# The seam's primitives must hold the instructions they stand for, the C
# memory routines must call nothing and compiled code must use no SSE
# register: checked by disassembly of every firmware object whenever one
# changes, after the checker has rejected its canary. Part of the default
# build, so a broken seam fails the build.
find_program(BOOTCPU_OBJDUMP NAMES llvm-objdump llvm-objdump-14 REQUIRED)
set(BOOTCPU_X64_SEAM_STAMP ${CMAKE_BINARY_DIR}/x64-seam.checked)
add_custom_command(
    OUTPUT ${BOOTCPU_X64_SEAM_STAMP}
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-x64-seam
            --objdump ${BOOTCPU_OBJDUMP}
            --canary-compiler "${CMAKE_CXX_COMPILER} --target=${BOOTCPU_IMAGE_TARGET}"
            $<TARGET_OBJECTS:bootcpu_firmware_objects>
    COMMAND ${CMAKE_COMMAND} -E touch ${BOOTCPU_X64_SEAM_STAMP}
    DEPENDS bootcpu_firmware_objects $<TARGET_OBJECTS:bootcpu_firmware_objects>
            ${CMAKE_SOURCE_DIR}/scripts/check-x64-seam
    COMMENT "Checking the processor seam's instructions in the firmware objects"
    VERBATIM COMMAND_EXPAND_LISTS)
add_custom_target(check_x64_seam ALL DEPENDS ${BOOTCPU_X64_SEAM_STAMP})

# The image: a PE32+ EFI boot-service driver linked from the driver objects
# alone, entry DriverEntry, no default libraries (the image carries its own
# memset/memcpy). lld-link emits the base-relocation table a platform's
# loader needs to place the image anywhere.
find_program(BOOTCPU_LLD_LINK NAMES lld-link lld-link-14 REQUIRED)
set(BOOTCPU_IMAGE ${CMAKE_BINARY_DIR}/bootcpu.efi)
add_custom_command(
    OUTPUT ${BOOTCPU_IMAGE} ${CMAKE_BINARY_DIR}/bootcpu.map
    COMMAND ${BOOTCPU_LLD_LINK} /nologo /subsystem:efi_boot_service_driver /entry:DriverEntry /nodefaultlib
            /out:${BOOTCPU_IMAGE} /map:${CMAKE_BINARY_DIR}/bootcpu.map $<TARGET_OBJECTS:bootcpu_firmware_objects>
    DEPENDS bootcpu_firmware_objects $<TARGET_OBJECTS:bootcpu_firmware_objects>
    COMMENT "Linking bootcpu.efi"
    VERBATIM COMMAND_EXPAND_LISTS)
add_custom_target(bootcpu_image ALL DEPENDS ${BOOTCPU_IMAGE})

# The binary-module package beside the image: bootcpu.inf, the bootcpu.dec
# its names come from and the dependency expression bootcpu.depex.
add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/bootcpu.inf ${CMAKE_BINARY_DIR}/bootcpu.dec ${CMAKE_BINARY_DIR}/bootcpu.depex
    COMMAND ${CMAKE_SOURCE_DIR}/packaging/generate-inf ${CMAKE_BINARY_DIR}
    DEPENDS ${CMAKE_SOURCE_DIR}/packaging/generate-inf
    COMMENT "Writing bootcpu.inf, bootcpu.dec and bootcpu.depex"
    VERBATIM)
add_custom_target(bootcpu_package ALL DEPENDS ${CMAKE_BINARY_DIR}/bootcpu.inf bootcpu_image)

# A test EFI image from the same objects (tests/image/efi_app/): it hands
# the driver's code a copy of the system table with what the platform would
# have (a CPU_INFO_HOB and heap blocks in the HOB list, the PCD tokens and
# SMM communication of the S3 library), so it runs further in real firmware
# than that firmware allows the driver itself. A boot-service driver, so that
# it stays resident behind the protocols and events it leaves.
file(GLOB BOOTCPU_TEST_APP_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/image/efi_app/*.cpp")
add_library(bootcpu_test_app_objects OBJECT ${BOOTCPU_TEST_APP_SOURCES})
target_include_directories(bootcpu_test_app_objects PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(bootcpu_test_app_objects PRIVATE ${BOOTCPU_FIRMWARE_FLAGS})
set(BOOTCPU_TEST_APP ${CMAKE_BINARY_DIR}/bootcpu-test-app.efi)
add_custom_command(
    OUTPUT ${BOOTCPU_TEST_APP}
    COMMAND ${BOOTCPU_LLD_LINK} /nologo /subsystem:efi_boot_service_driver /entry:TestAppEntry /nodefaultlib
            /out:${BOOTCPU_TEST_APP} $<TARGET_OBJECTS:bootcpu_firmware_objects>
            $<TARGET_OBJECTS:bootcpu_test_app_objects>
    DEPENDS bootcpu_firmware_objects bootcpu_test_app_objects $<TARGET_OBJECTS:bootcpu_firmware_objects>
            $<TARGET_OBJECTS:bootcpu_test_app_objects>
    COMMENT "Linking bootcpu-test-app.efi"
    VERBATIM COMMAND_EXPAND_LISTS)
add_custom_target(bootcpu_test_app ALL DEPENDS ${BOOTCPU_TEST_APP})

# The image in real firmware: QEMU with the x86-64 firmware package loads the
# test image from the UEFI shell (which wakes QEMU's processors with the
# driver's trampoline, prints the processor table and runs a procedure on
# the APs through the driver's MP services) and then the driver, whose
# constructor chain stops in a fatal stop there (scripts/run-image-in-qemu).
# Twice: four cores of one package, all counted; and two packages of two,
# where the processor count (one package's cores) leaves two processors out
# of the table. One QEMU at a time; skipped (code 77) only where QEMU cannot
# run.
enable_testing()
add_test(NAME image.runs_in_qemu
         COMMAND ${CMAKE_SOURCE_DIR}/scripts/run-image-in-qemu ${BOOTCPU_IMAGE} ${BOOTCPU_TEST_APP})
add_test(NAME image.runs_in_qemu_with_uncounted_processors
         COMMAND ${CMAKE_SOURCE_DIR}/scripts/run-image-in-qemu ${BOOTCPU_IMAGE} ${BOOTCPU_TEST_APP} 2)
# The hand-over: ready-to-boot, the S3 page read back and ExitBootServices
# with the driver's handlers, HaltedCount on the serial port afterwards.
add_test(NAME image.hands_over_in_qemu
         COMMAND ${CMAKE_SOURCE_DIR}/scripts/run-image-in-qemu ${BOOTCPU_IMAGE} ${BOOTCPU_TEST_APP} hand-over)
set_tests_properties(image.runs_in_qemu image.runs_in_qemu_with_uncounted_processors image.hands_over_in_qemu PROPERTIES
                     LABELS image TIMEOUT 200 RUN_SERIAL TRUE SKIP_RETURN_CODE 77)
