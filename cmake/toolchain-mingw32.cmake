# Cross-build for 32-bit Windows with Debian's MinGW-w64 (package g++-mingw-w64-i686-posix); the
# programs and tests then run under Debian's 32-bit Wine (package wine32:i386).
# Use: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw32.cmake
set(CMAKE_SYSTEM_PROCESSOR i686)
set(cbusctl_mingw_triplet i686-w64-mingw32)
# The 32-bit loader itself: /usr/bin/wine is a wrapper that falls back to the 64-bit one.
set(cbusctl_wine_names wine)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)
