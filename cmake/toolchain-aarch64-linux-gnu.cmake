# Cross build for 64-bit ARM (Debian's arm64) with g++-aarch64-linux-gnu; programs run under
# qemu-aarch64-static.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(MORVEX_TARGET_TRIPLET aarch64-linux-gnu)
set(MORVEX_QEMU_NAME qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux_cross_toolchain.cmake)
