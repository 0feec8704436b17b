# Cross build for 32-bit ARM with hardware floating point (Debian's armhf, ARMv7) with
# g++-arm-linux-gnueabihf; programs run under qemu-arm-static.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(MORVEX_TARGET_TRIPLET arm-linux-gnueabihf)
set(MORVEX_QEMU_NAME qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux_cross_toolchain.cmake)
