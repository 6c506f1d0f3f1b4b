# The interpreter the module extends: Debian's Lua 5.1, or LuaJIT. The module
# links the shared library, so the engine and the module share one interpreter.
#
# Windows builds link lua51.dll, built from Debian's lua5.1 source package by
# scripts/build-windows-lua.sh into KTO_WINDOWS_LUA_DIR (by default inside the
# build tree, built at configure time when missing). KTO_LUA_EXE names its
# lua.exe for the tests. With the tests, the same Lua is also built as C++
# (Lua errors as C++ exceptions) into KTO_WINDOWS_LUA_CXX_DIR, for the tests
# of Lua errors that unwind the module's frames.
if(WIN32)
    if(KTO_USE_LUAJIT)
        message(FATAL_ERROR "The Windows build links Lua 5.1 (lua51.dll); KTO_USE_LUAJIT is for Linux")
    endif()
    set(KTO_WINDOWS_LUA_DIR "${CMAKE_BINARY_DIR}/lua-windows" CACHE PATH
        "Lua 5.1 for Windows, as scripts/build-windows-lua.sh lays it out")
    execute_process(
        COMMAND ${PROJECT_SOURCE_DIR}/scripts/build-windows-lua.sh ${KTO_WINDOWS_LUA_DIR}
        RESULT_VARIABLE luaBuildResult)
    if(NOT luaBuildResult EQUAL 0)
        message(FATAL_ERROR "scripts/build-windows-lua.sh failed (${luaBuildResult})")
    endif()
    add_library(kto_windows_lua SHARED IMPORTED GLOBAL)
    set_target_properties(kto_windows_lua PROPERTIES
        IMPORTED_LOCATION ${KTO_WINDOWS_LUA_DIR}/bin/lua51.dll
        IMPORTED_IMPLIB ${KTO_WINDOWS_LUA_DIR}/lib/liblua51.dll.a
        INTERFACE_INCLUDE_DIRECTORIES ${KTO_WINDOWS_LUA_DIR}/include
        INTERFACE_COMPILE_DEFINITIONS LUA_BUILD_AS_DLL)
    add_library(kto::lua ALIAS kto_windows_lua)
    # Next to the programs and DLLs of the build, where Windows looks first.
    file(COPY ${KTO_WINDOWS_LUA_DIR}/bin/lua51.dll ${KTO_WINDOWS_LUA_DIR}/bin/lua.exe
         DESTINATION ${CMAKE_BINARY_DIR}/bin)
    set(KTO_LUA_EXE ${CMAKE_BINARY_DIR}/bin/lua.exe)
    message(STATUS "Lua: 5.1.5 for Windows in ${KTO_WINDOWS_LUA_DIR}")
    if(KTO_BUILD_TESTS)
        set(KTO_WINDOWS_LUA_CXX_DIR "${KTO_WINDOWS_LUA_DIR}-cxx" CACHE PATH
            "Lua 5.1 for Windows built as C++, as scripts/build-windows-lua.sh --cxx lays it out")
        execute_process(
            COMMAND ${CMAKE_COMMAND} -E env LUA_SOURCES=${KTO_WINDOWS_LUA_DIR}/src
                    ${PROJECT_SOURCE_DIR}/scripts/build-windows-lua.sh --cxx ${KTO_WINDOWS_LUA_CXX_DIR}
            RESULT_VARIABLE luaBuildResult)
        if(NOT luaBuildResult EQUAL 0)
            message(FATAL_ERROR "scripts/build-windows-lua.sh --cxx failed (${luaBuildResult})")
        endif()
    endif()
    return()
endif()

find_package(PkgConfig REQUIRED)
if(KTO_USE_LUAJIT)
    set(KTO_LUA_PKG luajit)
else()
    set(KTO_LUA_PKG lua5.1)
endif()
pkg_check_modules(KTO_LUA REQUIRED IMPORTED_TARGET GLOBAL ${KTO_LUA_PKG})
add_library(kto::lua ALIAS PkgConfig::KTO_LUA)
message(STATUS "Lua: ${KTO_LUA_PKG} ${KTO_LUA_VERSION}")
