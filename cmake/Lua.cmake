# The interpreter the module extends: Debian's Lua 5.1, or LuaJIT. The module
# links the shared library, so the engine and the module share one interpreter.
find_package(PkgConfig REQUIRED)
if(KTO_USE_LUAJIT)
    set(KTO_LUA_PKG luajit)
else()
    set(KTO_LUA_PKG lua5.1)
endif()
pkg_check_modules(KTO_LUA REQUIRED IMPORTED_TARGET GLOBAL ${KTO_LUA_PKG})
add_library(kto::lua ALIAS PkgConfig::KTO_LUA)
message(STATUS "Lua: ${KTO_LUA_PKG} ${KTO_LUA_VERSION}")
