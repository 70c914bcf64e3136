# Writes the short source revision into a header; the header changes only when the revision does.
# Called at every build with -DSOURCE_DIR=... -DOUTPUT=...
execute_process(COMMAND git -C "${SOURCE_DIR}" rev-parse --short=7 HEAD
                OUTPUT_VARIABLE rev OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE res ERROR_QUIET)
if(NOT res EQUAL 0 OR rev STREQUAL "")
  set(rev "0000000")
endif()
file(WRITE "${OUTPUT}.tmp" "#pragma once\n#define ORVANI_REVISION \"${rev}\"\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${OUTPUT}.tmp" "${OUTPUT}")
file(REMOVE "${OUTPUT}.tmp")
