# Our code in layers, one library each, every one linking only the layers it
# may use:
#
#   quellor_base <- quellor_dsp <- quellor_assist <- quellor_plugin <- quellor_editor
#                   quellor_dsp <- quellor_link   <- quellor_plugin <- quellor_render
#
# quellor_base holds the general helpers (outside text checked, files read
# within limits, the parallel loop, text); quellor_render is tools/.
#
# A layer's headers are reachable only through an include root of its own (a
# folder in the build tree holding a link to the layer's folder), handed on
# with the library. So a header of a layer a library does not link is simply
# not found: an include against the layering fails the build.
function(quellor_add_layer target folder)
  add_library(${target} STATIC)
  set(root ${CMAKE_BINARY_DIR}/layers/${folder})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${root})
  target_link_libraries(${target} PUBLIC quellor_juce PRIVATE juce::juce_recommended_warning_flags)
endfunction()

quellor_add_layer(quellor_base base)
include(cmake/sources-base.cmake)

quellor_add_layer(quellor_dsp dsp)
include(cmake/sources-dsp.cmake)
target_link_libraries(quellor_dsp PUBLIC quellor_base)
# The wide kernels are built for AVX2 and FMA and called only where the
# processor has them; everything else stays within the x86-64 baseline.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64|amd64")
  set_source_files_properties(dsp/HalfBandKernelsAvx2.cpp dsp/MeterInterpolatorsAvx2.cpp PROPERTIES COMPILE_OPTIONS "-mavx2;-mfma")
endif()

quellor_add_layer(quellor_assist assist)
include(cmake/sources-assist.cmake)
target_link_libraries(quellor_assist PUBLIC quellor_dsp)

quellor_add_layer(quellor_link link)
include(cmake/sources-link.cmake)
target_link_libraries(quellor_link PUBLIC quellor_dsp)

quellor_add_layer(quellor_plugin plugin)
include(cmake/sources-plugin.cmake)
target_link_libraries(quellor_plugin PUBLIC quellor_assist quellor_link)

quellor_add_layer(quellor_editor editor)
include(cmake/sources-editor.cmake)
target_link_libraries(quellor_editor PUBLIC quellor_plugin)

# The renderer's own code (tools/), on the plug-in core: it drives the
# processor as a host does and needs no editor.
quellor_add_layer(quellor_render tools)
include(cmake/sources-render.cmake)
target_link_libraries(quellor_render PUBLIC quellor_plugin)

# Every layer, for the plug-in and the tests of the editor.
add_library(quellor_core INTERFACE)
target_link_libraries(quellor_core INTERFACE quellor_editor)

# The report page of quellor-render --report, carried in the renderer.
set(QUELLOR_REPORT_PAGE_HEADER ${CMAKE_BINARY_DIR}/generated/report/MasterReportPage.h)
add_custom_command(OUTPUT ${QUELLOR_REPORT_PAGE_HEADER}
  COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/tools/report/MasterReport.html -DOUT=${QUELLOR_REPORT_PAGE_HEADER}
          -DNAME=masterReportPage -P ${PROJECT_SOURCE_DIR}/cmake/QuellorEmbedText.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/tools/report/MasterReport.html ${PROJECT_SOURCE_DIR}/cmake/QuellorEmbedText.cmake
  VERBATIM)
target_sources(quellor_render PRIVATE ${QUELLOR_REPORT_PAGE_HEADER})
target_include_directories(quellor_render PRIVATE ${CMAKE_BINARY_DIR}/generated/report)
