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
                 -DPLATFORM=${MORVEX_WINDOWS_PLATFORM}
                 -P ${PROJECT_SOURCE_DIR}/cmake/check_exports.cmake)
set_tests_properties(exports PROPERTIES LABELS exports)

if(WIN32)
  # The import libraries: each name a caller of this platform references imports the plain
  # export (decorated for x86's __stdcall, plain for x64).
  find_program(MORVEX_LLVM_READOBJ NAMES llvm-readobj llvm-readobj-16 llvm-readobj-15
                                         llvm-readobj-14)
  find_program(MORVEX_LLVM_NM NAMES llvm-nm llvm-nm-16 llvm-nm-15 llvm-nm-14)
  add_test(NAME import_library
           COMMAND ${CMAKE_COMMAND} -DHEADER=${PROJECT_SOURCE_DIR}/include/MorvexAPIEx.h
                   -DDEF=${MORVEX_DEF} -DDLL_NAME=$<TARGET_FILE_NAME:MorvexAPIEx>
                   -DLIBRARY=$<TARGET_LINKER_FILE_DIR:MorvexAPIEx>/MorvexAPIEx.lib
                   -DREADOBJ=${MORVEX_LLVM_READOBJ} -DLLVM_NM=${MORVEX_LLVM_NM}
                   -DMINGW_LIBRARY=$<TARGET_LINKER_FILE:MorvexAPIEx> -DNM=${CMAKE_NM}
                   -DPLATFORM=${MORVEX_WINDOWS_PLATFORM}
                   -P ${PROJECT_SOURCE_DIR}/cmake/check_import_library.cmake)
  set_tests_properties(import_library PROPERTIES LABELS exports
                                                 SKIP_REGULAR_EXPRESSION "skipped: ")

  # The same checks told the other platform: they must tell this DLL and its import library
  # from the other platform's.
  if(MORVEX_WINDOWS_PLATFORM STREQUAL "x64")
    set(MORVEX_OTHER_PLATFORM x86)
  else()
    set(MORVEX_OTHER_PLATFORM x64)
  endif()
  add_test(NAME exports_of_the_other_platform
           COMMAND ${CMAKE_COMMAND} -DDEF=${MORVEX_DEF} -DBINARY=$<TARGET_FILE:MorvexAPIEx>
                   -DTOOL=${MORVEX_EXPORT_TOOL} -DFORMAT=${MORVEX_EXPORT_FORMAT}
                   -DPLATFORM=${MORVEX_OTHER_PLATFORM}
                   -P ${PROJECT_SOURCE_DIR}/cmake/check_exports.cmake)
  add_test(NAME import_library_of_the_other_platform
           COMMAND ${CMAKE_COMMAND} -DHEADER=${PROJECT_SOURCE_DIR}/include/MorvexAPIEx.h
                   -DDEF=${MORVEX_DEF} -DDLL_NAME=$<TARGET_FILE_NAME:MorvexAPIEx>
                   -DLIBRARY=$<TARGET_LINKER_FILE_DIR:MorvexAPIEx>/MorvexAPIEx.lib
                   -DREADOBJ=${MORVEX_LLVM_READOBJ} -DLLVM_NM=${MORVEX_LLVM_NM}
                   -DMINGW_LIBRARY=$<TARGET_LINKER_FILE:MorvexAPIEx> -DNM=${CMAKE_NM}
                   -DPLATFORM=${MORVEX_OTHER_PLATFORM}
                   -P ${PROJECT_SOURCE_DIR}/cmake/check_import_library.cmake)
  set_tests_properties(exports_of_the_other_platform PROPERTIES LABELS exports
                       PASS_REGULAR_EXPRESSION "image, not the PE32")
  set_tests_properties(import_library_of_the_other_platform PROPERTIES LABELS exports
                       PASS_REGULAR_EXPRESSION "member, not COFF-"
                       SKIP_REGULAR_EXPRESSION "skipped: ")
endif()
