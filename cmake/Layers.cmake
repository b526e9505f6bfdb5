# The layer table (cmake/layers.txt): ORVO_LAYERS, and for each layer ORVO_LAYER_<layer>_REACH,
# every layer it may use, directly or through others.
file(STRINGS ${CMAKE_SOURCE_DIR}/cmake/layers.txt layer_lines)
set(ORVO_LAYERS)
foreach(line IN LISTS layer_lines)
  string(REGEX REPLACE "#.*" "" line "${line}")
  string(STRIP "${line}" line)
  if(line STREQUAL "")
    continue()
  endif()
  string(REGEX REPLACE "[ \t]+" ";" words "${line}")
  list(POP_FRONT words layer)
  set(reach)
  foreach(used IN LISTS words)
    if(NOT used IN_LIST ORVO_LAYERS)
      message(FATAL_ERROR "cmake/layers.txt: ${layer} uses ${used}, which is not listed above it")
    endif()
    list(APPEND reach ${used} ${ORVO_LAYER_${used}_REACH})
  endforeach()
  list(REMOVE_DUPLICATES reach)
  set(ORVO_LAYER_${layer}_REACH ${reach})
  list(APPEND ORVO_LAYERS ${layer})
endforeach()

# Each layer's include root, <build>/layers/<layer>, holds one folder, <layer>/, of links to
# the layer's own headers and nothing else. A layer's targets are given only their own root
# and, through the libraries they link, those of the layers they may use: the header of a
# layer above is not on the path, so an upward #include (any spelling, `..` or not) names no
# file. The source root is on no layer's path.
function(orvo_layer_include_root layer out)
  set(root ${CMAKE_BINARY_DIR}/layers/${layer})
  file(GLOB_RECURSE headers LIST_DIRECTORIES false RELATIVE ${CMAKE_SOURCE_DIR}/${layer} CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/${layer}/*.h)
  file(REMOVE_RECURSE ${root})  # links to headers since removed go too
  foreach(header IN LISTS headers)
    get_filename_component(folder ${root}/${layer}/${header} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${layer}/${header} ${root}/${layer}/${header} SYMBOLIC)
  endforeach()
  set(${out} ${root} PARENT_SCOPE)
endfunction()

# orvo_link_layers(<target> <layer> <used layer>...): gives <target>, part of <layer>, the
# layer's include root and links it to the libraries orvo_<used layer>; a layer the table
# does not let <layer> use stops the configuration.
function(orvo_link_layers target layer)
  if(NOT layer IN_LIST ORVO_LAYERS)
    message(FATAL_ERROR "${target}: no layer ${layer} in cmake/layers.txt")
  endif()
  get_target_property(type ${target} TYPE)
  set(scope PUBLIC)
  if(type STREQUAL "EXECUTABLE")
    set(scope PRIVATE)
  endif()
  get_property(staged GLOBAL PROPERTY ORVO_LAYER_${layer}_ROOT)
  if(NOT staged)
    orvo_layer_include_root(${layer} staged)
    set_property(GLOBAL PROPERTY ORVO_LAYER_${layer}_ROOT ${staged})
  endif()
  target_include_directories(${target} ${scope} ${staged})
  foreach(used IN LISTS ARGN)
    if(NOT used IN_LIST ORVO_LAYER_${layer}_REACH)
      message(FATAL_ERROR "${target}: layer ${layer} may not use ${used} (cmake/layers.txt)")
    endif()
    target_link_libraries(${target} ${scope} orvo_${used})
  endforeach()
endfunction()
