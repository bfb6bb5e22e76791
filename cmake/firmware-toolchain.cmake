# Freestanding image target: clang++ for x86_64-unknown-windows, lld-link.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_ASM_COMPILER clang)
set(BOOTCPU_IMAGE_TARGET x86_64-unknown-windows)
set(CMAKE_C_COMPILER_TARGET ${BOOTCPU_IMAGE_TARGET})
set(CMAKE_CXX_COMPILER_TARGET ${BOOTCPU_IMAGE_TARGET})
set(CMAKE_ASM_COMPILER_TARGET ${BOOTCPU_IMAGE_TARGET})
# The compiler targets above steer only CMake's compiler detection: CMake
# 3.25 detects clang for this target as simulating MSVC and, on a Generic
# system (no platform rules for the target), then leaves --target off the
# compile lines, so the objects come out as host ELF. Pass it explicitly.
set(CMAKE_C_FLAGS_INIT "--target=${BOOTCPU_IMAGE_TARGET}")
set(CMAKE_CXX_FLAGS_INIT "--target=${BOOTCPU_IMAGE_TARGET}")
set(CMAKE_ASM_FLAGS_INIT "--target=${BOOTCPU_IMAGE_TARGET}")
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
