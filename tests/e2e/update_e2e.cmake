# The self-update end to end: release builds of two versions, their setup programs, a signed
# release and a tampered copy (update_e2e_releases, a fixture kept in build/<preset>/e2e-releases
# so that later runs only rebuild what changed), then the tests that install and update them.
# Linux only: they need namespaces, Xvfb and the makeself setup program.
if(WIN32)
  return()
endif()

set(UPDATE_E2E_WORK ${PROJECT_BINARY_DIR}/e2e-releases)
add_test(NAME update_e2e_releases
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/update_e2e_releases.sh ${PROJECT_SOURCE_DIR}
                 ${UPDATE_E2E_WORK})
# Two release builds from scratch take minutes on two cores; a rebuild takes seconds.
set_tests_properties(update_e2e_releases PROPERTIES
  FIXTURES_SETUP update_e2e TIMEOUT 2400 LABELS "e2e")

add_executable(update_e2e_test update_e2e_test.cpp)
target_link_libraries(update_e2e_test PRIVATE nimbrel_web_test nimbrel_x11_probe nimbrel_update_io GTest::gtest
                      GTest::gtest_main)
target_compile_definitions(update_e2e_test PRIVATE
  NIMBREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}" UPDATE_E2E_WORK="${UPDATE_E2E_WORK}"
  NIMBREL_PYTHON3="${NIMBREL_PYTHON3}")
# One program of the engine per test at a time: they share the display and port 443 of their
# own network namespaces, but not the two cores.
gtest_discover_tests(update_e2e_test DISCOVERY_TIMEOUT 60 PROPERTIES
  FIXTURES_REQUIRED update_e2e TIMEOUT 600 LABELS "e2e" RESOURCE_LOCK nimbrel_update_e2e)
