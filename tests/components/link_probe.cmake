# Fails when the objects of COMPONENT leave a shell::detail symbol undefined that the objects of a
# component it does not use define (OBJECTS_<other>, one variable per such component). The lists
# arrive joined by "|".
cmake_minimum_required(VERSION 3.25)

# The shell::detail symbols that `nm <args>` lists for the objects, one per line, demangled.
function(detail_symbols out objects)
  string(REPLACE "|" ";" objects "${objects}")
  list(FILTER objects INCLUDE REGEX "\\.o$")  # not the precompiled header base makes
  execute_process(COMMAND "${NM}" -C ${ARGN} ${objects} RESULT_VARIABLE status OUTPUT_VARIABLE listing
                  ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${objects}:\n${errors}")
  endif()
  string(REGEX MATCHALL "[ \t][A-Za-z] shell::detail::[^\n]*" lines "${listing}")
  list(TRANSFORM lines REPLACE "^[ \t][A-Za-z] " "")
  list(REMOVE_DUPLICATES lines)
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

detail_symbols(undefined "${OBJECTS}" -u)
if(NOT undefined)
  return()
endif()
set(found "")
get_cmake_property(variables VARIABLES)
foreach(variable IN LISTS variables)
  if(NOT variable MATCHES "^OBJECTS_(.+)$")
    continue()
  endif()
  set(other "${CMAKE_MATCH_1}")
  detail_symbols(defined "${${variable}}" --defined-only)
  foreach(symbol IN LISTS undefined)
    if(symbol IN_LIST defined)
      string(APPEND found "  ${symbol}: defined in ${other}\n")
    endif()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "${COMPONENT} calls into components it does not use (shell/CMakeLists.txt):\n${found}")
endif()
