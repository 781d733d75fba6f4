# The deployment values are checked when the build is configured: a wrong one would otherwise
# make a program that fails at start, or a setup program that refuses to install, or clients
# that refuse every release.
#
# A refused value does not stay in CMake's cache: the setting goes back to the value this build
# folder last accepted (or to its default), so that the next configure starts from what it is
# given, and a secret key given by mistake is never written to CMakeCache.txt.

string(CONCAT _how_to_make_a_key
    "Make a key pair with `minisign -G -p release.pub -s release.key` and configure with "
    "-DNIMBREL_UPDATE_PUBKEY=\"$(base64 -w0 release.pub)\" (the base64 of the whole file, "
    "comment line included).")

# Refuses the value of `variable`: puts the setting back first, then stops with the message.
function(nimbrel_refuse_setting variable)
  list(JOIN ARGN "" text)
  if(DEFINED NIMBREL_ACCEPTED_${variable})
    set(accepted "${NIMBREL_ACCEPTED_${variable}}")
    set_property(CACHE ${variable} PROPERTY VALUE "${accepted}")
    string(LENGTH "${accepted}" length)
    if(accepted STREQUAL "")
      string(APPEND text " (the setting is back to empty, as this build folder last accepted it)")
    elseif(length LESS 100)
      string(APPEND text " (the setting is back at '${accepted}', the value this build folder "
                         "last accepted)")
    else()
      string(APPEND text " (the setting is back at the value this build folder last accepted)")
    endif()
  else()
    unset(${variable} CACHE)
  endif()
  message(FATAL_ERROR "${text}")
endfunction()

# What the next refusal goes back to. Called once every value has passed.
function(nimbrel_accept_settings)
  foreach(variable IN LISTS ARGN)
    set(NIMBREL_ACCEPTED_${variable} "${${variable}}" CACHE INTERNAL "")
  endforeach()
endfunction()

# The origin the main window loads and the update server's host: HTTPS, a host, perhaps a port,
# nothing after it.
set(_label "[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?")
if(NOT NIMBREL_SERVICE_ORIGIN MATCHES "^https://(${_label}(\\.${_label})*|\\[[0-9A-Fa-f:.]+\\])(:[0-9]+)?$")
  nimbrel_refuse_setting(NIMBREL_SERVICE_ORIGIN
    "NIMBREL_SERVICE_ORIGIN must be an HTTPS origin, https://host or https://host:port with no "
    "path and no trailing '/', not '${NIMBREL_SERVICE_ORIGIN}'")
endif()
if(NIMBREL_SERVICE_ORIGIN MATCHES ":([0-9]+)$")
  if(CMAKE_MATCH_1 LESS 1 OR CMAKE_MATCH_1 GREATER 65535)
    nimbrel_refuse_setting(NIMBREL_SERVICE_ORIGIN
      "NIMBREL_SERVICE_ORIGIN has no usable port: '${NIMBREL_SERVICE_ORIGIN}'")
  endif()
endif()

# Three dot-separated labels: it names folders, files and the desktop entry, and the setup
# program accepts nothing else.
if(NOT NIMBREL_APP_IDENTIFIER MATCHES "^[A-Za-z0-9-]+\\.[A-Za-z0-9-]+\\.[A-Za-z0-9-]+$")
  nimbrel_refuse_setting(NIMBREL_APP_IDENTIFIER
    "NIMBREL_APP_IDENTIFIER must be a reverse-domain identifier of three dot-separated labels "
    "of letters, digits and '-' (such as com.example.nimbrel), not '${NIMBREL_APP_IDENTIFIER}'")
endif()

if(NOT NIMBREL_VERSION MATCHES "^(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)(-[0-9A-Za-z.-]+)?(\\+[0-9A-Za-z.-]+)?$")
  nimbrel_refuse_setting(NIMBREL_VERSION
    "NIMBREL_VERSION must be a semantic version, not '${NIMBREL_VERSION}'")
endif()

# The folder that ships as the runner: the launcher starts src/index.js in it.
if(NOT IS_ABSOLUTE "${NIMBREL_RUNNER_DIR}" OR NOT EXISTS "${NIMBREL_RUNNER_DIR}/src/index.js")
  nimbrel_refuse_setting(NIMBREL_RUNNER_DIR
    "NIMBREL_RUNNER_DIR must name the runner's folder, the one that holds src/index.js "
    "(the program starts it with Node.js), not '${NIMBREL_RUNNER_DIR}'")
endif()

