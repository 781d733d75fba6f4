# Without NIMBREL_UPDATE_PUBKEY the build signs its own releases: a minisign key pair without a
# password, made once and then trusted by every program built here.
#
# A development build keeps it in the build folder (build/<preset>/devkey). A release build
# makes setup programs whose installed programs accept only updates signed with that key, for
# as long as they run: its key must outlive the build folder, which `make clean` removes. It is
# kept per application identifier in the user's data folder instead, and configure says so.
if(NIMBREL_UPDATE_PUBKEY STREQUAL "")
  if(CMAKE_BUILD_TYPE STREQUAL "Release")
    if(IS_ABSOLUTE "$ENV{XDG_DATA_HOME}")
      set(_data_home "$ENV{XDG_DATA_HOME}")
    else()
      set(_data_home "$ENV{HOME}/.local/share")
    endif()
    set(NIMBREL_DEVKEY_DIR "${_data_home}/nimbrel-devkeys/${NIMBREL_APP_IDENTIFIER}")
  else()
    set(NIMBREL_DEVKEY_DIR "${CMAKE_BINARY_DIR}/devkey")
  endif()
  set(_pub "${NIMBREL_DEVKEY_DIR}/nimbrel.pub")
  set(_sec "${NIMBREL_DEVKEY_DIR}/nimbrel.key")
  if(NOT EXISTS "${_pub}" OR NOT EXISTS "${_sec}")
    if(EXISTS "${_pub}" OR EXISTS "${_sec}")
      message(FATAL_ERROR
        "${NIMBREL_DEVKEY_DIR} holds half a development key pair: put the other half back, or "
        "give NIMBREL_UPDATE_PUBKEY. Programs that trust this key accept updates only from it.")
    endif()
    find_program(MINISIGN minisign REQUIRED)
    # Made beside the folder and renamed into place: a configure running at the same time in
    # another build folder of the same identifier finds either no pair or a whole one.
    get_filename_component(_parent "${NIMBREL_DEVKEY_DIR}" DIRECTORY)
    file(MAKE_DIRECTORY "${_parent}")
    string(RANDOM LENGTH 8 _suffix)
    set(_making "${NIMBREL_DEVKEY_DIR}.making-${_suffix}")
    file(MAKE_DIRECTORY "${_making}")
    file(CHMOD "${_making}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
    execute_process(COMMAND "${MINISIGN}" -G -W -p "${_making}/nimbrel.pub" -s "${_making}/nimbrel.key"
                    RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_QUIET)
    if(NOT _rc EQUAL 0)
      file(REMOVE_RECURSE "${_making}")
      message(FATAL_ERROR "minisign could not make the development key pair")
    endif()
    # A folder is renamed only over none or an empty one: a whole pair made meanwhile stays.
    file(RENAME "${_making}" "${NIMBREL_DEVKEY_DIR}" RESULT _renamed)
    file(REMOVE_RECURSE "${_making}")
  endif()
  # The setting is the base64 of the whole public-key file.
  execute_process(COMMAND base64 -w0 "${_pub}" OUTPUT_VARIABLE _pub_b64 OUTPUT_STRIP_TRAILING_WHITESPACE)
  nimbrel_read_key_file("${_pub_b64}" _kind _comment NIMBREL_UPDATE_KEY_ID)
  if(NOT _kind STREQUAL "public")
    message(FATAL_ERROR "${_pub} is no minisign public-key file: remove ${NIMBREL_DEVKEY_DIR}")
  endif()
  set(NIMBREL_EFFECTIVE_PUBKEY "${_pub_b64}")
  set(NIMBREL_DEVKEY_SECRET "${_sec}" CACHE INTERNAL "")
  set(NIMBREL_DEVKEY_PUBLIC "${_pub}" CACHE INTERNAL "")
  if(CMAKE_BUILD_TYPE STREQUAL "Release")
    message(WARNING
      "NIMBREL_UPDATE_PUBKEY is not set: this release build trusts the development key "
      "${NIMBREL_UPDATE_KEY_ID} in ${NIMBREL_DEVKEY_DIR}/. Keep that folder (and a copy of it): "
      "a program installed from a setup program of this build accepts only updates signed "
      "with ${_sec}, which has no password. For releases of your own, give "
      "NIMBREL_UPDATE_PUBKEY. ${_how_to_make_a_key}")
  endif()
else()
  unset(NIMBREL_DEVKEY_SECRET CACHE)
  unset(NIMBREL_DEVKEY_PUBLIC CACHE)
  set(NIMBREL_EFFECTIVE_PUBKEY "${NIMBREL_UPDATE_PUBKEY}")
endif()
# What the setup programs and `make package` name the trusted key by.
set(NIMBREL_UPDATE_KEY_ID "${NIMBREL_UPDATE_KEY_ID}" CACHE INTERNAL "")
