# Tidies the Turtle files the framework's LV2 helper writes into a bundle, so
# that the bundle passes lv2_validate. Run as a script after the helper:
#   cmake -DBUNDLE=<dir of manifest.ttl> -DHOMEPAGE=<url> -DEMAIL=<address> -P QuellorLv2Turtle.cmake
# Only descriptions change; port indices, symbols, URIs and state keys stay as
# the wrapper expects them, so hosts and stored sessions read the bundle as before.
# Running it again on a tidied bundle changes nothing.
cmake_minimum_required(VERSION 3.22)

foreach(var BUNDLE HOMEPAGE EMAIL)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "QuellorLv2Turtle: ${var} is not set")
  endif()
endforeach()

set(dsp_file "${BUNDLE}/dsp.ttl")
set(ui_file "${BUNDLE}/ui.ttl")
set(manifest_file "${BUNDLE}/manifest.ttl")
foreach(f dsp_file manifest_file)
  if(NOT EXISTS "${${f}}")
    message(FATAL_ERROR "QuellorLv2Turtle: ${${f}} is missing")
  endif()
endforeach()

file(READ "${dsp_file}" dsp)
file(READ "${manifest_file}" manifest)

# The plug-in's own URI, from the manifest's first subject.
if(NOT manifest MATCHES "\n<([^>\n]+)>\n\ta lv2:Plugin")
  message(FATAL_ERROR "QuellorLv2Turtle: no plug-in in ${manifest_file}")
endif()
set(plugin_uri "${CMAKE_MATCH_1}")

# Parameters are not ports: lv2:portProperty belongs to ports only. Hosts take
# a parameter's steps from its scale points, which stay.
string(REGEX REPLACE "\n\tlv2:portProperty lv2:enumeration [^\n]*;" "" dsp "${dsp}")

# The scale points of switches and choices carry normalised values (0 to 1),
# while the wrapper reads a parameter's value in its own range (a choice's
# index): a host offering "128x" from a list would send 1, which is "2x".
# Each point's value becomes its index from the parameter's minimum; ranges
# that are not whole steps of one stop the build rather than be guessed.
set(tidied "")
set(rest "${dsp}")
while(TRUE)
  string(FIND "${rest}" "\tlv2:scalePoint " at)
  if(at EQUAL -1)
    break()
  endif()
  string(SUBSTRING "${rest}" 0 ${at} head)
  string(SUBSTRING "${rest}" ${at} -1 rest)
  string(FIND "${rest}" "\t] .\n" end)
  if(end EQUAL -1)
    message(FATAL_ERROR "QuellorLv2Turtle: unterminated scale points in ${dsp_file}")
  endif()
  math(EXPR end "${end} + 5")
  string(SUBSTRING "${rest}" 0 ${end} points)
  string(SUBSTRING "${rest}" ${end} -1 rest)

  string(REGEX MATCHALL "lv2:minimum [^ \t\n]+" minimums "${head}")
  string(REGEX MATCHALL "lv2:maximum [^ \t\n]+" maximums "${head}")
  list(GET minimums -1 minimum)
  list(GET maximums -1 maximum)
  string(REPLACE "lv2:minimum " "" minimum "${minimum}")
  string(REPLACE "lv2:maximum " "" maximum "${maximum}")
  string(REGEX MATCHALL "rdf:value [^ \t\n;]+" values "${points}")
  list(LENGTH values count)
  if(NOT minimum MATCHES "^-?[0-9]+$" OR NOT maximum MATCHES "^-?[0-9]+$")
    message(FATAL_ERROR "QuellorLv2Turtle: scale points on a range ${minimum} to ${maximum} that is not whole steps")
  endif()
  math(EXPR steps "${maximum} - ${minimum} + 1")
  if(NOT steps EQUAL count)
    message(FATAL_ERROR "QuellorLv2Turtle: ${count} scale points on a range ${minimum} to ${maximum}")
  endif()

  set(rewritten "")
  set(index ${minimum})
  while(TRUE)
    string(FIND "${points}" "rdf:value " v)
    if(v EQUAL -1)
      break()
    endif()
    string(SUBSTRING "${points}" 0 ${v} before)
    string(SUBSTRING "${points}" ${v} -1 points)
    string(FIND "${points}" " ;" close)
    string(SUBSTRING "${points}" ${close} -1 points)
    string(APPEND rewritten "${before}rdf:value ${index}")
    math(EXPR index "${index} + 1")
  endwhile()
  string(APPEND tidied "${head}${rewritten}${points}")
