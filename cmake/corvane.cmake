# corvane_test(NAME SOURCES a.cpp b.cpp LIBS x y [LABELS label] [TIMEOUT s] [LOCK resource])
# One GoogleTest binary; each of its tests becomes a ctest test carrying every label given.
# LOCK names a resource that no two tests holding it use at once (ctest RESOURCE_LOCK).
find_package(GTest)
if(NOT GTest_FOUND)
  message(FATAL_ERROR "The tests need GoogleTest (Debian packages libgtest-dev and libgmock-dev; "
    "scripts/install-deps installs them); -DCORVANE_TESTS=OFF builds the programs without the tests.")
endif()
include(GoogleTest)
function(corvane_test name)
  cmake_parse_arguments(T "" "TIMEOUT;LOCK" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  # A test of the module's code starts with the set-up of the module's entry routine.
  set(core OFF)
  foreach(lib IN LISTS T_LIBS)
    if(lib STREQUAL "corvane_core" OR lib IN_LIST CORVANE_LAYER_LIBRARIES)
      set(core ON)
    endif()
  endforeach()
  if(core)
    target_link_libraries(${name} PRIVATE GTest::gtest corvane_core_test_main ${T_LIBS})
  else()
    target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main ${T_LIBS})
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(lock)
  if(T_LOCK)
    set(lock RESOURCE_LOCK ${T_LOCK})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests
    PROPERTIES TIMEOUT ${T_TIMEOUT} ${lock}
    EXTRA_ARGS --gtest_color=no)
  # The discovered tests take their properties as a flat list, where a second label would become
  # a property name: the labels are set by a script ctest runs after the discovery.
  if(T_LABELS)
    set(label_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${label_script}
      "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${T_LABELS}\")\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_script})
  endif()
endfunction()
