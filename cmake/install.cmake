# Install rules of cbusctl: the executable, the README with the pages of docs/ it links, its man page
# and, on Linux, the udev rule that gives the logged-in user access to FT-X adapters. Included from the top CMakeLists.txt once the
# platform's cbusctl target exists.
include(GNUInstallDirs)

# What the README's links lead to: the pages, their pictures and the LAVA dictionary.
set(cbusctl_linked_docs FILES_MATCHING PATTERN "*.md" PATTERN "*.svg" PATTERN "*.jinja2")

if(WIN32)
  # The zip holds the executable and the README side by side, with the docs folder its links lead
  # to, to be unpacked anywhere; FTDI's driver, which brings FTD2XX.dll, is installed on its own.
  install(TARGETS cbusctl RUNTIME DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION docs ${cbusctl_linked_docs})
else()
  install(TARGETS cbusctl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/docs/cbusctl.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # The README and its pages where Debian keeps a package's documents.
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs ${cbusctl_linked_docs})

  # udev reads packaged rules from lib/udev/rules.d below the prefix (/usr/lib/udev/rules.d for a
  # /usr prefix); it is not CMAKE_INSTALL_LIBDIR, which Debian turns into a multiarch folder.
  set(CBUSCTL_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING
      "Where the udev rule is installed, relative to the prefix")
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/60-cbusctl.rules DESTINATION ${CBUSCTL_UDEV_RULES_DIR})
endif()
