# Cross-build for 32-bit Windows with Debian's MinGW-w64 (package g++-mingw-w64-i686-posix); the
# programs and tests then run under Debian's 32-bit Wine (package wine32:i386).
# Use: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw32.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

# The -posix compilers by name: the unsuffixed ones may be the win32 thread model, which lacks
# std::thread and std::mutex.
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static runtime: the programs and DLLs then import only system DLLs and run from any folder.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# The 32-bit loader itself: /usr/bin/wine is a wrapper that falls back to the 64-bit one.
find_program(CBUSCTL_WINE NAMES wine PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(CBUSCTL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CBUSCTL_WINE})
endif()
