# What the Linux cross toolchain files share; each sets MORVEX_TARGET_TRIPLET, the processor
# and MORVEX_QEMU_NAME, then includes this. Debian's cross compiler <triplet>-g++ builds;
# programs run under qemu-user (CMAKE_CROSSCOMPILING_EMULATOR), so that ctest works without
# binfmt registration.
set(CMAKE_SYSTEM_NAME Linux)
find_program(CMAKE_C_COMPILER NAMES ${MORVEX_TARGET_TRIPLET}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${MORVEX_TARGET_TRIPLET}-g++ REQUIRED)
# Libraries, headers and packages of the target only; the build's own tools from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${MORVEX_TARGET_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config reads the target's .pc files only (as Debian's <triplet>-pkg-config does), so a
# library whose -dev package is installed for the host alone counts as missing.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${MORVEX_TARGET_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
find_program(MORVEX_QEMU NAMES ${MORVEX_QEMU_NAME})
if(MORVEX_QEMU)
  # The target's run time from Debian's multiarch packages (libc6:<arch>, libstdc++6:<arch>),
  # whole: with -L /usr/<triplet> the cross loader would pick up the multiarch C library of
  # another build once that is installed, and hang; the cross one lacks the iconv modules.
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MORVEX_QEMU} -L /)
endif()
