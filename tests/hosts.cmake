# The host bench: the built plug-ins in real hosts from the distribution (jalv
# on a JACK server with the dummy back end, and the Standalone as a JACK
# client of the same), and the LV2 bundle checked by the LV2 validator. Hosts that are not installed make their tests report skipped,
# or fail where QUELLOR_REQUIRE_ALL is set (quellor_missing_prerequisite).
pkg_check_modules(QUELLOR_JACK IMPORTED_TARGET jack)

if(QUELLOR_JACK_FOUND)
  add_executable(quellor_host_tests TestMain.cpp TestSignals.cpp hosts/JalvTest.cpp hosts/StandaloneJackTest.cpp)
  target_link_libraries(quellor_host_tests PRIVATE
    quellor_core PkgConfig::QUELLOR_JACK GTest::gtest juce::juce_recommended_warning_flags)
  target_compile_definitions(quellor_host_tests PRIVATE
    QUELLOR_LV2_BUNDLE="$<TARGET_FILE_DIR:Quellor_LV2>"
    QUELLOR_LV2_URI="${QUELLOR_LV2_URI}"
    QUELLOR_RENDER_BINARY="$<TARGET_FILE:quellor-render>"
    QUELLOR_STANDALONE_BINARY="$<TARGET_FILE:Quellor_Standalone>"
    QUELLOR_HOST_BENCH_DIR="${QUELLOR_TEST_HOME}/hosts")
  add_dependencies(quellor_host_tests Quellor_LV2 Quellor_Standalone quellor-render)
  set_target_properties(quellor_host_tests PROPERTIES CROSSCOMPILING_EMULATOR ${QUELLOR_WITH_DISPLAY})
  quellor_discover_tests(quellor_host_tests TEST_PREFIX "hosts." SECONDS 180 PROPERTIES RUN_SERIAL TRUE)
else()
  set(quellor_jack_missing "the JACK development files (jack.pc, package libjack-jackd2-dev)")
  quellor_missing_prerequisite("${quellor_jack_missing}" "the jalv bench is not built")
  add_test(NAME hosts.Jalv.NotBuilt COMMAND ${CMAKE_COMMAND} -E echo "${quellor_jack_missing} not found: the jalv bench is not built, skipped")
  set_tests_properties(hosts.Jalv.NotBuilt PROPERTIES SKIP_REGULAR_EXPRESSION "skipped")
endif()

# The bundle as built, tidied, passes the LV2 validator (lv2-dev).
find_program(QUELLOR_LV2_VALIDATE lv2_validate)
if(QUELLOR_LV2_VALIDATE)
  add_test(NAME lv2.bundlePassesTheValidator
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/hosts/validate-bundle.sh ${QUELLOR_LV2_VALIDATE} $<TARGET_FILE_DIR:Quellor_LV2>
            ${CMAKE_SOURCE_DIR}/cmake/QuellorLv2Turtle.cmake ${QUELLOR_HOMEPAGE} ${QUELLOR_SUPPORT_EMAIL})
else()
  quellor_missing_prerequisite("lv2_validate (package lv2-dev)" "the bundle is not validated")
  add_test(NAME lv2.bundlePassesTheValidator COMMAND ${CMAKE_COMMAND} -E echo "lv2_validate (lv2-dev) is not installed: skipped")
  set_tests_properties(lv2.bundlePassesTheValidator PROPERTIES SKIP_REGULAR_EXPRESSION "not installed")
endif()

# Hosts file the plug-in under its class (lilv knows the class from the LV2
# core specification installed beside the system's plug-ins).
add_test(NAME lv2info.filesItAsALimiter
  COMMAND ${CMAKE_COMMAND} -E env LV2_PATH=$<TARGET_FILE_DIR:Quellor_LV2>/..:/usr/lib/lv2:/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/lv2
          lv2info ${QUELLOR_LV2_URI})
set_tests_properties(lv2info.filesItAsALimiter PROPERTIES PASS_REGULAR_EXPRESSION "Class:[ \t]+Limiter Plugin")

# lilv finds the author's name, email and homepage on the plug-in's project.
add_test(NAME lv2info.showsTheMakersLinks
  COMMAND ${CMAKE_COMMAND} -E env LV2_PATH=$<TARGET_FILE_DIR:Quellor_LV2>/..
          lv2info ${QUELLOR_LV2_URI})
set_tests_properties(lv2info.showsTheMakersLinks PROPERTIES
  PASS_REGULAR_EXPRESSION "Author:[ \t]+MOSSGATE[ \t\r\n]+Author Email:[ \t]+mailto:${QUELLOR_SUPPORT_EMAIL}[ \t\r\n]+Author Homepage:[ \t]+${QUELLOR_HOMEPAGE}")

# The VST3 in Ardour through its Lua tool, where Ardour is installed (the
# script reports skipped, or fails under QUELLOR_REQUIRE_ALL, where it is not).
add_test(NAME hosts.ArdourVst3.ScansSavesAndRestoresThreeParameters
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/hosts/ardour-vst3.sh
          $<TARGET_FILE_DIR:Quellor_VST3>/../.. ${QUELLOR_TEST_HOME}/hosts/ardour)
set_tests_properties(hosts.ArdourVst3.ScansSavesAndRestoresThreeParameters PROPERTIES
  SKIP_RETURN_CODE 77 RUN_SERIAL TRUE ENVIRONMENT "QUELLOR_TIMEOUT_SCALE=${QUELLOR_TIMEOUT_SCALE}")
quellor_test_timeout(hosts.ArdourVst3.ScansSavesAndRestoresThreeParameters 300)

# Each plug-in binary shows the host its format's entry points and nothing of
# the framework or of ours.
add_test(NAME plugin.Vst3ExportsOnlyItsEntryPoints
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/hosts/exports.sh $<TARGET_FILE:Quellor_VST3> GetPluginFactory ModuleEntry ModuleExit)
add_test(NAME plugin.Lv2ExportsOnlyItsEntryPoints
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/hosts/exports.sh $<TARGET_FILE:Quellor_LV2> lv2_descriptor lv2ui_descriptor)
