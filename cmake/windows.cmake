# The Windows program: the core, the driver operations forwarded to FTD2XX.dll (loaded at run time,
# so nothing from the vendor is needed to build) with the COM ports from the device keys (setupapi
# loaded at run time too), and the Windows operating-system seams: the DLL search kept to the system
# folder, the sleep with the raised timer resolution (winmm loaded at run time from the system folder,
# so not linked), the console control handler, the process of the bracket and the state folder for
# EEPROM backups.
add_executable(cbusctl src/cli/main.cpp ${cbusctl_driver_windows_sources} ${cbusctl_os_windows_sources})
target_link_libraries(cbusctl PRIVATE cbusctl_core)
