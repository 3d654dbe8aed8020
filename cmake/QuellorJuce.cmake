# The framework's module code, compiled once into one static library that the
# plug-in, the renderer, the tests and the benchmarks all link. The modules are
# private to it; their include paths and configuration macros are re-exported so
# every consumer sees exactly the configuration the library was built with.
add_library(quellor_juce STATIC)
target_link_libraries(quellor_juce
  PRIVATE
    juce::juce_audio_utils
    juce::juce_audio_processors
    juce::juce_audio_formats
    juce::juce_audio_devices
    juce::juce_dsp
    juce::juce_gui_extra
  PUBLIC
    juce::juce_recommended_config_flags
    PkgConfig::FLAC
    PkgConfig::JUCE_SYSTEM_LIBS)
target_compile_definitions(quellor_juce PUBLIC
  JUCE_WEB_BROWSER=0
  JUCE_USE_CURL=0
  JUCE_USE_FLAC=1
  JUCE_USE_OGGVORBIS=0
  JUCE_USE_MP3AUDIOFORMAT=0
  JUCE_VST3_CAN_REPLACE_VST2=0
  JUCE_PLUGINHOST_VST3=1
  JUCE_PLUGINHOST_LV2=1
  JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_MODAL_LOOPS_PERMITTED=1
  JUCE_REPORT_APP_USAGE=0
  JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)
target_include_directories(quellor_juce INTERFACE
  $<TARGET_PROPERTY:quellor_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions(quellor_juce INTERFACE
  $<TARGET_PROPERTY:quellor_juce,COMPILE_DEFINITIONS>)
