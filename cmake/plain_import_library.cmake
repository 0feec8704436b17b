# Writes MorvexAPIEx.lib for a 64-bit DLL. x64 has one calling convention and no decoration,
# so callers reference the plain names the .def exports; mingw's linker makes the mingw import
# library itself (libMorvexAPIEx.dll.a), and only the one for Microsoft's linker is made here.
#   cmake -DHEADER=<MorvexAPIEx.h> -DDEF=<.def> -DOBJECTS=<obj|obj|...> -DNM=<nm>
#         -DDLL_NAME=<MorvexAPIEx.dll> [-DLLVM_DLLTOOL=<llvm-dlltool> -DMSVC_OUTPUT=<.lib>]
#         [-DEXPORT_LIST=<X-macro list to write>] -P this
# The header and the .def must name the same exports, and the library's objects must define
# each under its plain name (a decorated one would mean a 32-bit object slipped in).
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/def_file.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/header_exports.cmake)

morvex_read_def(${DEF} names aliases)
morvex_read_header_exports(${HEADER} header_names header_decorated)

string(REPLACE "|" ";" objects "${OBJECTS}")
execute_process(COMMAND ${NM} -g --defined-only ${objects} OUTPUT_VARIABLE dump
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "plain_import_library: ${NM} failed (${status})")
endif()
string(REGEX MATCHALL " T [A-Za-z_][A-Za-z0-9_@]*" defined "${dump}")
string(REPLACE " T " "" defined "${defined}")
foreach(pair IN LISTS aliases)
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 alias)
  list(GET pair 1 target)
  if(target IN_LIST defined)
    list(APPEND defined ${alias})
  endif()
endforeach()

set(failures "")
set(entries "")
foreach(name IN LISTS header_names)
  if(NOT name IN_LIST names)
    list(APPEND failures "${name}: declared in the header but not exported by the .def")
  endif()
endforeach()
foreach(name IN LISTS names)
  if(NOT name IN_LIST header_names)
    list(APPEND failures "${name}: exported by the .def but not declared in the header")
  elseif(NOT name IN_LIST defined)
    list(APPEND failures "${name}: no definition under its plain name in the library's objects")
  endif()
  string(APPEND entries "MORVEX_EXPORT_ENTRY(${name})\n")
endforeach()
if(failures)
  list(JOIN failures "\n  " failure_text)
  message(FATAL_ERROR "plain_import_library:\n  ${failure_text}")
endif()
if(EXPORT_LIST)
  file(WRITE ${EXPORT_LIST} "${entries}")
endif()

if(LLVM_DLLTOOL AND MSVC_OUTPUT)
  execute_process(COMMAND ${LLVM_DLLTOOL} -m i386:x86-64 -d ${DEF} -D ${DLL_NAME}
                          -l ${MSVC_OUTPUT}
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "plain_import_library: ${LLVM_DLLTOOL} failed (${status})")
  endif()
endif()
