# The layers of docs/ARCHITECTURE.md as libraries. A layer of the module is a static library that
# links only the layers its row names; the platform's layers are object libraries put together
# into the one shared platform library (one copy of the kernel's state, one window tree per
# process).
#
# That shared library holds every platform layer, so a link against it would let a layer call
# up the table unseen. Each layer is therefore also linked on its own into a shared object of
# build/layer-check/ with --no-undefined, against only the layers below it: a call up the table
# is an undefined symbol there, and fails the build. Nothing of layer-check/ is installed.
#
# Clang links the sanitizer runtime into programs only, so a sanitized shared object has
# undefined symbols of its own: the checks are left out of those builds (the plain build has them).
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND NOT CORVANE_SANITIZE STREQUAL "")
  set(CORVANE_LAYER_CHECKS OFF)
else()
  set(CORVANE_LAYER_CHECKS ON)
endif()
add_custom_target(layer_checks ALL)

function(corvane_layer_check_library name)
  add_library(${name} SHARED ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  target_link_options(${name} PRIVATE -Wl,--no-undefined)
  set_target_properties(${name} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/layer-check
    BUILD_RPATH "$ORIGIN")
  add_dependencies(layer_checks ${name})
endfunction()

# corvane_platform_layer(NAME [BELOW layer...]): the object library corvane_platform_NAME, and its
# check corvane_platform_NAME_check linked with the objects of the platform layers BELOW it.
function(corvane_platform_layer name)
  cmake_parse_arguments(L "" "" "BELOW" ${ARGN})
  add_library(corvane_platform_${name} OBJECT)
  target_include_directories(corvane_platform_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(corvane_platform_${name} PUBLIC Threads::Threads ${CMAKE_DL_LIBS})
  if(CORVANE_LAYER_CHECKS)
    set(check corvane_platform_${name}_check)
    corvane_layer_check_library(${check})
    # The layers below by their objects: inside the platform a layer may call what the shared
    # library keeps to itself (PLATFORM_INTERNAL), which their checks do not export.
    set(below)
    foreach(layer IN LISTS L_BELOW)
      list(APPEND below corvane_platform_${layer})
    endforeach()
    target_link_libraries(${check} PRIVATE corvane_platform_${name} ${below})
  endif()
endfunction()

# corvane_layer(NAME USES library... PLATFORM layer...): the static library NAME, linking the
# module's layers it USES and the shared platform library; its check NAME_check is linked with
# the archives of those layers (and of theirs) and the checks of its PLATFORM layers (and of
# theirs) only.
function(corvane_layer name)
  cmake_parse_arguments(L "" "" "USES;PLATFORM" ${ARGN})
  add_library(${name} STATIC)
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${L_USES} corvane_platform)
  set(closure ${L_USES})
  set(platform_closure ${L_PLATFORM})
  foreach(used IN LISTS L_USES)
    get_property(theirs GLOBAL PROPERTY CORVANE_LAYER_USES_${used})
    get_property(their_platform GLOBAL PROPERTY CORVANE_LAYER_PLATFORM_${used})
    list(APPEND closure ${theirs})
    list(APPEND platform_closure ${their_platform})
  endforeach()
  list(REMOVE_DUPLICATES closure)
  list(REMOVE_DUPLICATES platform_closure)
  set_property(GLOBAL PROPERTY CORVANE_LAYER_USES_${name} ${closure})
  set_property(GLOBAL PROPERTY CORVANE_LAYER_PLATFORM_${name} ${platform_closure})
  set(CORVANE_LAYER_LIBRARIES ${CORVANE_LAYER_LIBRARIES} ${name} PARENT_SCOPE)
  if(CORVANE_LAYER_CHECKS)
    set(check ${name}_check)
    corvane_layer_check_library(${check})
    # The archives by file, so that no library they link comes along; grouped, so that their
    # order does not matter.
    set(archives)
    foreach(used IN LISTS closure)
      list(APPEND archives $<TARGET_FILE:${used}>)
    endforeach()
    set(platform)
    foreach(layer IN LISTS platform_closure)
      list(APPEND platform corvane_platform_${layer}_check)
    endforeach()
    target_link_libraries(${check} PRIVATE
      -Wl,--whole-archive $<TARGET_FILE:${name}> -Wl,--no-whole-archive
      -Wl,--start-group ${archives} -Wl,--end-group ${platform})
    add_dependencies(${check} ${name} ${closure})
  endif()
endfunction()
