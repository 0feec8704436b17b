# Install rules for the two programs, and their manual pages made by help2man from their own
# --help and --version texts (native builds only: the programs must run to be asked).
set(MORVEX_PROGRAMS)
foreach(program morvex morvex-sim)
  if(TARGET ${program})
    list(APPEND MORVEX_PROGRAMS ${program})
  endif()
endforeach()
if(NOT MORVEX_PROGRAMS)
  return()
endif()

# The tool finds the library beside it in any prefix, without ldconfig or LD_LIBRARY_PATH.
if(TARGET morvex AND NOT WIN32)
  file(RELATIVE_PATH MORVEX_BIN_TO_LIB /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${CMAKE_INSTALL_LIBDIR})
  set_target_properties(morvex PROPERTIES INSTALL_RPATH "$ORIGIN/${MORVEX_BIN_TO_LIB}")
endif()
install(TARGETS ${MORVEX_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

find_program(MORVEX_HELP2MAN help2man)
if(CMAKE_CROSSCOMPILING OR NOT MORVEX_HELP2MAN)
  if(NOT CMAKE_CROSSCOMPILING)
    message(STATUS "help2man not found: no manual pages (scripts/setup installs it)")
  endif()
  return()
endif()

set(MORVEX_MAN_NAME_morvex "drive a fingerprint module from the command line")
set(MORVEX_MAN_NAME_morvex-sim "a virtual fingerprint module on a pseudo-terminal")
set(MORVEX_MAN_PAGES)
foreach(program ${MORVEX_PROGRAMS})
  set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${MORVEX_HELP2MAN} --no-info --no-discard-stderr --section=1
            --name=${MORVEX_MAN_NAME_${program}} --output=${page} $<TARGET_FILE:${program}>
    DEPENDS ${program}
    COMMENT "Manual page of ${program}"
    VERBATIM)
  list(APPEND MORVEX_MAN_PAGES ${page})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${MORVEX_MAN_PAGES})
install(FILES ${MORVEX_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
