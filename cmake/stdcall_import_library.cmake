# Writes the DLL's import library so that __stdcall callers link: their objects reference
# decorated names (_KelOpenDeviceEx@24) while the DLL exports the plain names of the .def.
#   cmake -DDEF=<.def> -DOBJECTS=<obj|obj|...> -DNM=<nm> -DDLLTOOL=<dlltool>
#         -DDLL_NAME=<MorvexAPIEx.dll> -DWORK_DEF=<decorated .def to write> -DOUTPUT=<lib.a> -P this
# The decoration (@ bytes of arguments) of each name is read from the library's own objects;
# an export without one is not __stdcall, which is an error.
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/def_file.cmake)

morvex_read_def(${DEF} names aliases)
string(REPLACE "|" ";" objects "${OBJECTS}")
execute_process(COMMAND ${NM} -g --defined-only ${objects} OUTPUT_VARIABLE dump
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "stdcall_import_library: ${NM} failed (${status})")
endif()
string(REPLACE "\n" ";" dump_lines "${dump}")
foreach(line IN LISTS dump_lines)
  if(line MATCHES " T _([A-Za-z_][A-Za-z0-9_]*)(@[0-9]+)$")
    set(decoration_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
  endif()
endforeach()

# An alias has its target's signature.
foreach(pair IN LISTS aliases)
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 alias)
  list(GET pair 1 target)
  if(NOT DEFINED decoration_${alias} AND DEFINED decoration_${target})
    set(decoration_${alias} ${decoration_${target}})
  endif()
endforeach()

set(text "LIBRARY ${DLL_NAME}\nEXPORTS\n")
set(failures "")
foreach(name IN LISTS names)
  if(NOT DEFINED decoration_${name})
    list(APPEND failures "${name}: no __stdcall definition found (declared with MORVEX_CALL?)")
  endif()
  string(APPEND text "    ${name}${decoration_${name}}\n")
endforeach()
if(failures)
  list(JOIN failures "\n  " failure_text)
  message(FATAL_ERROR "stdcall_import_library:\n  ${failure_text}")
endif()
file(WRITE ${WORK_DEF} "${text}")

# --kill-at: each decorated symbol imports the plain name.
execute_process(COMMAND ${DLLTOOL} --input-def ${WORK_DEF} --dllname ${DLL_NAME}
                        --output-lib ${OUTPUT} --kill-at
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "stdcall_import_library: ${DLLTOOL} failed (${status})")
endif()
