add_compile_options(-Wall -Wextra -Wpedantic)
if(NIMBREL_WERROR)
  add_compile_options(-Werror)
endif()
