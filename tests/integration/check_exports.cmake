# Fails unless the library's dynamic symbol table defines exactly the sixteen exported functions and
# the encoder's stored-name variant.
# Run as: cmake -DNM=<nm> -DLIBRARY=<libkvarchiv64.so> -P check_exports.cmake
cmake_minimum_required(VERSION 3.25)
set(expected
  KVArchiveAddFileToEncoder KVArchiveAddFileToEncoderAs KVArchiveCreate KVArchiveDecoderCreate KVArchiveDecoderRelease
  KVArchiveDecryptAndVerify KVArchiveDoDecryptVerify KVArchiveEncodeToFile KVArchiveEncoderCreate
  KVArchiveEncoderRelease KVArchiveGetASN1EncodedTimestampToken KVArchiveGetDecodeParam
  KVArchiveGetDecodeStatus KVArchiveGetEncodeStatus KVArchiveRelease KVArchiveSetDecodeParam
  KVArchiveSetOutputFolder)
# Symbols the linker defines in every shared object.
set(linker_defined _init _fini __bss_start _edata _end)

execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE listing RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}: ${errors}")
endif()

string(REPLACE "\n" ";" lines "${listing}")
set(defined)
foreach(line IN LISTS lines)
  # "<address> <type> <name>[@<version>]"
  if(line MATCHES "^[0-9a-fA-F]+ [A-Za-z] ([^@ ]+)")
    set(name ${CMAKE_MATCH_1})
    if(NOT name IN_LIST linker_defined)
      list(APPEND defined ${name})
    endif()
  endif()
endforeach()
list(SORT defined)
list(SORT expected)

set(missing ${expected})
list(REMOVE_ITEM missing ${defined})
set(extra ${defined})
list(REMOVE_ITEM extra ${expected})
if(missing OR extra)
  message(FATAL_ERROR "exported symbols differ\n  missing: ${missing}\n  not expected: ${extra}")
endif()
list(LENGTH defined n)
message(STATUS "${n} exported functions, nothing else")
