# Writes the header that names this build: the project's version and the
# commit it was built from (with "-dirty" when the sources differ from it).
# Run at every build, it rewrites the header only when the text changes, so
# only what includes it is compiled again.
#   cmake -DSOURCE=<sources> -DVERSION=<x.y.z> -DOUT=<header> -P QuellorBuildVersion.cmake
set(commit "unknown")
find_program(GIT git)
if(GIT AND EXISTS "${SOURCE}/.git")
  execute_process(COMMAND ${GIT} -C "${SOURCE}" describe --always --dirty --abbrev=12
                  OUTPUT_VARIABLE described RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT failed AND described)
    set(commit "${described}")
  endif()
endif()
set(text "#pragma once\n// Written by cmake/QuellorBuildVersion.cmake at each build.\n#define QUELLOR_VERSION \"${VERSION}\"\n#define QUELLOR_COMMIT \"${commit}\"\n")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
