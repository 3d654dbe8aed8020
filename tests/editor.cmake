# Tests of the editor subsystem.
add_executable(quellor_editor_tests
  TestMain.cpp
  EditorBridgeTest.cpp
  EditorRefreshTest.cpp
  EditorManualTest.cpp
  EditorChannelTest.cpp
  EditorAssistTest.cpp
  EditorConcurrencyTest.cpp
  PageColumnsTest.cpp
  TestSignals.cpp)
target_link_libraries(quellor_editor_tests PRIVATE
  quellor_core GTest::gtest juce::juce_recommended_warning_flags)
quellor_discover_tests(quellor_editor_tests SECONDS 300 HEADLESS)

# End to end: the page in headless Chromium against a real processor and its
# editor's bridge. The host program runs them; a node script drives the browser.
# Each browser test runs alone, as the window tests do.
add_executable(quellor_editor_e2e_host EditorE2EHost.cpp)
target_link_libraries(quellor_editor_e2e_host PRIVATE quellor_core quellor_render juce::juce_recommended_warning_flags)
add_test(NAME editor.e2e.pageBridgeInChromium
  COMMAND node --test ${CMAKE_SOURCE_DIR}/tests/e2e/bridge.test.mjs)
set_tests_properties(editor.e2e.pageBridgeInChromium PROPERTIES RUN_SERIAL TRUE
  ENVIRONMENT "QUELLOR_E2E_HOST=$<TARGET_FILE:quellor_editor_e2e_host>")
quellor_test_timeout(editor.e2e.pageBridgeInChromium 180)

# End to end ASSIST: a real click on the page's ASSIST button while the host
# plays the demo mix at a fast reported tempo, so the shortest listening time applies.
add_test(NAME editor.e2e.assistInChromium
  COMMAND node --test ${CMAKE_SOURCE_DIR}/tests/e2e/assist.test.mjs)
set_tests_properties(editor.e2e.assistInChromium PROPERTIES RUN_SERIAL TRUE
  ENVIRONMENT "QUELLOR_E2E_HOST=$<TARGET_FILE:quellor_editor_e2e_host>")
quellor_test_timeout(editor.e2e.assistInChromium 180)

# quellor-render's report opened from disk in Chromium.
add_test(NAME render.e2e.reportInChromium
  COMMAND node --test ${CMAKE_SOURCE_DIR}/tests/e2e/report.test.mjs)
set_tests_properties(render.e2e.reportInChromium PROPERTIES RUN_SERIAL TRUE
  ENVIRONMENT "QUELLOR_RENDER=$<TARGET_FILE:quellor-render>")
quellor_test_timeout(render.e2e.reportInChromium 300)
