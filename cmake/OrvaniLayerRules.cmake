# Reading of the layer table (cmake/OrvaniLayers.cmake), shared by the build and by
# scripts/check-layers.cmake.
#
#   orvani_layer(<name> [EXTERNAL] USES <layers...> QT <Qt components...> PATHS <paths...>)
#
# records a layer: the layers it may use directly, the Qt components its library links and the
# folders and files it owns (a path names a folder, or files when it ends in "."). EXTERNAL
# layers (stand-ins, developer tools) are built by their own folders, not as layer libraries.
#
#   orvani_layer_known("<file> > <header>" ...)
#
# tolerates upward includes that are known and still to be cut; the check lists them apart.
# After the table is read, orvani_layers_resolve() works out what each layer may use
# transitively (ORVANI_LAYER_REACH_<name>).

set(ORVANI_LAYER_NAMES "")
set(ORVANI_LAYER_KNOWN "")

macro(orvani_layer name)
  cmake_parse_arguments(_L "EXTERNAL" "" "USES;QT;PATHS" ${ARGN})
  list(APPEND ORVANI_LAYER_NAMES ${name})
  set(ORVANI_LAYER_USES_${name} "${_L_USES}")
  set(ORVANI_LAYER_QT_${name} "${_L_QT}")
  set(ORVANI_LAYER_PATHS_${name} "${_L_PATHS}")
  set(ORVANI_LAYER_EXTERNAL_${name} ${_L_EXTERNAL})
endmacro()

macro(orvani_layer_known)
  list(APPEND ORVANI_LAYER_KNOWN ${ARGN})
endmacro()

macro(orvani_layers_resolve)
  foreach(_layer IN LISTS ORVANI_LAYER_NAMES)
    set(_reach ${_layer})
    set(_todo ${ORVANI_LAYER_USES_${_layer}})
    while(_todo)
      list(POP_FRONT _todo _next)
      if(NOT _next IN_LIST ORVANI_LAYER_NAMES)
        message(FATAL_ERROR "Layer ${_layer} uses unknown layer ${_next}")
      endif()
      if(NOT _next IN_LIST _reach)
        list(APPEND _reach ${_next})
        list(APPEND _todo ${ORVANI_LAYER_USES_${_next}})
      endif()
    endwhile()
    set(ORVANI_LAYER_REACH_${_layer} ${_reach})
  endforeach()
endmacro()

# The layer owning a path relative to the source root (the longest matching entry), or empty.
function(orvani_layer_of path out)
  set(best "")
  set(bestLength -1)
  string(LENGTH "${path}" pathLength)
  foreach(layer IN LISTS ORVANI_LAYER_NAMES)
    foreach(entry IN LISTS ORVANI_LAYER_PATHS_${layer})
      string(LENGTH "${entry}" length)
      if(length GREATER pathLength OR NOT length GREATER bestLength)
        continue()
      endif()
      string(SUBSTRING "${path}" 0 ${length} head)
      if(NOT head STREQUAL entry)
        continue()
      endif()
      set(match FALSE)
      if(pathLength EQUAL length OR entry MATCHES "[.]$")
        set(match TRUE)
      else()
        string(SUBSTRING "${path}" ${length} 1 next)
        if(next STREQUAL "/")
          set(match TRUE)
        endif()
      endif()
      if(match)
        set(best ${layer})
        set(bestLength ${length})
      endif()
    endforeach()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()
