# The Linux program: the core, the driver operations on libusb-1.0 and libftdi1 (found with
# pkg-config) and the POSIX operating-system seams. The FT-X image format comes with the core.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBUSB REQUIRED IMPORTED_TARGET libusb-1.0)
pkg_check_modules(LIBFTDI1 REQUIRED IMPORTED_TARGET libftdi1)

add_executable(cbusctl src/cli/main.cpp ${cbusctl_driver_linux_sources} ${cbusctl_os_posix_sources})
target_link_libraries(cbusctl PRIVATE cbusctl_core PkgConfig::LIBFTDI1 PkgConfig::LIBUSB)
# The C++ runtime linked in: a run starts about half a millisecond sooner without its relocations,
# and a pin sequence runs right before flashing, where every run counts.
target_link_options(cbusctl PRIVATE -static-libstdc++ -static-libgcc)
