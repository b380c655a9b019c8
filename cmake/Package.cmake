# `cpack -G DEB` in the build directory: a Debian package of what
# `cmake --install` installs, under /usr, whose run-time dependencies
# dpkg-shlibdeps finds from the linked libraries (needs dpkg-dev).
set(CPACK_PACKAGE_NAME avalanche)
set(CPACK_PACKAGE_VENDOR "avalanche test bench")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Avalanche test bench: how block-cipher primitives spread a one-bit change")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Measures how small block-cipher primitives spread a one-bit change of their input "
  "into the output bits (the figures T1 to T4), in a window (avalanche) or on the command "
  "line (avalanche-cli), with heatmaps and round plots.")
set(CPACK_PACKAGE_CONTACT "avalanche test bench maintainers <avalanche@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The pictures ask Qt for DejaVu Sans by name, which no library links to.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core")
# bash loads the completion from share/bash-completion only with it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "bash-completion")
include(CPack)
