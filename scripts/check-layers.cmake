# Checks that no file includes a header of a layer above its own.
#
#   cmake -P scripts/check-layers.cmake                      (from the source root)
#   cmake -DSOURCE_DIR=<tree> -DLAYERS=<table> -P scripts/check-layers.cmake
#
# The layer table (cmake/OrvaniLayers.cmake) gives every layer the folders and files it owns and
# the layers it may use; the build links the libraries along the same edges. A file belongs to
# the layer whose entry matches the longest part of its path. Every quoted include is resolved
# like the compiler does (beside the file, then in each include root); an include that resolves
# into a layer the file's layer may not use is a violation, and so is a source file that no
# layer owns. Ends with an error (exit code 1) when it finds either. Upward includes the table
# lists as known (orvani_layer_known) are reported apart and tolerated until they are cut.
cmake_minimum_required(VERSION 3.16)

if(NOT SOURCE_DIR)
  get_filename_component(SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
endif()
if(NOT LAYERS)
  set(LAYERS "${SOURCE_DIR}/cmake/OrvaniLayers.cmake")
endif()

include("${CMAKE_CURRENT_LIST_DIR}/../cmake/OrvaniLayerRules.cmake")
include("${LAYERS}")
orvani_layers_resolve()

set(files "")
foreach(root IN LISTS ORVANI_LAYER_SCAN)
  file(GLOB_RECURSE found RELATIVE "${SOURCE_DIR}"
    "${SOURCE_DIR}/${root}/*.h" "${SOURCE_DIR}/${root}/*.cpp")
  list(APPEND files ${found})
endforeach()
list(SORT files)

set(problems 0)
set(unowned "")
set(known "")
set(seenKnown "")
foreach(file IN LISTS files)
  orvani_layer_of("${file}" layer)
  if(NOT layer)
    list(APPEND unowned "${file}")
    continue()
  endif()
  get_filename_component(dir "${file}" DIRECTORY)
  file(STRINGS "${SOURCE_DIR}/${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" header "${line}")
    set(resolved "")
    foreach(base IN ITEMS "${dir}" ${ORVANI_LAYER_INCLUDE_ROOTS})
      if(EXISTS "${SOURCE_DIR}/${base}/${header}" AND NOT IS_DIRECTORY "${SOURCE_DIR}/${base}/${header}")
        get_filename_component(resolved "${SOURCE_DIR}/${base}/${header}" ABSOLUTE)
        file(RELATIVE_PATH resolved "${SOURCE_DIR}" "${resolved}")
        break()
      endif()
    endforeach()
    if(NOT resolved)
      continue() # generated, or outside the tree
    endif()
    orvani_layer_of("${resolved}" target)
    if(target AND NOT target IN_LIST ORVANI_LAYER_REACH_${layer})
      if("${file} > ${resolved}" IN_LIST ORVANI_LAYER_KNOWN)
        list(APPEND known "${file} (${layer}) includes ${resolved} (${target})")
        list(APPEND seenKnown "${file} > ${resolved}")
      else()
        message("${file} (${layer}) includes ${resolved} (${target})")
        math(EXPR problems "${problems} + 1")
      endif()
    endif()
  endforeach()
endforeach()

foreach(file IN LISTS unowned)
  message("${file} belongs to no layer")
  math(EXPR problems "${problems} + 1")
endforeach()

list(LENGTH known knownCount)
foreach(line IN LISTS known)
  message("known, still to cut: ${line}")
endforeach()
foreach(entry IN LISTS ORVANI_LAYER_KNOWN)
  if(NOT entry IN_LIST seenKnown)
    message("known include no longer found (delete its line in the table): ${entry}")
  endif()
endforeach()

list(LENGTH files count)
if(problems GREATER 0)
  message(FATAL_ERROR "Layer check: ${problems} problems in ${count} files (${knownCount} known)."
    " Each file belongs to the layer given in ${LAYERS}; a header of a higher layer or a sibling"
    " is not included from below: move the code down or put a small interface in the lower layer.")
endif()
message("Layer check: ${count} files, ${knownCount} known upward includes, no other")
