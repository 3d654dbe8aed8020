# The editor's web view helper, quellor-webview: GTK 3 + WebKit2GTK in a
# program of its own, so the plug-in never links or forks them. Each plug-in
# format finds it next to its own binary, so it is copied into the bundles and
# beside the Standalone after they are built.
#
# WebKit2GTK 4.1 (on libsoup 3) is the one current distributions ship; 4.0 (on
# libsoup 2) is the same API for older ones. The helper uses 4.1 when present.
pkg_check_modules(QUELLOR_WEBKIT_4_1 IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
pkg_check_modules(QUELLOR_WEBKIT_4_0 IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.0)
if(QUELLOR_WEBKIT_4_1_FOUND)
  set(QUELLOR_WEBKIT_API 4.1)
elseif(QUELLOR_WEBKIT_4_0_FOUND)
  set(QUELLOR_WEBKIT_API 4.0)
else()
  message(FATAL_ERROR "The editor's view helper needs WebKit2GTK (webkit2gtk-4.1 or webkit2gtk-4.0) and GTK 3")
endif()
message(STATUS "Editor view helper: WebKit2GTK ${QUELLOR_WEBKIT_API}")

# A C program on GTK 3 and the given WebKit2GTK API, which shows the page
# the way the editor does (editor/webview/PageView.h).
function(quellor_add_webkit_program target api source)
  string(REPLACE "." "_" suffix "${api}")
  add_executable(${target} ${source})
  set_target_properties(${target} PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON)
  target_compile_definitions(${target} PRIVATE _GNU_SOURCE)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wconversion)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE PkgConfig::QUELLOR_WEBKIT_${suffix})
endfunction()

function(quellor_add_webview_helper target api)
  quellor_add_webkit_program(${target} ${api} ${PROJECT_SOURCE_DIR}/editor/webview/WebViewHelper.c)
  target_link_libraries(${target} PRIVATE quellor_view_channel)
endfunction()

quellor_add_webview_helper(quellor-webview ${QUELLOR_WEBKIT_API})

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
