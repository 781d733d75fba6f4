# The deployment values are checked when the build is configured: a wrong one would otherwise
# make a program that fails at start, or a setup program that refuses to install, or clients
# that refuse every release.

string(CONCAT _how_to_make_a_key
    "Make a key pair with `minisign -G -p release.pub -s release.key` and configure with "
    "-DNIMBREL_UPDATE_PUBKEY=\"$(base64 -w0 release.pub)\" (the base64 of the whole file, "
    "comment line included).")

# The origin the main window loads and the update server's host: HTTPS, a host, perhaps a port,
# nothing after it.
set(_label "[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?")
if(NOT NIMBREL_SERVICE_ORIGIN MATCHES "^https://(${_label}(\\.${_label})*|\\[[0-9A-Fa-f:.]+\\])(:[0-9]+)?$")
  message(FATAL_ERROR
    "NIMBREL_SERVICE_ORIGIN must be an HTTPS origin, https://host or https://host:port with no "
    "path and no trailing '/', not '${NIMBREL_SERVICE_ORIGIN}'")
endif()
if(NIMBREL_SERVICE_ORIGIN MATCHES ":([0-9]+)$")
  if(CMAKE_MATCH_1 LESS 1 OR CMAKE_MATCH_1 GREATER 65535)
    message(FATAL_ERROR "NIMBREL_SERVICE_ORIGIN has no usable port: '${NIMBREL_SERVICE_ORIGIN}'")
  endif()
endif()

# Three dot-separated labels: it names folders, files and the desktop entry, and the setup
# program accepts nothing else.
if(NOT NIMBREL_APP_IDENTIFIER MATCHES "^[A-Za-z0-9-]+\\.[A-Za-z0-9-]+\\.[A-Za-z0-9-]+$")
  message(FATAL_ERROR
    "NIMBREL_APP_IDENTIFIER must be a reverse-domain identifier of three dot-separated labels "
    "of letters, digits and '-' (such as com.example.nimbrel), not '${NIMBREL_APP_IDENTIFIER}'")
endif()

# The base64 of a minisign public-key file: a comment line, then the key line, whose 42 bytes
# are the algorithm ("Ed"), the key id and the key. A comment naming a key id must name this
# key's: otherwise the value was pieced together from two files.
function(nimbrel_check_pubkey value)
  set(scratch "${CMAKE_BINARY_DIR}/pubkey-check")
  file(MAKE_DIRECTORY "${scratch}")
  if(value MATCHES "^R[WU][A-Za-z0-9+/]+$")
    message(FATAL_ERROR
      "NIMBREL_UPDATE_PUBKEY holds a minisign key line alone, not the base64 of the "
      "public-key file. ${_how_to_make_a_key}")
  endif()
  file(WRITE "${scratch}/file.b64" "${value}")
  execute_process(COMMAND base64 -d "${scratch}/file.b64" OUTPUT_FILE "${scratch}/file"
                  RESULT_VARIABLE decoded ERROR_QUIET)
  set(key_line "")
  if(decoded EQUAL 0 AND value MATCHES "^[A-Za-z0-9+/]+=*$")
    file(STRINGS "${scratch}/file" lines LIMIT_COUNT 2)
    list(LENGTH lines count)
    if(count EQUAL 2)
      list(GET lines 0 comment)
      list(GET lines 1 key_line)
      string(REGEX REPLACE "\r$" "" key_line "${key_line}")
    endif()
  endif()
  set(key_id "")
  if(key_line MATCHES "^R[WU][A-Za-z0-9+/]+$" AND comment MATCHES "^untrusted comment:")
    file(WRITE "${scratch}/key.b64" "${key_line}")
    execute_process(COMMAND base64 -d "${scratch}/key.b64"
                    COMMAND od -An -v -tx1
                    OUTPUT_VARIABLE key_bytes RESULT_VARIABLE dumped ERROR_QUIET)
    string(REGEX MATCHALL "[0-9a-f][0-9a-f]" key_bytes "${key_bytes}")
    list(LENGTH key_bytes key_size)
    if(dumped EQUAL 0 AND key_size EQUAL 42)
      # The id is stored least significant byte first and shown most significant first.
      foreach(i RANGE 9 2 -1)
        list(GET key_bytes ${i} byte)
        string(APPEND key_id "${byte}")
      endforeach()
      string(TOUPPER "${key_id}" key_id)
    endif()
  endif()
  file(REMOVE_RECURSE "${scratch}")
  if(key_id STREQUAL "")
    message(FATAL_ERROR
      "NIMBREL_UPDATE_PUBKEY is not the base64 of a minisign public-key file. "
      "${_how_to_make_a_key}")
  endif()
  # minisign writes the id without leading zeros ("%" PRIX64): one key in sixteen names fewer
  # than sixteen digits, so both sides are compared without them.
  if(comment MATCHES "public key ([0-9A-Fa-f]+)")
    string(TOUPPER "${CMAKE_MATCH_1}" named)
    string(REGEX REPLACE "^0+" "" named "${named}")
    string(REGEX REPLACE "^0+" "" key_id "${key_id}")
    if(NOT named STREQUAL key_id)
      message(FATAL_ERROR
        "NIMBREL_UPDATE_PUBKEY's comment names key ${named} but its key line is key ${key_id}: "
        "the value mixes two public-key files. ${_how_to_make_a_key}")
    endif()
  endif()
endfunction()

if(NOT NIMBREL_UPDATE_PUBKEY STREQUAL "")
  nimbrel_check_pubkey("${NIMBREL_UPDATE_PUBKEY}")
endif()
