# Sources of the offline renderer and the demo programme, the library quellor_render.
target_sources(quellor_render PRIVATE
  tools/InputAudio.cpp
  tools/NativePath.cpp
  tools/OutputCheck.cpp
  tools/RenderCommandLine.cpp
  tools/RenderHelp.cpp
  tools/RenderOptions.cpp
  tools/StagedFile.cpp
  tools/StepFile.cpp
  tools/StepFileReading.cpp
  tools/AlbumCommands.cpp
  tools/AlbumManifest.cpp
  tools/AlbumPublish.cpp
  tools/AlbumRecords.cpp
  tools/AlbumSteps.cpp
  tools/BarsAssist.cpp
  tools/CodecCheck.cpp
  tools/OfflineRender.cpp
  tools/ProcessorSetup.cpp
  tools/ProgrammeAnalysis.cpp
  tools/RenderPass.cpp
  tools/RenderReport.cpp
  tools/WholeFileAssist.cpp
  tools/AlbumProgressView.cpp
  tools/AlbumRender.cpp
  tools/MasterReport.cpp
  tools/RenderTimeline.cpp
  tools/DemoProgramme.cpp)

# Input files are decoded by libsndfile (see tools/InputAudio.h).
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
# The command line is declared once with CLI11; --help and the manual page come from it.
find_package(CLI11 2.1 CONFIG REQUIRED)
target_link_libraries(quellor_render PRIVATE PkgConfig::SNDFILE CLI11::CLI11)
# --codec-check: the streaming codecs' encoders and decoders, and the resampler
# that feeds them, from Debian's FFmpeg libraries.
pkg_check_modules(LIBAV REQUIRED IMPORTED_TARGET libavcodec libavutil libswresample)
target_link_libraries(quellor_render PRIVATE PkgConfig::LIBAV)