endwhile()
set(dsp "${tidied}${rest}")

# Maintainer and release describe a project, not a plug-in: they move to a
# project the plug-in names with lv2:project, where lilv (lv2info, jalv,
# Ardour) also looks for the author. The email becomes a mailto: link.
set(project_uri "${plugin_uri}#project")
if(dsp MATCHES "\tdoap:maintainer \\[\n([^]]*)\\] ;\n\tdoap:release \\[\n([^]]*)\\] ;\n")
  set(maintainer "${CMAKE_MATCH_1}")
  set(release "${CMAKE_MATCH_2}")
  string(REPLACE "foaf:mbox <${EMAIL}>" "foaf:mbox <mailto:${EMAIL}>" maintainer "${maintainer}")
  string(REGEX REPLACE "\tdoap:maintainer \\[\n[^]]*\\] ;\n\tdoap:release \\[\n[^]]*\\] ;\n"
         "\tlv2:project <${project_uri}> ;\n" dsp "${dsp}")
  if(NOT dsp MATCHES "\tdoap:name \"([^\"]*)\" ;\n")
    message(FATAL_ERROR "QuellorLv2Turtle: no doap:name in ${dsp_file}")
  endif()
  string(APPEND dsp
    "\n<${project_uri}>\n"
    "\ta doap:Project ;\n"
    "\tdoap:name \"${CMAKE_MATCH_1}\" ;\n"
    "\tdoap:homepage <${HOMEPAGE}> ;\n"
    "\tdoap:maintainer [\n${maintainer}] ;\n"
    "\tdoap:release [\n${release}] .\n")
endif()

# The state key of the manifest's presets names a property nobody defined.
if(NOT dsp MATCHES "rdf:Property")
  string(APPEND dsp
    "\n<${plugin_uri}:Program>\n"
    "\ta rdf:Property ;\n"
    "\trdfs:label \"program\" ;\n"
    "\trdfs:comment \"Index of the factory program a preset selects.\" ;\n"
    "\trdfs:range xsd:int .\n")
endif()

# The plug-in's class: hosts file it under dynamics (a limiter) rather than
# showing no category.
string(REPLACE "\ta lv2:Plugin ;\n\tdoap:name" "\ta lv2:Plugin, lv2:LimiterPlugin ;\n\tdoap:name" dsp "${dsp}")
if(NOT dsp MATCHES "lv2:LimiterPlugin")
  message(FATAL_ERROR "QuellorLv2Turtle: no plug-in subject to class in ${dsp_file}")
endif()

file(WRITE "${dsp_file}" "${dsp}")

if(EXISTS "${ui_file}")
  file(READ "${ui_file}" ui)
  # ui:noUserResize is a feature, not extension data; opts:interface is
  # extension data, not a feature. The wrapper answers both at run time as before.
  if(ui MATCHES "\tlv2:extensionData\n([^;]*);")
    set(block "${CMAKE_MATCH_0}")
    string(REPLACE "\t\tui:noUserResize ,\n" "" fixed "${block}")
    string(REPLACE "${block}" "${fixed}" ui "${ui}")
  endif()
  if(ui MATCHES "\tlv2:optionalFeature\n([^;]*);")
    set(block "${CMAKE_MATCH_0}")
    string(REPLACE "\t\topts:interface ,\n" "" fixed "${block}")
    string(REPLACE "${block}" "${fixed}" ui "${ui}")
  endif()
  file(WRITE "${ui_file}" "${ui}")
endif()
