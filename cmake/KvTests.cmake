# Test registration: every *_test.cc of a tests/<folder> becomes its own GoogleTest program,
# registered with CTest under the folder's label, so `ctest -L <folder>` runs one subsystem.
if(NOT TARGET GTest::gtest)  # the Windows build makes its own from the sources
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)

set(KV_FIXTURES_DIR ${PROJECT_SOURCE_DIR}/tests/fixtures)

# kv_test_folder(<label> LIBS <libraries...>)
function(kv_test_folder label)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc)
  set(targets)
  foreach(src IN LISTS srcs)
    get_filename_component(name ${src} NAME_WE)
    set(t ${label}_${name})
    add_executable(${t} ${src})
    set_target_properties(${t} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    target_compile_definitions(${t} PRIVATE
      KV_FIXTURES_DIR="${KV_FIXTURES_DIR}"
      KV_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
      KV_TEST_BIN_DIR="${CMAKE_BINARY_DIR}/tests")
    target_link_libraries(${t} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
    gtest_discover_tests(${t}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS ${label})
    list(APPEND targets ${t})
  endforeach()
  add_custom_target(${label}_tests)
  if(targets)
    add_dependencies(${label}_tests ${targets})
  endif()
endfunction()
