# Cross build for 64-bit Windows with Debian's MinGW-w64 (posix threads):
#   cmake --preset windows
# The programs run under wine64 on the build machine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_triple x86_64-w64-mingw32)
# The posix flavour: std::thread and std::mutex need winpthreads, which the
# win32 flavour of GCC 12 lacks.
set(CMAKE_C_COMPILER ${mingw_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_triple}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests and custom commands that run a built program go through wine.
# wine64 itself: the wrapper /usr/bin/wine warns about 32-bit wine on
# standard error, which tests of standard error would see.
find_program(AVALANCHE_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(AVALANCHE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${AVALANCHE_WINE})
endif()
