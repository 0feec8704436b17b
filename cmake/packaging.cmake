# Install rules: the library, its public header, a pkg-config file and a CMake package
# (find_package(MorvexAPIEx) gives MorvexAPIEx::MorvexAPIEx). The version comes from project().
include(CMakePackageConfigHelpers)

install(TARGETS MorvexAPIEx EXPORT MorvexAPIExTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/MorvexAPIEx.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(WIN32)
  # Callers with other toolchains make their own import library from the export table.
  install(FILES ${PROJECT_SOURCE_DIR}/src/exports/MorvexAPIEx.def
          DESTINATION ${CMAKE_INSTALL_LIBDIR})
  # Microsoft's linker takes this one (x86 platform), beside mingw's libMorvexAPIEx.dll.a.
  if(MORVEX_MSVC_IMPORT_LIBRARY)
    install(FILES ${MORVEX_MSVC_IMPORT_LIBRARY} DESTINATION ${CMAKE_INSTALL_LIBDIR})
  endif()
endif()
# The C# declarations and their sample, for .NET and Mono callers of either library.
install(FILES ${PROJECT_SOURCE_DIR}/bindings/dotnet/MorvexApi.cs
              ${PROJECT_SOURCE_DIR}/bindings/dotnet/Sample.cs
        DESTINATION ${CMAKE_INSTALL_DATADIR}/MorvexAPIEx/dotnet)

set(MORVEX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/MorvexAPIEx)
install(EXPORT MorvexAPIExTargets NAMESPACE MorvexAPIEx:: DESTINATION ${MORVEX_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/MorvexAPIExConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/MorvexAPIExConfig.cmake
                              INSTALL_DESTINATION ${MORVEX_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/MorvexAPIExConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/MorvexAPIExConfig.cmake
              ${CMAKE_BINARY_DIR}/MorvexAPIExConfigVersion.cmake
        DESTINATION ${MORVEX_CMAKE_DIR})

# Relocatable: the prefix is found from where the .pc file lies.
file(RELATIVE_PATH MORVEX_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" MORVEX_PC_TO_PREFIX "${MORVEX_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/MorvexAPIEx.pc.in ${CMAKE_BINARY_DIR}/MorvexAPIEx.pc
               @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/MorvexAPIEx.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
