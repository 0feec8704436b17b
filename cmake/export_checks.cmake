# ctest checks of the built library's export table (label `exports`; no Wine needed).
set(MORVEX_DEF ${PROJECT_SOURCE_DIR}/src/exports/MorvexAPIEx.def)
if(WIN32)
  set(MORVEX_EXPORT_TOOL ${CMAKE_OBJDUMP})
  set(MORVEX_EXPORT_FORMAT pe)
else()
  set(MORVEX_EXPORT_TOOL ${CMAKE_NM})
  set(MORVEX_EXPORT_FORMAT elf)
endif()
add_test(NAME exports
         COMMAND ${CMAKE_COMMAND} -DDEF=${MORVEX_DEF} -DBINARY=$<TARGET_FILE:MorvexAPIEx>
                 -DTOOL=${MORVEX_EXPORT_TOOL} -DFORMAT=${MORVEX_EXPORT_FORMAT}
                 -P ${PROJECT_SOURCE_DIR}/cmake/check_exports.cmake)
set_tests_properties(exports PROPERTIES LABELS exports)
