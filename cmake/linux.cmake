# The Linux program: the core, the driver operations on libusb-1.0 and libftdi1 (found with
# pkg-config), the POSIX sleep and the POSIX state folder. The FT-X image format comes with the core.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBUSB REQUIRED IMPORTED_TARGET libusb-1.0)
pkg_check_modules(LIBFTDI1 REQUIRED IMPORTED_TARGET libftdi1)

add_executable(cbusctl
  src/cli/main.cpp
  src/adapter/linux/driver.cpp
  src/adapter/linux/usb_devices.cpp
  src/adapter/linux/ftx_eeprom_io.cpp
  src/adapter/linux/usb_context.cpp
  src/adapter/os_sleep_posix.cpp
  src/adapter/os_state_posix.cpp
  src/adapter/os_termination_posix.cpp
  src/adapter/os_process_posix.cpp
  src/adapter/os_port_name_posix.cpp)
target_link_libraries(cbusctl PRIVATE cbusctl_core PkgConfig::LIBFTDI1 PkgConfig::LIBUSB)
# The C++ runtime linked in: a run starts about half a millisecond sooner without its relocations,
# and a pin sequence runs right before flashing, where every run counts.
target_link_options(cbusctl PRIVATE -static-libstdc++ -static-libgcc)
