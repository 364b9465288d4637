# The in-process server's interface and reset links: the fixture table in the backend tests,
# a probe that starts the backend as the host does, and a Chromium run of the reset through it.
target_link_libraries(mirelo_host_backend_tests PRIVATE mirelo_host_fixture_assets)
target_compile_definitions(mirelo_host_backend_tests PRIVATE
  MIRELO_HOST_FIXTURE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/fixtures/dist")

add_executable(mirelo_host_recovery_probe recovery_probe.cpp)
target_link_libraries(mirelo_host_recovery_probe PRIVATE mirelo_host_lib mirelo_host_assets)

# The real program, as the other bad settings are tested.
add_test(NAME host.recovery_bad_port_setting
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/recovery_settings_test.sh $<TARGET_FILE:mirelo-studio>)
set_tests_properties(host.recovery_bad_port_setting PROPERTIES TIMEOUT 60)

find_program(MIRELO_NODE node)
if(MIRELO_NODE)
  add_test(NAME host.recovery_browser
           COMMAND ${MIRELO_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/recovery_browser.test.mjs
                   --probe $<TARGET_FILE:mirelo_host_recovery_probe>)
  set_tests_properties(host.recovery_browser PROPERTIES
    SKIP_RETURN_CODE 77 TIMEOUT 480 LABELS browser)
endif()
