# Checks a built library against the export table src/exports/MorvexAPIEx.def:
#   cmake -DDEF=<.def> -DBINARY=<library> -DTOOL=<nm or objdump> -DFORMAT=<elf|pe> -P this
# elf: `nm -D --defined-only` lists exactly the names of the .def.
# pe:  `objdump -p` lists exactly those names, undecorated; each alias `A = B` has B's address;
#      the DLL imports only system DLLs; with -DPLATFORM=x86 or x64, the image is a PE32 or a
#      PE32+ one (a 64-bit program cannot load the other, and the reverse).
cmake_minimum_required(VERSION 3.20)

# Windows system DLLs the product may import (case-insensitive). The compiler runtime must be
# linked statically, so libgcc_s*, libstdc++*, libwinpthread* never appear here.
set(SYSTEM_DLLS kernel32 user32 gdi32 msvcrt comctl32 advapi32 setupapi cfgmgr32 shell32
                ole32 comdlg32 ws2_32)

foreach(var DEF BINARY TOOL FORMAT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_exports: ${var} not given")
  endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/def_file.cmake)
morvex_read_def(${DEF} expected aliases)
list(SORT expected)

# ---- the binary ----
if(FORMAT STREQUAL "elf")
  set(command ${TOOL} -D --defined-only ${BINARY})
else()
  set(command ${TOOL} -p ${BINARY})
endif()
execute_process(COMMAND ${command} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "check_exports: '${command}' failed (${status})")
endif()
string(REPLACE "\n" ";" dump_lines "${dump}")

set(actual "")
set(failures "")
if(FORMAT STREQUAL "elf")
  foreach(line IN LISTS dump_lines)
    if(line MATCHES "^[0-9a-fA-F]+ [A-Za-z] (.+)$")
      list(APPEND actual ${CMAKE_MATCH_1})
    endif()
  endforeach()
else()
  # Export Address Table rows "[   i] +base[  n] rva Export RVA", then the name table rows
  # "[   i] Name" where i indexes the address table.
  set(section "")
  set(imports "")
  foreach(line IN LISTS dump_lines)
    if(line MATCHES "^Magic[ \t]+[0-9a-fA-F]+[ \t]+\\((PE32\\+?)\\)")
      set(image_format ${CMAKE_MATCH_1})
    elseif(line MATCHES "DLL Name: (.+)$")
      string(STRIP "${CMAKE_MATCH_1}" dll)
      list(APPEND imports ${dll})
    elseif(line MATCHES "^Export Address Table")
      set(section address)
    elseif(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
      set(section names)
    elseif(line MATCHES "^[ \t]*$")
      set(section "")
    elseif(section STREQUAL "address" AND line MATCHES "^\t\\[ *([0-9]+)\\] \\+base\\[ *[0-9]+\\] +([0-9a-fA-F]+) ")
      set(rva_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
    elseif(section STREQUAL "names" AND line MATCHES "^\t\\[ *([0-9]+)\\] (.+)$")
      string(STRIP "${CMAKE_MATCH_2}" name)
      list(APPEND actual ${name})
      set(address_of_${name} "${rva_${CMAKE_MATCH_1}}")
    endif()
  endforeach()

  foreach(pair IN LISTS aliases)
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 alias)
    list(GET pair 1 target)
    if(NOT DEFINED address_of_${alias} OR NOT "${address_of_${alias}}" STREQUAL "${address_of_${target}}")
      list(APPEND failures "${alias} is not at the address of ${target} (${address_of_${alias}} vs ${address_of_${target}})")
    endif()
  endforeach()

  set(wanted_format_x86 PE32)
  set(wanted_format_x64 PE32+)
  if(PLATFORM AND NOT "${image_format}" STREQUAL "${wanted_format_${PLATFORM}}")
    list(APPEND failures "a ${image_format} image, not the ${wanted_format_${PLATFORM}} of ${PLATFORM}")
  endif()

  foreach(dll IN LISTS imports)
    string(TOLOWER "${dll}" lower)
    string(REGEX REPLACE "\\.dll$" "" lower "${lower}")
    if(NOT lower IN_LIST SYSTEM_DLLS)
      list(APPEND failures "imports ${dll}, which is not a system DLL (link it statically, or add a real system DLL to SYSTEM_DLLS in cmake/check_exports.cmake)")
    endif()
  endforeach()
endif()
list(SORT actual)

set(missing ${expected})
list(REMOVE_ITEM missing ${actual} "")
set(extra ${actual})
list(REMOVE_ITEM extra ${expected} "")
foreach(name IN LISTS missing)
  list(APPEND failures "missing export: ${name}")
endforeach()
foreach(name IN LISTS extra)
  list(APPEND failures "export not in the .def: ${name}")
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "${BINARY}:\n  ${text}")
endif()
list(LENGTH actual count)
if(image_format)
  set(image_format "${image_format}, ")
endif()
message(STATUS "${BINARY}: ${image_format}${count} exports as in ${DEF}")
