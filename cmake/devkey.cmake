# Development builds sign their own releases: a minisign key pair made once per build folder,
# outside the source tree. A release build passes NIMBREL_UPDATE_PUBKEY instead.
if(NIMBREL_UPDATE_PUBKEY STREQUAL "")
  set(NIMBREL_DEVKEY_DIR "${CMAKE_BINARY_DIR}/devkey")
  set(_pub "${NIMBREL_DEVKEY_DIR}/nimbrel.pub")
  set(_sec "${NIMBREL_DEVKEY_DIR}/nimbrel.key")
  if(NOT EXISTS "${_pub}")
    find_program(MINISIGN minisign REQUIRED)
    file(MAKE_DIRECTORY "${NIMBREL_DEVKEY_DIR}")
    execute_process(COMMAND "${MINISIGN}" -G -W -p "${_pub}" -s "${_sec}"
                    RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_QUIET)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "minisign could not make the development key pair")
    endif()
  endif()
  file(READ "${_pub}" _pub_text)
  # The setting is the base64 of the whole public-key file.
  execute_process(COMMAND base64 -w0 "${_pub}" OUTPUT_VARIABLE _pub_b64 OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(NIMBREL_EFFECTIVE_PUBKEY "${_pub_b64}")
  set(NIMBREL_DEVKEY_SECRET "${_sec}" CACHE INTERNAL "")
  set(NIMBREL_DEVKEY_PUBLIC "${_pub}" CACHE INTERNAL "")
else()
  set(NIMBREL_EFFECTIVE_PUBKEY "${NIMBREL_UPDATE_PUBKEY}")
endif()

if(NOT NIMBREL_VERSION MATCHES "^(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)(-[0-9A-Za-z.-]+)?(\\+[0-9A-Za-z.-]+)?$")
  message(FATAL_ERROR "NIMBREL_VERSION must be a semantic version, not '${NIMBREL_VERSION}'")
endif()
