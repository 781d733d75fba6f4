# The runner's files. The launcher looks for the Node.js runtime beside the executable and for
# may-chay/src/index.js in the resource folder (the executable's folder too), so a development
# build puts a link to Node.js and a link to the runner (NIMBREL_RUNNER_DIR, by default the
# reference runner) beside `nimbrel`: `make run` then starts a real runner. The Node.js is the one the setup program ships (the pinned build that
# scripts/setup-deps fetched), so that what runs here is what users get; before `make deps` has
# fetched it, this machine's own. NIMBREL_NODE names it for the tests too.

# "node" here, "node.exe" on Windows: the platform's executable suffix decides.
set(NIMBREL_NODE_PROGRAM "node${CMAKE_EXECUTABLE_SUFFIX}")
configure_file(${PROJECT_SOURCE_DIR}/src/runner/runner_files.h.in
               ${PROJECT_BINARY_DIR}/generated/runner/runner/runner_files.h @ONLY)

if(NOT WIN32 AND TARGET nimbrel)
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/bundled-node path
                  OUTPUT_VARIABLE bundled_node OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE bundled_node_missing ERROR_QUIET)
  if(bundled_node_missing)
    find_program(NIMBREL_SYSTEM_NODE NAMES node nodejs DOC "Node.js when the pinned one is missing")
    set(bundled_node ${NIMBREL_SYSTEM_NODE})
    message(STATUS "The pinned Node.js is not fetched (make deps): the runner uses "
                   "'${NIMBREL_SYSTEM_NODE}'")
  endif()
  set(NIMBREL_NODE "${bundled_node}" CACHE INTERNAL "Node.js linked beside the built program")
  set(runner_dir $<TARGET_FILE_DIR:nimbrel>)
  set(link_commands
      COMMAND ${CMAKE_COMMAND} -E create_symlink ${NIMBREL_RUNNER_DIR}
              ${runner_dir}/may-chay)
  if(NIMBREL_NODE)
    list(APPEND link_commands
         COMMAND ${CMAKE_COMMAND} -E create_symlink ${NIMBREL_NODE}
                 ${runner_dir}/${NIMBREL_NODE_PROGRAM})
  else()
    message(WARNING "Node.js not found: the built program will report its runtime as missing")
  endif()
  # Run at every build: links are cheap and a deleted one comes back.
  add_custom_target(nimbrel_runner_files ALL ${link_commands} VERBATIM)
  add_dependencies(nimbrel nimbrel_runner_files)
endif()
