# Every test CTest would run gets the tests' own home and XDG folders: read
# from CTest's own listing (ctest --show-only=json-v1), where each test must
# carry all the ENVIRONMENT_MODIFICATION entries tests/CMakeLists.txt gives.
# A test added some other way, or a change in how the lists of tests from the
# test binaries arrive, would otherwise run against the user's real home
# without anything showing it.
#
# cmake -DCTEST_COMMAND=ctest -DBUILD_DIR=<build>/tests -DEXPECTED=<entries, |-separated> -P TestHomeCheck.cmake
# BUILD_DIR is the tests' own folder of the build, so this CTest's log files
# go there, not over those of the CTest that runs this check.
cmake_minimum_required(VERSION 3.22)
foreach(var CTEST_COMMAND BUILD_DIR EXPECTED)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "TestHomeCheck: ${var} is not set")
  endif()
endforeach()

execute_process(COMMAND "${CTEST_COMMAND}" --show-only=json-v1
  WORKING_DIRECTORY "${BUILD_DIR}"
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "ctest --show-only=json-v1 failed (${result}): ${errors}")
endif()

string(REPLACE "|" ";" expected "${EXPECTED}")
string(JSON tests GET "${listing}" tests)
string(JSON count LENGTH "${tests}")
if(count LESS 2)
  message(FATAL_ERROR "CTest lists ${count} tests: the listing is not what this check reads")
endif()

set(escaped "")
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON test GET "${tests}" ${i})
  string(JSON name GET "${test}" name)
  # What stands for a test binary that was not built; it fails on its own.
  if(name MATCHES "_NOT_BUILT$")
    continue()
  endif()
  set(given "")
  string(JSON properties ERROR_VARIABLE no_properties GET "${test}" properties)
  if(NOT no_properties)
    string(JSON property_count LENGTH "${properties}")
    if(property_count GREATER 0)
      math(EXPR last_property "${property_count} - 1")
      foreach(p RANGE ${last_property})
        string(JSON property_name GET "${properties}" ${p} name)
        if(property_name STREQUAL "ENVIRONMENT_MODIFICATION")
          string(JSON value_type TYPE "${properties}" ${p} value)
          if(value_type STREQUAL "ARRAY")
            string(JSON value_count LENGTH "${properties}" ${p} value)
            set(v 0)
            while(v LESS value_count)
              string(JSON entry GET "${properties}" ${p} value ${v})
              list(APPEND given "${entry}")
              math(EXPR v "${v} + 1")
            endwhile()
          else()
            string(JSON entries GET "${properties}" ${p} value)
            list(APPEND given ${entries})
          endif()
        endif()
      endforeach()
    endif()
  endif()
  foreach(entry IN LISTS expected)
    if(NOT entry IN_LIST given)
      list(APPEND escaped "${name}")
      break()
    endif()
  endforeach()
endforeach()

if(escaped)
  list(LENGTH escaped escaped_count)
  list(JOIN escaped "\n  " shown)
  message(FATAL_ERROR "${escaped_count} of ${count} tests run without the tests' own home and XDG folders:\n  ${shown}")
endif()
message(STATUS "all ${count} tests run with the tests' own home and XDG folders")
