# `cpack -G DEB` in the build directory: a Debian package of what
# `cmake --install` installs, under /usr, whose run-time dependencies
# dpkg-shlibdeps finds from the linked libraries (needs dpkg-dev).
set(CPACK_PACKAGE_NAME avalanche)
set(CPACK_PACKAGE_VENDOR "avalanche test bench")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "test bench for the avalanche effect of block-cipher primitives")
# The lines under the summary (which CPack puts first), at most 80 wide.
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Measures how small block-cipher primitives (IDEA, SkipJack, RC5, GOST,\n"
  "Serpent, or one from a shared library) spread a one-bit change of their\n"
  "input into the output bits: the mean number of changed bits, completeness,\n"
  "the avalanche degree and the strict avalanche degree. It runs in a window\n"
  "(avalanche) or on the command line (avalanche-cli), which also gives what an\n"
  "ideal cipher would, judges the counts against it and draws heatmaps and\n"
  "round plots.")
# A placeholder: the source tree names no address to write to.
set(CPACK_PACKAGE_CONTACT "avalanche test bench maintainers <avalanche@avalanche.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The pictures ask Qt for DejaVu Sans by name, which no library links to.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core")
# bash loads the completion from share/bash-completion only with it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "bash-completion")
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DropLdconfigScripts.cmake)
include(CPack)
