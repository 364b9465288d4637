# The real program's window with the real interface and its in-process server under Xvfb,
# driven with real pointer and key input: a stored window preset, a sign-up into the shell, the
# chapter editor typed into with real keys, and (with the window manager openbox) the maximized start.
find_package(CURL)
if(CURL_FOUND)
  add_executable(mirelo_window_ui_probe ${CMAKE_CURRENT_LIST_DIR}/window_ui_probe.cpp)
  target_link_libraries(mirelo_window_ui_probe PRIVATE mirelo_host_lib mirelo_host_assets CURL::libcurl)
  target_compile_options(mirelo_window_ui_probe PRIVATE -Wall -Wextra)
  foreach(scenario preset preset_wm fullscreen_wm maximized_wm signup notifications chapter_editor)
    add_test(NAME host.window_ui.${scenario}
             COMMAND ${CMAKE_SOURCE_DIR}/scripts/with-xvfb.sh -s "-screen 0 1920x1080x24"
                     $<TARGET_FILE:mirelo_window_ui_probe> ${scenario})
    # Each scenario has a display of its own and its steps wait for the state they read, so
    # scenarios run side by side; the timeout is a safety net for a hang.
    set_tests_properties(host.window_ui.${scenario} PROPERTIES
      TIMEOUT 900 SKIP_RETURN_CODE 77 LABELS xvfb)
  endforeach()
endif()
