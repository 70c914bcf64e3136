# The layer check must fail on an upward include and on a file without a layer, naming both,
# and pass on the same tree when the table allows what it holds.
set(fixture "${CMAKE_CURRENT_LIST_DIR}/fixture")

execute_process(COMMAND "${CMAKE_COMMAND}" -DSOURCE_DIR=${fixture} -DLAYERS=${fixture}/upward.cmake
                        -P "${CHECK}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(all "${out}${err}")
if(rc EQUAL 0)
  message(FATAL_ERROR "The check passed a tree with an upward include:\n${all}")
endif()
foreach(expected
    "Sources/Low/Reaches.cpp (low) includes Sources/High/High.h (high)"
    "Sources/Stray/Stray.h belongs to no layer"
    "Layer check: 2 problems in 4 files")
  string(FIND "${all}" "${expected}" at)
  if(at LESS 0)
    message(FATAL_ERROR "Missing \"${expected}\" in:\n${all}")
  endif()
endforeach()
string(FIND "${all}" "High.h (high) includes" at)
if(NOT at LESS 0)
  message(FATAL_ERROR "A downward include was reported:\n${all}")
endif()

execute_process(COMMAND "${CMAKE_COMMAND}" -DSOURCE_DIR=${fixture} -DLAYERS=${fixture}/sideways.cmake
                        -P "${CHECK}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "The check failed a tree its table allows:\n${out}${err}")
endif()

execute_process(COMMAND "${CMAKE_COMMAND}" -DSOURCE_DIR=${fixture} -DLAYERS=${fixture}/known.cmake
                        -P "${CHECK}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(all "${out}${err}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "The check failed on a known upward include:\n${all}")
endif()
foreach(expected
    "known, still to cut: Sources/Low/Reaches.cpp (low) includes Sources/High/High.h (high)"
    "no longer found (delete its line in the table): Sources/Low/Low.h > Sources/High/High.h"
    "Layer check: 4 files, 1 known upward includes")
  string(FIND "${all}" "${expected}" at)
  if(at LESS 0)
    message(FATAL_ERROR "Missing \"${expected}\" in:\n${all}")
  endif()
endforeach()
