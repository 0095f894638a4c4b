# Checks the built shared object: it defines exactly the names in the export map, leaves only the
# host services and C library functions undefined, and needs no C++ runtime.
# Usage: cmake -DLIB=path/libmboxfilter.so -DMAP=filter/exports.map -P check_library.cmake
cmake_policy(SET CMP0007 NEW)

file(READ ${MAP} map_text)
string(REGEX MATCH "global:([^}]*)local:" _ "${map_text}")
string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*;" wanted_raw "${CMAKE_MATCH_1}")
set(wanted "")
foreach(entry IN LISTS wanted_raw)
  if(NOT entry STREQUAL "")
    list(APPEND wanted ${entry})
  endif()
endforeach()
list(SORT wanted)

execute_process(COMMAND nm -D --defined-only ${LIB} OUTPUT_VARIABLE defined_text
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REGEX MATCHALL "[^\n]+" defined_lines "${defined_text}")
set(defined "")
foreach(line IN LISTS defined_lines)
  string(REGEX REPLACE "^[0-9a-f]* *[A-Za-z] " "" name "${line}")
  string(REGEX REPLACE "@.*" "" name "${name}")
  # The version node the map creates is not a symbol of ours.
  if(NOT name STREQUAL "" AND NOT line MATCHES " A ")
    list(APPEND defined ${name})
  endif()
endforeach()
list(SORT defined)
if(NOT defined STREQUAL wanted)
  message(FATAL_ERROR "exported names differ from the export map\n  exported: ${defined}\n  wanted:   ${wanted}")
endif()

execute_process(COMMAND nm -D --undefined-only ${LIB} OUTPUT_VARIABLE undefined_text)
string(REGEX MATCHALL "[^\n]+" undefined_lines "${undefined_text}")
set(bad "")
foreach(line IN LISTS undefined_lines)
  string(REGEX REPLACE "^ *[A-Za-z] " "" name "${line}")
  if(name MATCHES "^(SYSNative(Alloc|Lock|Unlock|ReAlloc|Free)|UTGetGlobalOption|UTIsLeadByte)$")
    continue()
  endif()
  if(name MATCHES "@GLIBC_" OR name MATCHES "^(__gmon_start__|_ITM_.*|__cxa_finalize.*)$")
    continue()
  endif()
  # A sanitizer build interposes the C library, whose names then carry no version.
  if(name MATCHES "^__(a|ub)san_" OR name MATCHES "^__sanitizer"
     OR name MATCHES "^(malloc|free|memchr|memcpy|memmove|memset|memcmp|strlen)$")
    continue()
  endif()
  list(APPEND bad ${name})
endforeach()
if(bad)
  message(FATAL_ERROR "unexpected undefined names: ${bad}")
endif()

# The sanitizer runtimes bring the C++ runtime with them; only a plain build can show its absence.
execute_process(COMMAND readelf -d ${LIB} OUTPUT_VARIABLE dynamic_text)
if(NOT SANITIZED AND dynamic_text MATCHES "libstdc\\+\\+|libgcc_s")
  message(FATAL_ERROR "the filter needs a C++ runtime:\n${dynamic_text}")
endif()
message(STATUS "library symbols: ${defined}")
