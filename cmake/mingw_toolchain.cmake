# What the two mingw-w64 toolchain files share; each sets CMAKE_SYSTEM_PROCESSOR and
# MINGW_PREFIX (i686-w64-mingw32, x86_64-w64-mingw32), then includes this.
#
# The posix-thread variant of the compiler is used for everything: GoogleTest needs std::mutex,
# which the win32-thread variant lacks, and objects of the two variants must not be mixed.
# The root CMakeLists links every binary's runtime statically (libgcc, libstdc++, winpthread),
# so the DLL and the test programs need no DLL beyond the system's.
set(CMAKE_SYSTEM_NAME Windows)
find_program(CMAKE_C_COMPILER NAMES ${MINGW_PREFIX}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${MINGW_PREFIX}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${MINGW_PREFIX}-windres REQUIRED)
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
