# How users get the program: scripts/install into a scratch home (where each
# piece lands, found by name, the desktop entry valid, a second install over
# the first, a build that lacks a piece refused), and scripts/package's .deb
# (its contents, lintian, and the unpacked renderer, LV2 and VST3 running).
# Both take this build's Release artefacts, so the sanitizer builds leave them out.
if(NOT QUELLOR_SANITIZERS)
  add_test(NAME install.UserInstallIsFoundByNameAndReplacedWhole
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/install/user-install.sh ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR})
  quellor_test_timeout(install.UserInstallIsFoundByNameAndReplacedWhole 120)
  if(TARGET quellor_plugin_run)
    add_test(NAME install.DebianPackageIsCleanAndRunsUnpacked
      COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/install/package.sh ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}
              $<TARGET_FILE:quellor_plugin_run>)
    set_tests_properties(install.DebianPackageIsCleanAndRunsUnpacked PROPERTIES SKIP_RETURN_CODE 77)
    quellor_test_timeout(install.DebianPackageIsCleanAndRunsUnpacked 300)
  endif()
endif()
