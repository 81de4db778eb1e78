# The Windows program: the core, the driver operations forwarded to FTD2XX.dll (loaded at run time,
# so nothing from the vendor is needed to build), the sleep with the raised timer resolution (winmm
# loaded at run time from the system folder, so not linked), the DLL search kept to the system folder,
# the COM ports from the device keys (setupapi loaded at run time too), the console control handler and
# the state folder for EEPROM backups.
add_executable(cbusctl
  src/cli/main.cpp
  src/adapter/driver_windows.cpp
  src/adapter/os_dll_windows.cpp
  src/adapter/os_com_ports_windows.cpp
  src/adapter/os_sleep_windows.cpp
  src/adapter/os_state_windows.cpp
  src/adapter/os_termination_windows.cpp
  src/adapter/os_process_windows.cpp
  src/adapter/os_port_name_windows.cpp)
target_link_libraries(cbusctl PRIVATE cbusctl_core)
