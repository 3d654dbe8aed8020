# Writes a text file into a C++ header as one string constant, so a program
# carries it without a resource step:
#   cmake -DIN=<file> -DOUT=<header> -DNAME=<constant> -P QuellorEmbedText.cmake
file(READ "${IN}" text)
string(FIND "${text}" ")QUELLOR_TEXT\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} holds the raw string's end marker")
endif()
file(WRITE "${OUT}.tmp" "#pragma once\n// Written from ${IN} by cmake/QuellorEmbedText.cmake.\nnamespace mg::render::embedded\n{\ninline constexpr const char ${NAME}[] = R\"QUELLOR_TEXT(${text})QUELLOR_TEXT\";\n}\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
