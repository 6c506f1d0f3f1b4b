# Installation: the module, the libraries and headers of the bitmap library,
# a CMake package so native callers can find_package(kto_BlankPage), and on
# Linux the pkg-config files kto-blankpage.pc (the module) and kto-bitmap.pc
# (the static libraries). Windows builds install lua51.dll, its import
# library and headers too.
#
#   kto_install_headers(subdir files...)   headers under include/kto_BlankPage/subdir
#   kto_install_package(static targets...) the module, those libraries, the package files
include(CMakePackageConfigHelpers)

# Writes and installs one pkg-config file from cmake/NAME.pc.in. Its prefix
# is found from the file's own folder, so the installed tree can move.
function(kto_install_pkgconfig name)
    file(RELATIVE_PATH KTO_PC_PREFIX_FROM_PCDIR "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
    string(REGEX REPLACE "/$" "" KTO_PC_PREFIX_FROM_PCDIR "${KTO_PC_PREFIX_FROM_PCDIR}")
    configure_file(${PROJECT_SOURCE_DIR}/cmake/${name}.pc.in ${PROJECT_BINARY_DIR}/${name}.pc @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/${name}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()

function(kto_install_headers subdir)
    install(FILES ${ARGN} DESTINATION ${KTO_INSTALL_INCLUDEDIR}/${subdir})
endfunction()

function(kto_install_package)
    install(TARGETS kto_BlankPageDetection
            EXPORT kto_BlankPageTargets
            LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
            RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
            ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
    install(TARGETS ${ARGN}
            EXPORT kto_BlankPageTargets
            ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
    if(WIN32)
        # The interpreter the module links, for engines and native callers.
        install(FILES ${KTO_WINDOWS_LUA_DIR}/bin/lua51.dll ${KTO_WINDOWS_LUA_DIR}/bin/lua.exe
                DESTINATION ${CMAKE_INSTALL_BINDIR})
        install(FILES ${KTO_WINDOWS_LUA_DIR}/lib/liblua51.dll.a DESTINATION ${CMAKE_INSTALL_LIBDIR})
        # KTO_STATIC_RUNTIME=OFF: the runtime DLLs the module imports, beside it.
        if(KTO_RUNTIME_DLLS)
            install(FILES ${KTO_RUNTIME_DLLS} DESTINATION ${CMAKE_INSTALL_BINDIR})
        endif()
        install(DIRECTORY ${KTO_WINDOWS_LUA_DIR}/include/ DESTINATION ${KTO_INSTALL_INCLUDEDIR}/lua)
    endif()
    if(NOT WIN32)
        kto_install_pkgconfig(kto-blankpage)
        kto_install_pkgconfig(kto-bitmap)
    endif()
    set(configDir ${CMAKE_INSTALL_LIBDIR}/cmake/kto_BlankPage)
    install(EXPORT kto_BlankPageTargets NAMESPACE kto:: DESTINATION ${configDir})
    configure_package_config_file(cmake/kto_BlankPageConfig.cmake.in
        ${CMAKE_CURRENT_BINARY_DIR}/kto_BlankPageConfig.cmake
        INSTALL_DESTINATION ${configDir})
    write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/kto_BlankPageConfigVersion.cmake
        COMPATIBILITY SameMajorVersion)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kto_BlankPageConfig.cmake
                  ${CMAKE_CURRENT_BINARY_DIR}/kto_BlankPageConfigVersion.cmake
            DESTINATION ${configDir})
endfunction()
