# Sources of the editor subsystem, the library quellor_editor.
target_sources(quellor_editor PRIVATE
  editor/WebViewHost.cpp
  editor/WebViewProcess.cpp
  editor/PageEvents.cpp
  editor/BridgedWebView.cpp
  editor/PageProtocol.cpp
  editor/ParameterBridge.cpp
  editor/ManualInstaller.cpp
  editor/WebUiEditor.cpp)

# The channel to the web view helper, in plain C: the helper is built from
# the same files, so both ends read it with one reader.
add_library(quellor_view_channel STATIC editor/webview/ViewFrames.c editor/webview/PageAddress.c)
set_target_properties(quellor_view_channel PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON)
target_compile_definitions(quellor_view_channel PRIVATE _GNU_SOURCE)
target_compile_options(quellor_view_channel PRIVATE -Wall -Wextra -Wshadow -Wconversion)
target_include_directories(quellor_view_channel PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(quellor_editor PRIVATE quellor_view_channel)

# The editor serves the page and the manual from the compiled-in resources.
target_link_libraries(quellor_editor PUBLIC quellor_resources)
