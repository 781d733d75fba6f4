# Cross build for 64-bit Windows with Debian's mingw-w64 (the POSIX thread model, whose
# libstdc++ has std::thread and std::mutex).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_triple}-windres)

# Look for libraries and headers in the mingw tree only: a host header or library must never
# leak into a Windows build.
set(CMAKE_FIND_ROOT_PATH /usr/${_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Link the compiler's own runtime (libgcc, libstdc++, winpthread) statically: the programs then
# need nothing but system DLLs and run under Wine or on Windows as they are.
#
# GCC 12 in C++23 mode emits std::type_info::operator== inline, while the static libstdc++ also
# defines it (GCC bug 110572, fixed in GCC 13): both definitions are the same comparison, so the
# linker may keep the first.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--allow-multiple-definition")

# Windows programs built here run under Wine (tests and CTest's emulator).
find_program(NIMBREL_WINE wine)
if(NIMBREL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${NIMBREL_WINE})
endif()
