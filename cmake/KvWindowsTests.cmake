# The test programs of the Windows build, run under Wine (CMAKE_CROSSCOMPILING_EMULATOR). Only
# programs that do not reach the Linux stand-in are built: a test whose source, or a test support
# header it includes, uses the stand-in's controls, its store helpers or its own headers stays
# Linux-only, as does every test of platform/ and of the tool.

set(KV_FIXTURES_DIR ${PROJECT_SOURCE_DIR}/tests/fixtures)
set(KV_WINDOWS_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH "The Wine prefix the tests run in")

set(KV_WINDOWS_TEST_FOLDERS api asn1 base crypto decode encode format logging streams integration windows)
set(KV_WINDOWS_TEST_LIBS_api kv_api)
set(KV_WINDOWS_TEST_LIBS_asn1 kv_asn1)
set(KV_WINDOWS_TEST_LIBS_base kv_base)
set(KV_WINDOWS_TEST_LIBS_crypto kv_crypto)
set(KV_WINDOWS_TEST_LIBS_decode kv_decode)
set(KV_WINDOWS_TEST_LIBS_encode kv_encode)
set(KV_WINDOWS_TEST_LIBS_format kv_format)
set(KV_WINDOWS_TEST_LIBS_logging kvlog64)
set(KV_WINDOWS_TEST_LIBS_streams kv_streams)
set(KV_WINDOWS_TEST_LIBS_integration kvarchiv64 kvplatform kvlog64 kv_format OpenSSL::Crypto)
# tests/windows: tests of what only the Windows build has (its *_test.cc are not built on Linux).
set(KV_WINDOWS_TEST_LIBS_windows kvlog64)

set(KV_STANDIN_PATTERN "platform_testing\\.h|KvStore|kvarchiv/platform/|KVARCHIV_STORE")

# Programs whose test code itself needs POSIX: the log file test sets TZ, raises signals and checks
# file modes (the Win32 log output has its own test in tests/windows). Linux-only.
set(KV_WINDOWS_TEST_EXCLUDE logging_log_file_test)

# Whether src, or a quoted header it includes from its own folder (transitively), uses the stand-in.
function(kv_uses_standin src out)
  set(pending ${src})
  set(seen)
  set(result FALSE)
  while(pending)
    list(POP_FRONT pending file)
    if(file IN_LIST seen OR NOT EXISTS ${file})
      continue()
    endif()
    list(APPEND seen ${file})
    file(READ ${file} text)
    if(text MATCHES "${KV_STANDIN_PATTERN}")
      set(result TRUE)
      break()
    endif()
    get_filename_component(dir ${file} DIRECTORY)
    string(REGEX MATCHALL "#include \"[^\"]+\"" includes "${text}")
    foreach(inc IN LISTS includes)
      string(REGEX REPLACE "#include \"([^\"]+)\"" "\\1" name "${inc}")
      list(APPEND pending ${dir}/${name} ${PROJECT_SOURCE_DIR}/tests/${name})
    endforeach()
  endwhile()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

set(KV_WINDOWS_TEST_ENVIRONMENT
  "WINEPREFIX=${KV_WINDOWS_WINEPREFIX}" "WINEDEBUG=-all" "WINEDLLOVERRIDES=mscoree,mshtml=")

add_custom_target(windows_tests)
foreach(label IN LISTS KV_WINDOWS_TEST_FOLDERS)
  file(GLOB srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${label}/*_test.cc)
  foreach(src IN LISTS srcs)
    get_filename_component(name ${src} NAME_WE)
    set(t ${label}_${name})
    if(t IN_LIST KV_WINDOWS_TEST_EXCLUDE)
      continue()
    endif()
    kv_uses_standin(${src} standin)
    if(standin)
      continue()
    endif()
    add_executable(${t} ${src})
    set_target_properties(${t} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
    target_include_directories(${t} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests/${label})
    target_compile_definitions(${t} PRIVATE
      KV_FIXTURES_DIR="${KV_FIXTURES_DIR}"
      KV_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
      KV_TEST_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
    target_link_libraries(${t} PRIVATE ${KV_WINDOWS_TEST_LIBS_${label}} GTest::gtest GTest::gmock
      GTest::gtest_main Threads::Threads)
    # One Wine start per program: its tests run in it, in order.
    add_test(NAME ${t} COMMAND ${t} --gtest_brief=1)
    set_tests_properties(${t} PROPERTIES LABELS "${label};windows"
      ENVIRONMENT "${KV_WINDOWS_TEST_ENVIRONMENT}")
    add_dependencies(windows_tests ${t})
  endforeach()
endforeach()

# Interoperation: the Linux build's program writes archives that this build's program reads under
# Wine, and the reverse (tests/windows/interop.sh). The Linux build is make's build/ unless told.
set(KV_LINUX_BUILD_DIR ${PROJECT_SOURCE_DIR}/build CACHE PATH "The Linux build whose kv_interop is the other side")
add_executable(kv_interop ${PROJECT_SOURCE_DIR}/tests/windows/interop.cc)
target_link_libraries(kv_interop PRIVATE kvarchiv64 kvplatform)
set_target_properties(kv_interop PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
add_dependencies(windows_tests kv_interop)
add_test(NAME windows_interop
  COMMAND bash ${PROJECT_SOURCE_DIR}/tests/windows/interop.sh ${KV_LINUX_BUILD_DIR}/tests/kv_interop
          $<TARGET_FILE:kv_interop> ${KV_WINE})
set_tests_properties(windows_interop PROPERTIES LABELS "integration;windows"
  ENVIRONMENT "${KV_WINDOWS_TEST_ENVIRONMENT}")

# The tool under Wine: its MY store in this tree's Wine prefix, and names carried across with the
# Linux build's tool (tests/windows/tool.sh).
add_dependencies(windows_tests kvarchiv)
add_test(NAME windows_tool
  COMMAND bash ${PROJECT_SOURCE_DIR}/tests/windows/tool.sh $<TARGET_FILE:kvarchiv> ${KV_WINE}
          ${KV_LINUX_BUILD_DIR}/bin/kvarchiv)
set_tests_properties(windows_tool PROPERTIES LABELS "tools;windows"
  ENVIRONMENT "${KV_WINDOWS_TEST_ENVIRONMENT}")
