# Tests of the link subsystem.

# The second process of the cross-process tests.
add_executable(quellor_link_peer LinkPeer.cpp)
target_link_libraries(quellor_link_peer PRIVATE quellor_core juce::juce_recommended_warning_flags)

add_executable(quellor_link_tests
  TestMain.cpp
  LinkStoreTest.cpp
  LinkEngineTest.cpp
  LinkProcessTest.cpp
  LinkEditorTest.cpp)
target_link_libraries(quellor_link_tests PRIVATE
  quellor_core GTest::gtest juce::juce_recommended_warning_flags)
add_dependencies(quellor_link_tests quellor_link_peer)
target_compile_definitions(quellor_link_tests PRIVATE
  QUELLOR_LINK_PEER="$<TARGET_FILE:quellor_link_peer>")

quellor_discover_tests(quellor_link_tests SECONDS 300 HEADLESS)
