# The editor's web view helper, quellor-webview: GTK 3 + WebKit2GTK in a
# program of its own, so the plug-in never links or forks them. Each plug-in
# format finds it next to its own binary, so it is copied into the bundles and
# beside the Standalone after they are built.
pkg_check_modules(QUELLOR_WEBVIEW REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.0)

add_executable(quellor-webview editor/webview/WebViewHelper.c)
set_target_properties(quellor-webview PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON)
target_compile_definitions(quellor-webview PRIVATE _GNU_SOURCE)
target_compile_options(quellor-webview PRIVATE -Wall -Wextra -Wshadow -Wconversion)
target_link_libraries(quellor-webview PRIVATE PkgConfig::QUELLOR_WEBVIEW)

# A post-build step only runs when its target is linked again, so each
# format is also relinked when the helper changes.
foreach(format VST3 LV2 Standalone)
  add_dependencies(Quellor_${format} quellor-webview)
  set_property(TARGET Quellor_${format} APPEND PROPERTY LINK_DEPENDS $<TARGET_FILE:quellor-webview>)
  add_custom_command(TARGET Quellor_${format} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different
            $<TARGET_FILE:quellor-webview> $<TARGET_FILE_DIR:Quellor_${format}>/
    VERBATIM)
endforeach()
