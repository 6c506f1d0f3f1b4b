# Installation: the module, the libraries and headers of the bitmap library,
# a CMake package so native callers can find_package(kto_BlankPage), and on
# Linux the pkg-config files kto-blankpage.pc (the module) and kto-bitmap.pc
# (the static libraries). Windows builds install lua51.dll, its import
# library and headers too.
#
#   kto_install_interface_headers(subdir files...)   headers of the module's exported interface
#   kto_install_headers(subdir files...)             headers of the bitmap library's static libraries
#   kto_install_package(static targets...)           the module, those libraries, the package files
#   kto_install_manual_page(page)                    a roff page NAME.N, gzip-compressed, into section N
#
# Install components (cmake/Package.cmake picks them for the packages):
#   module     the module; on Windows its import library, Lua's DLL, import
#              library and lua.exe, and the runtime DLLs of KTO_STATIC_RUNTIME=OFF
#   interface  the headers of the module's exported interface (C headers and
#              CImageTransform's), on Windows Lua's headers
#   library    the static libraries, their C++ headers, the CMake and pkg-config files
#   docs       the licence; on Windows also the notices of what the DLL carries and README.txt
include(CMakePackageConfigHelpers)

function(kto_install_interface_headers subdir)
    install(FILES ${ARGN} DESTINATION ${KTO_INSTALL_INCLUDEDIR}/${subdir} COMPONENT interface)
endfunction()

function(kto_install_headers subdir)
    install(FILES ${ARGN} DESTINATION ${KTO_INSTALL_INCLUDEDIR}/${subdir} COMPONENT library)
endfunction()

# Writes and installs one pkg-config file from cmake/NAME.pc.in. Its prefix
# is found from the file's own folder, so the installed tree can move.
function(kto_install_pkgconfig name)
    file(RELATIVE_PATH KTO_PC_PREFIX_FROM_PCDIR "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
    string(REGEX REPLACE "/$" "" KTO_PC_PREFIX_FROM_PCDIR "${KTO_PC_PREFIX_FROM_PCDIR}")
    configure_file(${PROJECT_SOURCE_DIR}/cmake/${name}.pc.in ${PROJECT_BINARY_DIR}/${name}.pc @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/${name}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT library)
endfunction()

# Installs the roff manual page `page` (a file NAME.N beside the calling
# CMakeLists.txt, or a full path) into section N of the manual, compressed as
# Debian keeps manual pages (gzip -9n: no name or time inside, so the package
# comes out the same on every build). Unspecified component, like the host.
function(kto_install_manual_page page)
    get_filename_component(source ${page} ABSOLUTE)
    get_filename_component(name ${page} NAME)
    if(NOT name MATCHES "\\.([1-9])$")
        message(FATAL_ERROR "kto_install_manual_page: ${name} does not end in a section number")
    endif()
    set(section ${CMAKE_MATCH_1})
    find_program(KTO_GZIP gzip REQUIRED)
    set(compressed ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz)
    add_custom_command(OUTPUT ${compressed}
        COMMAND sh -c "\"$1\" -9nc \"$2\" > \"$3\"" sh ${KTO_GZIP} ${source} ${compressed}
        DEPENDS ${source} VERBATIM)
    add_custom_target(manual_page_${name} ALL DEPENDS ${compressed})
    install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endfunction()

# The docs component. Linux: LICENSE as the package's copyright file.
# Windows: LICENSE.txt, the notices of what the DLL carries (Lua's, and
# mingw-w64's for the runtime pieces linked in) and README.txt at the top.
function(kto_install_licences)
    if(NOT WIN32)
        install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kto-blankpage
                RENAME copyright COMPONENT docs)
        return()
    endif()
    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt COMPONENT docs)
    install(FILES ${KTO_WINDOWS_LUA_DIR}/src/lua-5.1.5/COPYRIGHT DESTINATION licenses
            RENAME lua.txt COMPONENT docs)
    set(mingwNotices /usr/share/doc/mingw-w64-i686-dev/copyright)
    if(EXISTS ${mingwNotices})
        install(FILES ${mingwNotices} DESTINATION licenses RENAME mingw-w64.txt COMPONENT docs)
    else()
        message(WARNING "${mingwNotices} is missing: the install lacks mingw-w64's notices")
    endif()
    set(KTO_README_RUNTIME_LINES "")
    foreach(dll IN LISTS KTO_RUNTIME_DLLS)
        get_filename_component(name ${dll} NAME)
        string(APPEND KTO_README_RUNTIME_LINES "  bin/${name}    the C++ runtime the module links (KTO_STATIC_RUNTIME=OFF)\n")
    endforeach()
    configure_file(${PROJECT_SOURCE_DIR}/cmake/windows-readme.txt.in ${PROJECT_BINARY_DIR}/README.txt @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/README.txt DESTINATION . COMPONENT docs)
endfunction()

function(kto_install_package)
    install(TARGETS kto_BlankPageDetection
            EXPORT kto_BlankPageTargets
            LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT module
            RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT module
            ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT module)
    install(TARGETS ${ARGN}
            EXPORT kto_BlankPageTargets
            ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library)
    if(WIN32)
        # The interpreter the module links, for engines and native callers.
        install(PROGRAMS ${KTO_WINDOWS_LUA_DIR}/bin/lua51.dll ${KTO_WINDOWS_LUA_DIR}/bin/lua.exe
                DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT module)
        install(FILES ${KTO_WINDOWS_LUA_DIR}/lib/liblua51.dll.a DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT module)
        install(DIRECTORY ${KTO_WINDOWS_LUA_DIR}/include/ DESTINATION ${KTO_INSTALL_INCLUDEDIR}/lua
                COMPONENT interface)
        # KTO_STATIC_RUNTIME=OFF: the runtime DLLs the module imports, beside it.
        if(KTO_RUNTIME_DLLS)
            install(PROGRAMS ${KTO_RUNTIME_DLLS} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT module)
        endif()
    else()
        kto_install_pkgconfig(kto-blankpage)
        kto_install_pkgconfig(kto-bitmap)
    endif()
    kto_install_licences()
    set(configDir ${CMAKE_INSTALL_LIBDIR}/cmake/kto_BlankPage)
    install(EXPORT kto_BlankPageTargets NAMESPACE kto:: DESTINATION ${configDir} COMPONENT library)
    configure_package_config_file(cmake/kto_BlankPageConfig.cmake.in
        ${CMAKE_CURRENT_BINARY_DIR}/kto_BlankPageConfig.cmake
        INSTALL_DESTINATION ${configDir})
    write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/kto_BlankPageConfigVersion.cmake
        COMPATIBILITY SameMajorVersion)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kto_BlankPageConfig.cmake
                  ${CMAKE_CURRENT_BINARY_DIR}/kto_BlankPageConfigVersion.cmake
            DESTINATION ${configDir} COMPONENT library)
endfunction()
