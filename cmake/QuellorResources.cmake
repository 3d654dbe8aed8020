# The editor page, rebuilt by npm whenever its sources change, and the user
# manual (a committed PDF, made by scripts/make-manual), compiled into the
# plug-in as binary data.
set(QUELLOR_PAGE_DIR ${CMAKE_SOURCE_DIR}/page)
set(QUELLOR_PAGE_HTML ${QUELLOR_PAGE_DIR}/dist/Quellor_embed.html)

# The page's generators (tools/host), built for this machine now, as the
# framework builds its own helper, so the page can be bundled at once.
set(QUELLOR_PAGE_TOOLS ${CMAKE_BINARY_DIR}/host)
get_target_property(QUELLOR_JUCE_MODULES juce::juce_core INTERFACE_INCLUDE_DIRECTORIES)
execute_process(COMMAND ${CMAKE_COMMAND} -S ${CMAKE_SOURCE_DIR}/tools/host -B ${QUELLOR_PAGE_TOOLS}
                        -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER} "-DJUCE_MODULES=${QUELLOR_JUCE_MODULES}"
                OUTPUT_QUIET RESULT_VARIABLE tools_result)
if(NOT tools_result EQUAL 0)
  message(FATAL_ERROR "The page's generators did not configure (tools/host)")
endif()

# The binary-data step wants the file at configure time: build it once now on
# a fresh checkout; the command below rebuilds it whenever the page changes.
if(NOT EXISTS ${QUELLOR_PAGE_HTML})
  message(STATUS "Building the editor page")
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${QUELLOR_PAGE_TOOLS} OUTPUT_QUIET RESULT_VARIABLE tools_result)
  if(NOT tools_result EQUAL 0)
    message(FATAL_ERROR "The page's generators did not build (tools/host)")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env QUELLOR_PAGE_TOOLS=${QUELLOR_PAGE_TOOLS}
                          bash ${CMAKE_SOURCE_DIR}/scripts/build-page RESULT_VARIABLE page_result)
  if(NOT page_result EQUAL 0)
    message(FATAL_ERROR "The editor page did not build (scripts/build-page)")
  endif()
endif()
# Listed after the first build, which writes the generated parameter module.
file(GLOB_RECURSE QUELLOR_PAGE_SOURCES CONFIGURE_DEPENDS ${QUELLOR_PAGE_DIR}/src/*)

add_custom_command(OUTPUT ${QUELLOR_PAGE_HTML}
  COMMAND ${CMAKE_COMMAND} --build ${QUELLOR_PAGE_TOOLS}
  COMMAND ${CMAKE_COMMAND} -E env QUELLOR_PAGE_TOOLS=${QUELLOR_PAGE_TOOLS} bash ${CMAKE_SOURCE_DIR}/scripts/build-page
  DEPENDS ${QUELLOR_PAGE_SOURCES}
          ${QUELLOR_PAGE_DIR}/index.html
          ${QUELLOR_PAGE_DIR}/package.json
          ${QUELLOR_PAGE_DIR}/package-lock.json
          ${QUELLOR_PAGE_DIR}/vite.config.js
          # The page's parameter module is written from these.
          ${CMAKE_SOURCE_DIR}/dsp/ParameterTable.h
          ${CMAKE_SOURCE_DIR}/dsp/OsChoices.h
          ${CMAKE_SOURCE_DIR}/assist/Presets.h
          ${CMAKE_SOURCE_DIR}/tools/PageParameters.cpp
          ${CMAKE_SOURCE_DIR}/tools/host/CMakeLists.txt
          ${CMAKE_SOURCE_DIR}/scripts/page-params
  COMMENT "Building the editor page"
  VERBATIM)

set(QUELLOR_MANUAL_PDF "${CMAKE_SOURCE_DIR}/resources/Quellor User Manual.pdf")

juce_add_binary_data(quellor_resources
  HEADER_NAME BinaryData.h
  NAMESPACE BinaryData
  SOURCES ${QUELLOR_PAGE_HTML} ${QUELLOR_MANUAL_PDF})

# The framework's binary-data step reruns only when its list of files changes,
# not when a file does: the list is rewritten whenever the page (rebuilt above
# from its sources) or the manual changes, so the plug-ins always carry the
# page their sources describe. Rewritten from a copy, not only touched, so a
# clean that removed it leaves the list whole.
set(QUELLOR_RESOURCE_LIST
  ${CMAKE_CURRENT_BINARY_DIR}/juce_binarydata_quellor_resources/JuceLibraryCode/input_file_list)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/quellor_resource_list "${QUELLOR_PAGE_HTML}\n${QUELLOR_MANUAL_PDF}\n")
add_custom_command(OUTPUT ${QUELLOR_RESOURCE_LIST}
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_BINARY_DIR}/quellor_resource_list ${QUELLOR_RESOURCE_LIST}
  COMMAND ${CMAKE_COMMAND} -E touch ${QUELLOR_RESOURCE_LIST}
  DEPENDS ${QUELLOR_PAGE_HTML} ${QUELLOR_MANUAL_PDF}
  VERBATIM)
