# What both MinGW-w64 toolchain files share; they set CMAKE_SYSTEM_PROCESSOR, cbusctl_mingw_triplet
# (the compilers' prefix) and cbusctl_wine_names (the Wine loaders to try) before including it.
set(CMAKE_SYSTEM_NAME Windows)

# The -posix compilers by name: the unsuffixed ones may be the win32 thread model, which lacks
# std::thread and std::mutex.
set(CMAKE_C_COMPILER ${cbusctl_mingw_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${cbusctl_mingw_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${cbusctl_mingw_triplet}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${cbusctl_mingw_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static runtime: the programs and DLLs then import only system DLLs and run from any folder.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

find_program(CBUSCTL_WINE NAMES ${cbusctl_wine_names} PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(CBUSCTL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CBUSCTL_WINE})
endif()
