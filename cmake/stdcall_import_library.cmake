# Writes the DLL's import libraries so that __stdcall callers link: their objects reference
# decorated names (_KelOpenDeviceEx@24) while the DLL exports the plain names of the .def.
#   cmake -DHEADER=<MorvexAPIEx.h> -DDEF=<.def> -DOBJECTS=<obj|obj|...> -DNM=<nm>
#         -DDLLTOOL=<dlltool> -DDLL_NAME=<MorvexAPIEx.dll> -DWORK_DEF=<decorated .def to write>
#         -DOUTPUT=<lib.a> [-DLLVM_DLLTOOL=<llvm-dlltool> -DMSVC_OUTPUT=<MorvexAPIEx.lib>]
#         [-DEXPORT_LIST=<X-macro list to write>] -P this
# The decoration (@ bytes of arguments) of each name comes from the header's prototypes; the
# library's own objects must carry the same one, and the header and the .def must name the
# same exports.
#   OUTPUT        mingw's long import format (GNU dlltool).
#   MSVC_OUTPUT   the short import format that Microsoft's linker reads (llvm-dlltool).
#   EXPORT_LIST   one MORVEX_EXPORT_ENTRY(Name) line per export, for test programs.
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/def_file.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/header_exports.cmake)

morvex_read_def(${DEF} names aliases)
morvex_read_header_exports(${HEADER} header_names header_decorated)
foreach(entry IN LISTS header_decorated)
  string(REGEX MATCH "^([^@]+)(@[0-9]+)$" _ "${entry}")
  set(header_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
endforeach()

string(REPLACE "|" ";" objects "${OBJECTS}")
execute_process(COMMAND ${NM} -g --defined-only ${objects} OUTPUT_VARIABLE dump
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "stdcall_import_library: ${NM} failed (${status})")
endif()
string(REPLACE "\n" ";" dump_lines "${dump}")
foreach(line IN LISTS dump_lines)
  if(line MATCHES " T _([A-Za-z_][A-Za-z0-9_]*)(@[0-9]+)$")
    set(object_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
  endif()
endforeach()
# An alias is defined by its target's code.
foreach(pair IN LISTS aliases)
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 alias)
  list(GET pair 1 target)
  if(NOT DEFINED object_${alias} AND DEFINED object_${target})
    set(object_${alias} ${object_${target}})
  endif()
endforeach()

set(failures "")
foreach(name IN LISTS header_names)
  if(NOT name IN_LIST names)
    list(APPEND failures "${name}: declared in the header but not exported by the .def")
  endif()
endforeach()
set(text "LIBRARY ${DLL_NAME}\nEXPORTS\n")
set(entries "")
foreach(name IN LISTS names)
  if(NOT DEFINED header_${name})
    list(APPEND failures "${name}: exported by the .def but not declared in the header")
  elseif(NOT DEFINED object_${name})
    list(APPEND failures "${name}: no __stdcall definition found (declared with MORVEX_CALL?)")
  elseif(NOT object_${name} STREQUAL header_${name})
    list(APPEND failures
         "${name}: the header gives ${name}${header_${name}}, the code ${name}${object_${name}}")
  endif()
  string(APPEND text "    ${name}${header_${name}}\n")
  string(APPEND entries "MORVEX_EXPORT_ENTRY(${name})\n")
endforeach()
if(failures)
  list(JOIN failures "\n  " failure_text)
  message(FATAL_ERROR "stdcall_import_library:\n  ${failure_text}")
endif()
file(WRITE ${WORK_DEF} "${text}")
if(EXPORT_LIST)
  file(WRITE ${EXPORT_LIST} "${entries}")
endif()

# --kill-at: each decorated symbol imports the plain name.
execute_process(COMMAND ${DLLTOOL} --input-def ${WORK_DEF} --dllname ${DLL_NAME}
                        --output-lib ${OUTPUT} --kill-at
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "stdcall_import_library: ${DLLTOOL} failed (${status})")
endif()

# -k: each `_Name@N` becomes an import descriptor of name type "undecorate", which the loader
# resolves to `Name`, as Microsoft's lib.exe makes them for __stdcall functions.
if(LLVM_DLLTOOL AND MSVC_OUTPUT)
  execute_process(COMMAND ${LLVM_DLLTOOL} -m i386 -d ${WORK_DEF} -D ${DLL_NAME}
                          -l ${MSVC_OUTPUT} -k
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "stdcall_import_library: ${LLVM_DLLTOOL} failed (${status})")
  endif()
endif()
