# Sources of the editor subsystem, the library quellor_editor.
target_sources(quellor_editor PRIVATE
  editor/WebViewHost.cpp
  editor/WebViewProcess.cpp
  editor/BridgeToken.cpp
  editor/PageBridgeServer.cpp
  editor/GuardedHttpServer.cpp
  editor/RawRequestHeader.cpp
  editor/PageEvents.cpp
  editor/BridgedWebView.cpp
  editor/PageProtocol.cpp
  editor/ParameterBridge.cpp
  editor/ManualInstaller.cpp
  editor/WebUiEditor.cpp)

# The page bridge's loopback HTTP server; Debian's build of the library needs
# its pkg-config flags exactly as they are (they switch on TLS and compression).
pkg_check_modules(CPPHTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
target_link_libraries(quellor_editor PRIVATE PkgConfig::CPPHTTPLIB)

# The editor serves the page and the manual from the compiled-in resources.
target_link_libraries(quellor_editor PUBLIC quellor_resources)
