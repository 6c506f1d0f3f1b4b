# Packages made by CPack from the install rules (cmake/Install.cmake); run
# scripts/package.sh BUILD-DIR, which makes them and checks their contents.
#   Linux    kto-blankpage_<version>_<arch>.deb, installable with
#            apt-get install ./kto-blankpage_<version>_<arch>.deb: every
#            component (the module, the bitmap library's headers and static
#            libraries, the CMake and pkg-config files, the copyright file)
#            and what the host installs (blankpage). Its dependencies come
#            from dpkg-shlibdeps over every binary in it, so the libraries
#            the host links are found as they change.
#   Windows  kto_BlankPageDetection-<version>-win32.zip: the components
#            module, interface and docs (the DLL and Lua's, the import
#            libraries, the interface headers, the notices, README.txt).
#
# Manual pages: the host installs its page with kto_install_manual_page
# (cmake/Install.cmake) into share/man/man1, compressed; the package takes
# every installed file, so the page needs no line here, only its line in
# tests/package/deb_contents.txt, which lists what the package must hold.
set(CPACK_PACKAGE_NAME kto-blankpage)
set(CPACK_PACKAGE_VENDOR "the kto_BlankPage authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Blank-page detection plug-in for a Lua 5.1 scanning engine, and blankpage")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)  # programs and shared libraries; CMake never strips static ones

if(WIN32)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
    set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
    set(CPACK_COMPONENTS_ALL module interface docs)
    set(CPACK_PACKAGE_FILE_NAME kto_BlankPageDetection-${PROJECT_VERSION}-win32)
    set(CPACK_ARCHIVE_FILE_NAME ${CPACK_PACKAGE_FILE_NAME})
    set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
    set(CPACK_GENERATOR DEB)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "the kto_BlankPage authors" CACHE STRING "Maintainer field of the Debian package")
    # What a native caller of the installed headers and packages needs too.
    if(KTO_USE_LUAJIT)
        set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkg-config, libluajit-5.1-dev")
    else()
        set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkg-config, liblua5.1-0-dev")
    endif()
    # The summary heads the description; CPack indents the rest.
    set(CPACK_PACKAGE_DESCRIPTION "The module kto_BlankPageDetection gives scripts of a document-scanning
application's Lua 5.1 engine IsBlankPage(bitmap), which tells whether a
scanned page carries no content. The package also holds the bitmap library
behind the engine's LBitmapData type (headers and static libraries, with
CMake and pkg-config files for native callers) and the reference host
blankpage, which judges TIFF, PNG and JPEG scans and removes blank pages.")
endif()
include(CPack)
