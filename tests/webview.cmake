# Tests of the editor's web view process: the helper program, WebViewHost in a
# real window, and the Standalone. They need an X display, so each runs under
# its own Xvfb and window manager (webview/with-display.sh); the screenshot
# is taken with ImageMagick's import and windows are found with xdotool.
set(QUELLOR_WITH_DISPLAY ${CMAKE_CURRENT_SOURCE_DIR}/webview/with-display.sh)
# What with-display.sh waits on until the window manager runs (QUELLOR_WM_READY,
# given to every test with the tests' home).
find_package(X11 REQUIRED)
add_executable(quellor-wm-ready webview/wm-ready.c)
target_link_libraries(quellor-wm-ready PRIVATE X11::X11)

# Where both WebKit2GTK APIs are installed, the helper is also built against
# the other one, so that each build is shown to serve the page.
set(QUELLOR_WEBVIEW_HELPER_BUILDS "${QUELLOR_WEBKIT_API}=$<TARGET_FILE:quellor-webview>")
if(QUELLOR_WEBKIT_API STREQUAL "4.1" AND QUELLOR_WEBKIT_4_0_FOUND)
  quellor_add_webview_helper(quellor-webview-webkit-4.0 4.0)
  string(APPEND QUELLOR_WEBVIEW_HELPER_BUILDS "|4.0=$<TARGET_FILE:quellor-webview-webkit-4.0>")
endif()

add_executable(quellor_webview_tests
  TestMain.cpp
  webview/WebViewTest.cpp
  webview/StandaloneTest.cpp
  webview/PluginEditorTest.cpp)
target_link_libraries(quellor_webview_tests PRIVATE
  quellor_core GTest::gtest ${CMAKE_DL_LIBS} juce::juce_recommended_warning_flags)
target_compile_definitions(quellor_webview_tests PRIVATE
  QUELLOR_WEBVIEW_HELPER="$<TARGET_FILE:quellor-webview>"
  QUELLOR_WEBVIEW_HELPER_BUILDS="${QUELLOR_WEBVIEW_HELPER_BUILDS}"
  QUELLOR_STANDALONE_BINARY="$<TARGET_FILE:Quellor_Standalone>"
  QUELLOR_VST3_BINARY="$<TARGET_FILE:Quellor_VST3>"
  QUELLOR_LV2_DIR="$<TARGET_FILE_DIR:Quellor_LV2>/.."
  QUELLOR_LV2_URI="${QUELLOR_LV2_URI}")
add_dependencies(quellor_webview_tests Quellor_Standalone Quellor_VST3 Quellor_LV2)
# Like a plug-in binary, the test finds its helper beside itself.
add_dependencies(quellor_webview_tests quellor-webview)
if(TARGET quellor-webview-webkit-4.0)
  add_dependencies(quellor_webview_tests quellor-webview-webkit-4.0)
endif()
set_property(TARGET quellor_webview_tests APPEND PROPERTY LINK_DEPENDS $<TARGET_FILE:quellor-webview>)
add_custom_command(TARGET quellor_webview_tests POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different
          $<TARGET_FILE:quellor-webview> $<TARGET_FILE_DIR:quellor_webview_tests>/
  VERBATIM)

# Each test (and the listing of them) runs on a display of its own, and alone:
# the helper has a fixed time to show its window before the fallback shows.
set_target_properties(quellor_webview_tests PROPERTIES CROSSCOMPILING_EMULATOR ${QUELLOR_WITH_DISPLAY})
quellor_discover_tests(quellor_webview_tests TEST_PREFIX "webview." SECONDS 120 PROPERTIES RUN_SERIAL TRUE)
