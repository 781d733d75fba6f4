# Windows: the portable core and the Win32 platform files, cross-built with mingw-w64.
#
# Debian offers no mingw builds of libcurl, libsodium, libarchive, libsecret or GTK, so every
# core source that needs one of them (the update network, signature and ZIP code, the GTK shell)
# is left out of this build. The WebView2 window backend waits for its SDK; until then the
# program itself is not assembled here, only the core library and the Windows tests.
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

# Headers whose libraries have no Windows build here; a source that reaches one of them, through
# the project's own headers too, is left out.
set(NIMBREL_WINDOWS_UNAVAILABLE_HEADERS
    curl/ sodium archive.h archive_entry.h gtk/ gdk/ glib gio/ webkit/ jsc/ libsecret/)

# Sets <out> to the first unavailable header that <file> reaches, or "" when there is none.
function(nimbrel_unavailable_header file out)
  set(pending "${file}")
  set(seen "")
  while(pending)
    list(POP_FRONT pending current)
    if(current IN_LIST seen OR NOT EXISTS "${current}")
      continue()
    endif()
    list(APPEND seen "${current}")
    get_filename_component(dir "${current}" DIRECTORY)
    file(STRINGS "${current}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(line IN LISTS lines)
      if(line MATCHES "<([^>]+)>")
        foreach(prefix IN LISTS NIMBREL_WINDOWS_UNAVAILABLE_HEADERS)
          string(FIND "${CMAKE_MATCH_1}" "${prefix}" at)
          if(at EQUAL 0)
            set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
            return()
          endif()
        endforeach()
      elseif(line MATCHES "\"([^\"]+)\"")
        list(APPEND pending "${PROJECT_SOURCE_DIR}/src/${CMAKE_MATCH_1}" "${dir}/${CMAKE_MATCH_1}")
      endif()
    endforeach()
  endwhile()
  set(${out} "" PARENT_SCOPE)
endfunction()

# Runs once every directory has added its sources (deferred to the end of the top folder).
function(nimbrel_windows_finish)
  get_target_property(sources nimbrel_core SOURCES)
  set(kept "")
  set(left_out "")
  foreach(source IN LISTS sources)
    nimbrel_unavailable_header("${source}" header)
    if(header)
      file(RELATIVE_PATH shown "${PROJECT_SOURCE_DIR}" "${source}")
      list(APPEND left_out "${shown} (${header})")
    else()
      list(APPEND kept "${source}")
    endif()
  endforeach()
  set_property(TARGET nimbrel_core PROPERTY SOURCES ${kept})
  if(left_out)
    list(JOIN left_out ", " shown)
    message(STATUS "Windows build leaves out: ${shown}")
  endif()
  target_link_libraries(nimbrel_core PUBLIC nlohmann_json::nlohmann_json Threads::Threads)
  # FIXME: the program is assembled once the WebView2 window backend exists.
  if(TARGET nimbrel)
    set_property(TARGET nimbrel PROPERTY EXCLUDE_FROM_ALL TRUE)
  endif()
endfunction()
cmake_language(DEFER CALL nimbrel_windows_finish)

# The Windows tests name nimbrel_core before src/ defines it: link names resolve at generation.
if(NIMBREL_WINDOWS_TESTS)
  enable_testing()
  add_subdirectory(tests/platform/win)
endif()
