# Windows: the portable core, the Win32 platform files and the update client's HTTPS, signature
# and ZIP code, cross-built with mingw-w64.
#
# Debian offers no mingw builds of libsecret or GTK, so shell_gtk is not built here
# (src/CMakeLists.txt).
set(NIMBREL_PLATFORM win)
set(NIMBREL_PLATFORM_SUFFIX win)

option(NIMBREL_WINDOWS_TESTS "Build the Windows platform tests (run under Wine)" ON)

find_package(Threads REQUIRED)

# libcurl (Schannel TLS), libsodium and libarchive: static libraries that scripts/windows-libs
# (run by scripts/setup-deps windows) cross-builds from Debian's source packages into a cache
# outside the tree, one folder per version pinned in scripts/windows-libs.versions. zlib, which
# libarchive reads ZIP entries with, is Debian's libz-mingw-w64-dev.
if(DEFINED ENV{XDG_CACHE_HOME} AND IS_ABSOLUTE "$ENV{XDG_CACHE_HOME}")
  set(_cache_home "$ENV{XDG_CACHE_HOME}")
else()
  set(_cache_home "$ENV{HOME}/.cache")
endif()
set(NIMBREL_WINDOWS_LIBS "${_cache_home}/nimbrel-deps" CACHE PATH
    "Where scripts/windows-libs builds the Windows libraries")
set(_pins_file "${PROJECT_SOURCE_DIR}/scripts/windows-libs.versions")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_pins_file}")
file(STRINGS "${_pins_file}" _pins REGEX "^[a-z]")
foreach(_pin IN LISTS _pins)
  string(REGEX MATCH "^([^ ]+) +([^ ]+)$" _ "${_pin}")
  set(_folder "${NIMBREL_WINDOWS_LIBS}/mingw-${CMAKE_MATCH_1}-${CMAKE_MATCH_2}")
  if(NOT EXISTS "${_folder}/built")
    message(FATAL_ERROR "${CMAKE_MATCH_1} ${CMAKE_MATCH_2} for Windows is not in ${_folder}: "
                        "run scripts/setup-deps windows")
  endif()
  set(_mingw_${CMAKE_MATCH_1} "${_folder}")
endforeach()

# nimbrel_windows_library(<target> <folder> <file> DEFINES <...> LIBS <...>): one static library
# of the cache, with what linking it statically needs.
function(nimbrel_windows_library target folder file)
  cmake_parse_arguments(L "" "" "DEFINES;LIBS" ${ARGN})
  add_library(${target} STATIC IMPORTED)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION "${folder}/lib/${file}"
    INTERFACE_INCLUDE_DIRECTORIES "${folder}/include"
    INTERFACE_COMPILE_DEFINITIONS "${L_DEFINES}"
    INTERFACE_LINK_LIBRARIES "${L_LIBS}")
endfunction()
find_library(NIMBREL_MINGW_ZLIB NAMES libz.a REQUIRED)
nimbrel_windows_library(nimbrel_windows_curl "${_mingw_curl}" libcurl.a DEFINES CURL_STATICLIB
                        LIBS ws2_32 crypt32 bcrypt advapi32)
nimbrel_windows_library(nimbrel_windows_sodium "${_mingw_libsodium}" libsodium.a
                        DEFINES SODIUM_STATIC LIBS advapi32)
nimbrel_windows_library(nimbrel_windows_archive "${_mingw_libarchive}" libarchive.a
                        DEFINES LIBARCHIVE_STATIC LIBS "${NIMBREL_MINGW_ZLIB}")
set(NIMBREL_UPDATE_IO_LIBRARIES nimbrel_windows_curl nimbrel_windows_sodium
    nimbrel_windows_archive)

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
# They share one Wine prefix (made by a fixture in tests/platform/win).
if(NIMBREL_WINDOWS_TESTS)
  enable_testing()
  # Wine's menu builder is off: it would turn every Start-menu link an install makes into a
  # desktop entry in the host user's own ~/.local/share/applications (pointing into this
  # prefix), and it keeps each install's job busy for seconds.
  set(NIMBREL_WINE_ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix" "WINEDEBUG=-all"
      "WINEDLLOVERRIDES=winemenubuilder.exe=d")
  add_subdirectory(tests/platform/win)
  add_subdirectory(tests/update/win)
endif()
