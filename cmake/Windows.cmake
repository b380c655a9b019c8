# The Windows build (cmake/mingw-w64-x86_64.cmake): the core, avalanche-cli,
# the example plugins as DLLs and the tests that need no Qt. Qt for MinGW is
# not packaged by Debian, so the window and the picture module stay out.
set(AVALANCHE_CORE_ONLY ON CACHE BOOL "" FORCE)
set(AVALANCHE_BENCH OFF CACHE BOOL "" FORCE)

# The C and C++ run-times and winpthreads linked in: avalanche-cli.exe and
# the DLLs run with nothing beside them.
add_link_options(-static -static-libgcc -static-libstdc++)
# Unicode forms of the Windows functions; no min and max macros.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)

# The header-only libraries come from the build machine. Only their own
# folders are seen, through links in one folder of the build: /usr/include as
# a whole would bring the machine's C library headers in front of MinGW's.
set(host_headers ${PROJECT_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${host_headers})
foreach(folder boost CLI nlohmann)
  if(NOT EXISTS /usr/include/${folder})
    message(FATAL_ERROR "/usr/include/${folder} is missing: scripts/setup.sh installs it")
  endif()
  if(NOT EXISTS ${host_headers}/${folder})
    file(CREATE_LINK /usr/include/${folder} ${host_headers}/${folder} SYMBOLIC)
  endif()
endforeach()
foreach(library Boost::headers CLI11::CLI11 nlohmann_json::nlohmann_json)
  add_library(${library} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${library} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${host_headers})
endforeach()
set(Boost_FOUND TRUE)
set(CLI11_FOUND TRUE)
set(nlohmann_json_FOUND TRUE)

if(AVALANCHE_TESTS)
  # GoogleTest from Debian's sources, built by the cross compiler.
  set(googletest_source /usr/src/googletest)
  if(NOT EXISTS ${googletest_source}/CMakeLists.txt)
    message(FATAL_ERROR "${googletest_source} is missing: scripts/setup.sh installs googletest")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  # It names its targets GTest::gtest and GTest::gtest_main itself.
  add_subdirectory(${googletest_source} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()
