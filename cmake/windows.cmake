# The Windows program: the core, the driver operations forwarded to FTD2XX.dll (loaded at run time,
# so nothing from the vendor is needed to build) and the sleep with the raised timer resolution.
add_executable(cbusctl
  src/cli/main.cpp
  src/adapter/driver_windows.cpp
  src/adapter/os_sleep_windows.cpp)
target_link_libraries(cbusctl PRIVATE cbusctl_core winmm)
