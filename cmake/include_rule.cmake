# The include rule: no include path holds "..". A quoted include is looked up in the including
# file's own folder first, so "../window/x.hpp" in shell/src/menu would reach a header that the
# menu's include roots keep out of its reach. No compiler switch turns that lookup off in both
# compilers (clang has no -I-), so the build reads the includes itself.
#
# Included by the build: tolvin_check_includes(<target> <file>...) checks the files before any of
# <target>'s sources compile, and again whenever one of them changes.
# As a script: cmake "-DFILES=<file>|<file>..." [-DSTAMP=<file>] -P include_rule.cmake names every
# offending include as <file>:<line> and fails; with none, it touches STAMP.

if(NOT CMAKE_SCRIPT_MODE_FILE)
  set(TOLVIN_INCLUDE_RULE ${CMAKE_CURRENT_LIST_FILE})

  function(tolvin_check_includes target)
    string(MAKE_C_IDENTIFIER "${target}" name)
    set(stamp ${CMAKE_CURRENT_BINARY_DIR}/include_rule/${name}.stamp)
    list(JOIN ARGN "|" files)
    add_custom_command(OUTPUT ${stamp}
      COMMAND ${CMAKE_COMMAND} "-DFILES=${files}" "-DSTAMP=${stamp}" -P ${TOLVIN_INCLUDE_RULE}
      DEPENDS ${ARGN} ${TOLVIN_INCLUDE_RULE}
      COMMENT "Checking the includes of ${target}"
      VERBATIM)
    target_sources(${target} PRIVATE ${stamp})
  endfunction()
  return()
endif()

# An include line whose path has ".." as one of its parts. Each file is read with a newline in
# front, so that every line, the first included, starts after one.
set(pattern "\n[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"\n]*/)?\\.\\.[/>\"][^\n]*")
string(REPLACE "|" ";" files "${FILES}")
set(found "")
foreach(file IN LISTS files)
  file(READ "${file}" text)
  set(text "\n${text}")
  set(line 0)
  while(text MATCHES "${pattern}")
    set(hit "${CMAKE_MATCH_0}")
    string(FIND "${text}" "${hit}" at)
    string(SUBSTRING "${text}" 0 ${at} before)
    string(REGEX MATCHALL "\n" newlines "${before}")
    list(LENGTH newlines skipped)
    math(EXPR line "${line} + ${skipped} + 1")
    string(STRIP "${hit}" shown)
    string(APPEND found "${file}:${line}: error: `..` in an include: ${shown}\n")
    string(LENGTH "${hit}" length)
    math(EXPR after "${at} + ${length}")
    string(SUBSTRING "${text}" ${after} -1 text)
  endwhile()
endforeach()

if(found)
  message(NOTICE "${found}")
  message(FATAL_ERROR "An include reaches another folder through `..`: name the header from an include "
                      "directory instead; in the shell, the other component's interface header "
                      "(\"window/window.hpp\"), if shell/CMakeLists.txt lets the component use it.")
endif()
if(STAMP)
  file(TOUCH "${STAMP}")
endif()
