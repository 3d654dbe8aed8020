# The framework's module code, compiled once into one static library that the
# plug-in, the renderer, the tests and the benchmarks all link. The modules are
# private to it; their include paths and configuration macros are re-exported so
# every consumer sees exactly the configuration the library was built with.
#
# QUELLOR_JUCE_ARCHIVE names that library as another build of this tree has
# already compiled it: the modules are then not compiled again, only their
# configuration is taken from here. The AddressSanitizer build of the test
# command links the plain build's, uninstrumented: that sanitizer checks the
# code it instruments (ours) and every allocation, wherever it is made.
set(QUELLOR_JUCE_ARCHIVE "" CACHE FILEPATH "The framework's library as another build of this tree compiled it")
# What every consumer links with the library, in both cases.
set(quellor_juce_public_libraries juce::juce_recommended_config_flags PkgConfig::FLAC PkgConfig::JUCE_SYSTEM_LIBS)
if(QUELLOR_JUCE_ARCHIVE)
  set(quellor_juce_modules quellor_juce_modules)
  add_library(quellor_juce_modules STATIC EXCLUDE_FROM_ALL)
else()
  set(quellor_juce_modules quellor_juce)
  add_library(quellor_juce STATIC)
endif()
target_link_libraries(${quellor_juce_modules}
  PRIVATE
    juce::juce_audio_utils
    juce::juce_audio_processors
    juce::juce_audio_formats
    juce::juce_audio_devices
    juce::juce_dsp
    juce::juce_gui_extra
  PUBLIC ${quellor_juce_public_libraries})
target_compile_definitions(${quellor_juce_modules} PUBLIC
  JUCE_WEB_BROWSER=0
  JUCE_USE_CURL=0
  # The Standalone offers JACK (and PipeWire's JACK) beside ALSA; the
  # framework loads libjack when the app starts, so nothing links it.
  JUCE_JACK=1
  JUCE_JACK_CLIENT_NAME="Quellor"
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

if(QUELLOR_JUCE_ARCHIVE)
  if(NOT EXISTS "${QUELLOR_JUCE_ARCHIVE}")
    message(FATAL_ERROR "QUELLOR_JUCE_ARCHIVE: no such file: ${QUELLOR_JUCE_ARCHIVE}")
  endif()
  # What the modules themselves link on Linux, as the library's own build
  # takes it from each module's declaration.
  pkg_check_modules(JUCE_MODULE_LIBS REQUIRED IMPORTED_TARGET alsa freetype2)
  add_library(quellor_juce INTERFACE)
  target_link_libraries(quellor_juce INTERFACE
    "${QUELLOR_JUCE_ARCHIVE}"
    PkgConfig::JUCE_MODULE_LIBS rt ${CMAKE_DL_LIBS} pthread
    ${quellor_juce_public_libraries})
endif()
target_include_directories(quellor_juce INTERFACE
  $<TARGET_PROPERTY:${quellor_juce_modules},INCLUDE_DIRECTORIES>)
target_compile_definitions(quellor_juce INTERFACE
  $<TARGET_PROPERTY:${quellor_juce_modules},COMPILE_DEFINITIONS>)
