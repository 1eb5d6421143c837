# The Windows build: the same sources against the real Windows interfaces (no stand-in), with
# libcrypto cross-built once into the build tree (scripts/build-windows-openssl), static zlib and a
# static C and C++ run-time, so the DLLs need only Windows' own libraries and each other.

set(KV_WINDOWS_OPENSSL_DIR ${CMAKE_BINARY_DIR}/openssl CACHE PATH
  "Where scripts/build-windows-openssl left the cross-built libcrypto")
if(NOT EXISTS ${KV_WINDOWS_OPENSSL_DIR}/lib/libcrypto.a)
  message(FATAL_ERROR "No cross-built libcrypto in ${KV_WINDOWS_OPENSSL_DIR}: "
    "run scripts/build-windows-openssl ${KV_WINDOWS_OPENSSL_DIR} (make windows does)")
endif()

# CryptoAPI from advapi32 before crypt32: mingw's libcrypt32.a also carries a few advapi32
# names (CryptGetDefaultProviderW among them), which must not bind to crypt32.dll.
set(KV_WINDOWS_SYSTEM_LIBS advapi32 crypt32 shell32 ws2_32 bcrypt user32)

add_library(OpenSSL::Crypto STATIC IMPORTED GLOBAL)
set_target_properties(OpenSSL::Crypto PROPERTIES
  IMPORTED_LOCATION ${KV_WINDOWS_OPENSSL_DIR}/lib/libcrypto.a
  INTERFACE_INCLUDE_DIRECTORIES ${KV_WINDOWS_OPENSSL_DIR}/include
  INTERFACE_LINK_LIBRARIES "${KV_WINDOWS_SYSTEM_LIBS}")

set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)
find_package(Threads REQUIRED)

# What the stand-in library is on Linux, the system's own libraries are here.
add_library(kvplatform INTERFACE)
target_include_directories(kvplatform INTERFACE ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(kvplatform INTERFACE ${KV_WINDOWS_SYSTEM_LIBS})

# Wide-character Windows headers for Vista and later (the calls are spelled with A/W anyway).
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601 __USE_MINGW_ANSI_STDIO=1)
# The C and C++ run-time and winpthreads go into each module, so nothing but system DLLs is needed.
add_link_options(-static -static-libgcc -static-libstdc++)
set(CMAKE_SHARED_LIBRARY_PREFIX "")
set(CMAKE_IMPORT_LIBRARY_PREFIX "")

# kvarchiv64.def from the Linux version script: the DLL exports exactly the functions it lists.
function(kv_def_from_version_script map def library)
  file(STRINGS ${map} lines)
  set(out "LIBRARY ${library}\nEXPORTS\n")
  set(inGlobal FALSE)
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "global:")
      set(inGlobal TRUE)
    elseif(line STREQUAL "local:")
      set(inGlobal FALSE)
    elseif(inGlobal AND line MATCHES "^([A-Za-z_][A-Za-z0-9_]*);$")
      string(APPEND out "  ${CMAKE_MATCH_1}\n")
    endif()
  endforeach()
  file(CONFIGURE OUTPUT ${def} CONTENT "${out}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${map})
endfunction()

# GoogleTest from Debian's sources (libgtest-dev ships them), built with the cross compiler.
set(KV_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources to build for Windows")
if(EXISTS ${KV_GOOGLETEST_SOURCE}/CMakeLists.txt)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${KV_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()
