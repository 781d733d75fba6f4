# Windows: the portable core and the Win32 platform files, cross-built with mingw-w64.
#
# Debian offers no mingw builds of libcurl, libsodium, libarchive, libsecret or GTK, so the
# layers that need one of them (update_io, shell_gtk) and the program assembled from them are
# not built here (src/CMakeLists.txt); the portable layers and the Win32 platform are, with the
# Windows tests.
set(NIMBREL_PLATFORM win)
set(NIMBREL_PLATFORM_SUFFIX win)

option(NIMBREL_WINDOWS_TESTS "Build the Windows platform tests (run under Wine)" ON)

find_package(Threads REQUIRED)

# nlohmann-json is header-only: the host's copy is reached through a folder that holds nothing
# but a link to it, so no other host header can leak into the Windows build.
find_path(NIMBREL_NLOHMANN_DIR nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH
          NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(_host_headers "${CMAKE_BINARY_DIR}/host-headers")
file(MAKE_DIRECTORY "${_host_headers}")
file(CREATE_LINK "${NIMBREL_NLOHMANN_DIR}/nlohmann" "${_host_headers}/nlohmann" SYMBOLIC)
add_library(nimbrel_nlohmann_json INTERFACE)
target_include_directories(nimbrel_nlohmann_json SYSTEM INTERFACE "${_host_headers}")
add_library(nlohmann_json::nlohmann_json ALIAS nimbrel_nlohmann_json)

# The Windows tests name nimbrel_core before src/ defines it: link names resolve at generation.
if(NIMBREL_WINDOWS_TESTS)
  enable_testing()
  add_subdirectory(tests/platform/win)
endif()