# Decodes the base64 `value` of a minisign key file into `comment_var` (its first line) and
# `id_var` (the key id of its key line, 16 hexadecimal digits, as minisign shows it; "" when
# the value is no public-key file). `kind_var` says what it holds: "public", "secret", "line"
# (a key line alone) or "" (none of these). The decoded bytes pass through a folder only the
# user may read, removed at once: the value may be a secret key given by mistake.
function(nimbrel_read_key_file value kind_var comment_var id_var)
  set(kind "")
  set(comment "")
  set(key_id "")
  set(scratch "${CMAKE_BINARY_DIR}/key-check")
  file(REMOVE_RECURSE "${scratch}")
  file(MAKE_DIRECTORY "${scratch}")
  file(CHMOD "${scratch}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  if(value MATCHES "^R[WU][A-Za-z0-9+/]+$")
    set(kind line)
  elseif(value MATCHES "^[A-Za-z0-9+/]+=*$")
    file(WRITE "${scratch}/file.b64" "${value}")
    execute_process(COMMAND base64 -d "${scratch}/file.b64" OUTPUT_FILE "${scratch}/file"
                    RESULT_VARIABLE decoded ERROR_QUIET)
    set(key_line "")
    if(decoded EQUAL 0)
      file(STRINGS "${scratch}/file" lines LIMIT_COUNT 2)
      list(LENGTH lines count)
      if(count EQUAL 2)
        list(GET lines 0 comment)
        list(GET lines 1 key_line)
        string(REGEX REPLACE "\r$" "" comment "${comment}")
        string(REGEX REPLACE "\r$" "" key_line "${key_line}")
      endif()
    endif()
    if(comment MATCHES "^untrusted comment:" AND key_line MATCHES "^[A-Za-z0-9+/]+=*$")
      file(WRITE "${scratch}/key.b64" "${key_line}")
      execute_process(COMMAND base64 -d "${scratch}/key.b64"
                      COMMAND od -An -v -tx1
                      OUTPUT_VARIABLE key_bytes RESULT_VARIABLE dumped ERROR_QUIET)
      string(REGEX MATCHALL "[0-9a-f][0-9a-f]" key_bytes "${key_bytes}")
      list(LENGTH key_bytes key_size)
      # A public key: "Ed", the id, 32 bytes of key. A secret key: "Ed", the key-derivation
      # and checksum algorithms, salt, limits, then the id and the (perhaps encrypted) keys.
      if(dumped EQUAL 0 AND key_size EQUAL 42 AND key_line MATCHES "^R[WU]")
        set(kind public)
        # The id is stored least significant byte first and shown most significant first.
        foreach(i RANGE 9 2 -1)
          list(GET key_bytes ${i} byte)
          string(APPEND key_id "${byte}")
        endforeach()
        string(TOUPPER "${key_id}" key_id)
      elseif(dumped EQUAL 0 AND key_size GREATER 42 OR comment MATCHES "secret key")
        set(kind secret)
      endif()
    endif()
  endif()
  file(REMOVE_RECURSE "${scratch}")
  set(${kind_var} "${kind}" PARENT_SCOPE)
  set(${comment_var} "${comment}" PARENT_SCOPE)
  set(${id_var} "${key_id}" PARENT_SCOPE)
endfunction()

# The base64 of a minisign public-key file: a comment line, then the key line, whose 42 bytes
# are the algorithm ("Ed"), the key id and the key. A comment naming a key id must name this
# key's: otherwise the value was pieced together from two files. Sets NIMBREL_UPDATE_KEY_ID.
function(nimbrel_check_pubkey value)
  nimbrel_read_key_file("${value}" kind comment key_id)
  if(kind STREQUAL "line")
    nimbrel_refuse_setting(NIMBREL_UPDATE_PUBKEY
      "NIMBREL_UPDATE_PUBKEY holds a minisign key line alone, not the base64 of the "
      "public-key file. ${_how_to_make_a_key}")
  elseif(kind STREQUAL "secret")
    nimbrel_refuse_setting(NIMBREL_UPDATE_PUBKEY
      "NIMBREL_UPDATE_PUBKEY holds a minisign secret key: give the base64 of the public-key "
      "file (release.pub), never the secret key (release.key), which signs releases and stays "
      "with whoever signs them. The value given was not kept in CMakeCache.txt. "
      "${_how_to_make_a_key}")
  elseif(NOT kind STREQUAL "public")
    nimbrel_refuse_setting(NIMBREL_UPDATE_PUBKEY
      "NIMBREL_UPDATE_PUBKEY is not the base64 of a minisign public-key file. "
      "${_how_to_make_a_key}")
  endif()
  # minisign writes the id without leading zeros ("%" PRIX64): one key in sixteen names fewer
  # than sixteen digits, so both sides are compared without them.
  if(comment MATCHES "public key ([0-9A-Fa-f]+)")
    string(TOUPPER "${CMAKE_MATCH_1}" named)
    string(REGEX REPLACE "^0+" "" named "${named}")
    string(REGEX REPLACE "^0+" "" significant "${key_id}")
    if(NOT named STREQUAL significant)
      nimbrel_refuse_setting(NIMBREL_UPDATE_PUBKEY
        "NIMBREL_UPDATE_PUBKEY's comment names key ${named} but its key line is key "
        "${significant}: the value mixes two public-key files. ${_how_to_make_a_key}")
    endif()
  endif()
  set(NIMBREL_UPDATE_KEY_ID "${key_id}" PARENT_SCOPE)
endfunction()

# `base64` wraps its output in lines of 76 characters unless told -w0: the value is the same
# with the line breaks (and any other white space) taken out, and is kept so, on one line.
string(REGEX REPLACE "[ \t\r\n]" "" _pubkey "${NIMBREL_UPDATE_PUBKEY}")
if(NOT _pubkey STREQUAL NIMBREL_UPDATE_PUBKEY)
  set_property(CACHE NIMBREL_UPDATE_PUBKEY PROPERTY VALUE "${_pubkey}")
  set(NIMBREL_UPDATE_PUBKEY "${_pubkey}")
endif()
set(NIMBREL_UPDATE_KEY_ID "")
if(NOT NIMBREL_UPDATE_PUBKEY STREQUAL "")
  nimbrel_check_pubkey("${NIMBREL_UPDATE_PUBKEY}")
endif()

nimbrel_accept_settings(NIMBREL_SERVICE_ORIGIN NIMBREL_APP_IDENTIFIER NIMBREL_VERSION
                        NIMBREL_RUNNER_DIR NIMBREL_UPDATE_PUBKEY)
