# CPack settings of cbusctl: a Debian package from the Linux build, a zip from the Windows build.
# `cpack -G DEB` (or `cmake --build <dir> --target package`) writes cbusctl_<version>_<arch>.deb.
set(CPACK_PACKAGE_NAME cbusctl)
set(CPACK_PACKAGE_VENDOR "cbusctl developers")
set(CPACK_PACKAGE_CONTACT "cbusctl developers <cbusctl@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # dpkg-shlibdeps (package dpkg-dev) names every runtime library the executable links, with
  # versions: libusb-1.0-0, libftdi1-2, libstdc++6 ...; without it, the two the driver needs.
  find_program(CBUSCTL_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(CBUSCTL_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libusb-1.0-0, libftdi1-2")
  endif()
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "Puts a target board into its bootloader or hard-resets it through the CBUS3 (RESET) and\n\
CBUS0 (BOOT) pins of an FTDI X-series USB-serial adapter (FT230X, FT231X or another X-series chip that brings out CBUS0 and CBUS3).")

  # A new rule only applies to adapters plugged in after udev reloaded its rules; where udev runs,
  # reload and re-trigger FTDI devices so that an attached adapter is usable at once.
  set(cbusctl_postinst ${PROJECT_BINARY_DIR}/packaging/postinst)
  file(WRITE ${cbusctl_postinst}
"#!/bin/sh
set -e
if [ \"$1\" = configure ] && [ -d /run/udev ] && command -v udevadm >/dev/null 2>&1; then
    udevadm control --reload || true
    udevadm trigger --subsystem-match=usb --attr-match=idVendor=0403 || true
fi
")
  file(CHMOD ${cbusctl_postinst} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
       GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${cbusctl_postinst})
endif()

include(CPack)
