# Cross-build for 64-bit Windows with Debian's MinGW-w64 (package g++-mingw-w64-x86-64-posix); the
# programs and tests then run under Wine. Use: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(cbusctl_mingw_triplet x86_64-w64-mingw32)
# Debian's wine64 package has no command in /usr/bin.
set(cbusctl_wine_names wine64 wine)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)
