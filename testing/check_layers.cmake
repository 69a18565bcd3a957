# Checks that every folder includes only folders below it (ARCHITECTURE.md):
#   cmake -DSOURCE_DIR=<checkout> -P testing/check_layers.cmake
# Every `#include "folder/..."` of a source or header is compared with the
# folders its own folder may use; each upward or sideways include is listed and
# the script fails.

# Folders a folder's code may include besides its own, bottom to top.
set(uses_resources "")
set(uses_text "")
set(uses_settings text)
set(uses_facemesh resources text)
set(uses_camera text)
set(uses_pointer "")
set(uses_base settings text)
set(uses_gestures base settings text)
set(uses_desktop base settings resources pointer text)
set(uses_diagnostics base settings camera text)
set(uses_ui base settings resources camera desktop text)
set(uses_core base settings facemesh camera pointer gestures desktop diagnostics ui text)
set(uses_tools core base settings facemesh camera pointer gestures desktop diagnostics ui text)
set(uses_packaging base settings pointer desktop text)
# The test-support library sits beside the stack: its stand-ins implement the
# interfaces of the bottom folders, and every folder's tests may use it.
set(uses_testing base settings facemesh camera text)
set(folders resources text settings facemesh camera pointer base gestures desktop diagnostics ui core tools packaging testing)

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is not set")
endif()

set(violations "")
set(checked 0)
foreach(folder IN LISTS folders)
  file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR}
    ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp)
  foreach(file IN LISTS files)
    # Tests are checked like the code they test, and may use testing/ as well.
    set(allowed ${uses_${folder}})
    if(file MATCHES "^[^/]+/tests/")
      list(APPEND allowed testing)
    endif()
    file(STRINGS ${SOURCE_DIR}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"[^\"/]+/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"/]+)/.*$" "\\1" target "${line}")
      math(EXPR checked "${checked} + 1")
      if(target STREQUAL folder)
        continue()
      endif()
      list(FIND allowed ${target} found)
      if(found EQUAL -1)
        string(STRIP "${line}" line)
        list(JOIN allowed " " allowed_text)
        list(APPEND violations "${file}: ${line} (may use: ${allowed_text})")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations)
  list(LENGTH violations count)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "${count} include(s) against the layering:\n  ${text}")
endif()
message(STATUS "layering holds: ${checked} includes checked")
