# Tests of the assist subsystem.
add_executable(quellor_assist_tests
  TestMain.cpp
  TestSignals.cpp
  AssistRecorderTest.cpp
  AssistModelTest.cpp
  AssistSearchTest.cpp
  AssistRunTest.cpp
  AssistRenderTest.cpp
  WholeProgrammeModelTest.cpp)
target_link_libraries(quellor_assist_tests PRIVATE
  quellor_core quellor_render GTest::gtest PkgConfig::EBUR128 juce::juce_recommended_warning_flags)
add_dependencies(quellor_assist_tests quellor-render)
target_compile_definitions(quellor_assist_tests PRIVATE
  QUELLOR_RENDER_BINARY="$<TARGET_FILE:quellor-render>")

quellor_discover_tests(quellor_assist_tests SECONDS 600 HEADLESS)

# Whole-file and album mastering by the renderer, judged by libebur128.
add_executable(quellor_master_tests TestMain.cpp TestSignals.cpp WholeFileMasterTest.cpp StagedFileTest.cpp AlbumProgressViewTest.cpp)
target_link_libraries(quellor_master_tests PRIVATE
  quellor_render GTest::gtest PkgConfig::EBUR128 juce::juce_recommended_warning_flags)
add_dependencies(quellor_master_tests quellor-render)
target_compile_definitions(quellor_master_tests PRIVATE QUELLOR_RENDER_BINARY="$<TARGET_FILE:quellor-render>")
quellor_discover_tests(quellor_master_tests SECONDS 900 HEADLESS)
