# The layering holds: a source compiled in one layer finds the headers of the
# layers below it and fails to find those of the layers above.
function(quellor_layer_probe name layer header expect)
  add_library(probe_${name} OBJECT EXCLUDE_FROM_ALL layers/Probe.cpp)
  target_link_libraries(probe_${name} PRIVATE ${layer})
  target_compile_definitions(probe_${name} PRIVATE QUELLOR_PROBE_HEADER="${header}")
  add_test(NAME layers.${name}
           COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target probe_${name})
  if(expect STREQUAL "refused")
    # Refused because the header is not there for this layer, not for any other reason.
    set_tests_properties(layers.${name} PROPERTIES
      PASS_REGULAR_EXPRESSION "${header}: No such file or directory")
  endif()
  set_tests_properties(layers.${name} PROPERTIES RUN_SERIAL TRUE)
endfunction()

quellor_layer_probe(baseCannotIncludeDsp quellor_base dsp/Units.h refused)
quellor_layer_probe(dspCannotIncludePlugin quellor_dsp plugin/StateFormat.h refused)
quellor_layer_probe(dspCannotIncludeAssist quellor_dsp assist/Input.h refused)
quellor_layer_probe(assistCannotIncludePlugin quellor_assist plugin/QuellorProcessor.h refused)
quellor_layer_probe(linkCannotIncludePlugin quellor_link plugin/StateFormat.h refused)
quellor_layer_probe(linkCannotIncludeAssist quellor_link assist/Recorder.h refused)
quellor_layer_probe(pluginCannotIncludeEditor quellor_plugin editor/WebUiEditor.h refused)
quellor_layer_probe(assistSeesDsp quellor_assist dsp/QuellorEngine.h allowed)
quellor_layer_probe(pluginSeesAssistAndLink quellor_plugin link/OsGlobalLink.h allowed)
quellor_layer_probe(editorSeesPlugin quellor_editor plugin/QuellorProcessor.h allowed)
quellor_layer_probe(renderCannotIncludeEditor quellor_render editor/WebUiEditor.h refused)
quellor_layer_probe(renderSeesPlugin quellor_render plugin/QuellorProcessor.h allowed)
quellor_layer_probe(dspSeesBase quellor_dsp base/UntrustedText.h allowed)
