add_compile_options(-Wall -Wextra -Wpedantic)
# GCC 12 at -O2 and above warns of an overlapping memcpy inside libstdc++'s own
# `"text" + std::string` (GCC bug 105329): a false positive in the library's code, not ours,
# which would hide real warnings in the release builds' output.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options(-Wno-restrict)
endif()
if(NIMBREL_WERROR)
  add_compile_options(-Werror)
endif()
