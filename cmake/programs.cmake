# Install rules for the two programs and their manual pages.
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

# The manual pages, written by hand, with the version filled in.
set(MORVEX_MAN_PAGES)
foreach(program ${MORVEX_PROGRAMS})
  set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
  configure_file(${PROJECT_SOURCE_DIR}/docs/man/${program}.1.in ${page} @ONLY)
  list(APPEND MORVEX_MAN_PAGES ${page})
endforeach()
install(FILES ${MORVEX_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
