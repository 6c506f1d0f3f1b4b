// LoadSourceOnly and SetNativeModules. The loaders are copies of Lua
// 5.1.5's (lbaselib.c: load, loadstring, loadfile, dofile; lauxlib.c:
// luaL_loadfile; loadlib.c: the searcher of Lua files), with their names so
// that they read against the originals. What differs: every chunk goes
// through SourceOnly, which refuses one that starts with the binary
// signature; and luaL_loadfile's copy refuses a binary file where the
// original reopens it to load it.
//
// The copied code is Lua's, under Lua's licence:
//
// Copyright (C) 1994-2012 Lua.org, PUC-Rio.  All rights reserved.
//
// Permission is hereby granted, free of charge, to any person obtaining
// a copy of this software and associated documentation files (the
// "Software"), to deal in the Software without restriction, including
// without limitation the rights to use, copy, modify, merge, publish,
// distribute, sublicense, and/or sell copies of the Software, and to
// permit persons to whom the Software is furnished to do so, subject to
// the following conditions:
//
// The above copyright notice and this permission notice shall be
// included in all copies or substantial portions of the Software.
//
// THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND,
// EXPRESS OR IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF
// MERCHANTABILITY, FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT.
// IN NO EVENT SHALL THE AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY
// CLAIM, DAMAGES OR OTHER LIABILITY, WHETHER IN AN ACTION OF CONTRACT,
// TORT OR OTHERWISE, ARISING FROM, OUT OF OR IN CONNECTION WITH THE
// SOFTWARE OR THE USE OR OTHER DEALINGS IN THE SOFTWARE.
#include "host/judge/script_chunks.h"

#include <lua.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace blankpage::judge {

namespace {

constexpr const char* kBinaryRefused = "binary chunks are not loaded (engine scripts run Lua source only)";

// The registry key of the table that keeps what SetNativeModules took out.
char nativeKey = 0;

// ---- every chunk: source only ----

// A reader around another that ends the chunk before its first byte when
// that byte is the binary signature's, and notes it. Lua asks a reader
// again after the end (the lexer starts with a read of its own), so a
// refused chunk stays ended.
struct SourceOnly {
    lua_Reader reader;
    void* data;
    bool started = false;
    bool refused = false;
};

const char* readSourceOnly(lua_State* L, void* ud, size_t* size) {
    auto* guard = static_cast<SourceOnly*>(ud);
    if (guard->refused) {
        *size = 0;
        return NULL;
    }
    const char* piece = guard->reader(L, guard->data, size);
    if (guard->started || piece == NULL || *size == 0) return piece;
    guard->started = true;
    if (piece[0] != LUA_SIGNATURE[0]) return piece;
    guard->refused = true;
    *size = 0;
    return NULL;
}

// lua_load for source only: a binary chunk leaves the error message
// "NAME: binary chunks are not loaded ..." (what names the chunk, or null
// for none) and returns LUA_ERRSYNTAX.
int load_source(lua_State* L, lua_Reader reader, void* data, const char* chunkname, const char* what) {
    SourceOnly guard{reader, data};
    const int status = lua_load(L, readSourceOnly, &guard, chunkname);
    if (status != 0 || !guard.refused) return status;
    lua_pop(L, 1);  // the empty chunk the ended reader gave
    if (what != NULL)
        lua_pushfstring(L, "%s: %s", what, kBinaryRefused);
    else
        lua_pushstring(L, kBinaryRefused);
    return LUA_ERRSYNTAX;
}

// ---- luaL_loadfile and luaL_loadbuffer (lauxlib.c) ----

struct LoadF {
    int extraline;
    FILE* f;
    char buff[LUAL_BUFFERSIZE];
};

const char* getF(lua_State* L, void* ud, size_t* size) {
    LoadF* lf = (LoadF*)ud;
    (void)L;
    if (lf->extraline) {
        lf->extraline = 0;
        *size = 1;
        return "\n";
    }
    if (feof(lf->f)) return NULL;
    *size = fread(lf->buff, 1, sizeof(lf->buff), lf->f);
    return (*size > 0) ? lf->buff : NULL;
}

int errfile(lua_State* L, const char* what, int fnameindex) {
    const char* serr = strerror(errno);
    const char* filename = lua_tostring(L, fnameindex) + 1;
    lua_pushfstring(L, "cannot %s %s: %s", what, filename, serr);
    lua_remove(L, fnameindex);
    return LUA_ERRFILE;
}

int loadfile_source(lua_State* L, const char* filename) {
    LoadF lf;
    int status, readstatus;
    int c;
    int fnameindex = lua_gettop(L) + 1; /* index of filename on the stack */
    lf.extraline = 0;
    if (filename == NULL) {
        lua_pushliteral(L, "=stdin");
        lf.f = stdin;
    } else {
        lua_pushfstring(L, "@%s", filename);
        lf.f = fopen(filename, "r");
        if (lf.f == NULL) return errfile(L, "open", fnameindex);
    }
    c = getc(lf.f);
    if (c == '#') { /* Unix exec. file? */
        lf.extraline = 1;
        while ((c = getc(lf.f)) != EOF && c != '\n')
            ; /* skip first line */
        if (c == '\n') c = getc(lf.f);
    }
    if (c == LUA_SIGNATURE[0]) { /* binary file? refused (the original reopens it in binary mode) */
        if (filename) fclose(lf.f);
        lua_pushfstring(L, "%s: %s", lua_tostring(L, fnameindex) + 1, kBinaryRefused);
        lua_remove(L, fnameindex);
        return LUA_ERRSYNTAX;
    }
    ungetc(c, lf.f);
    status = load_source(L, getF, &lf, lua_tostring(L, -1), lua_tostring(L, -1) + 1);
    readstatus = ferror(lf.f);
    if (filename) fclose(lf.f); /* close file (even in case of errors) */
    if (readstatus) {
        lua_settop(L, fnameindex); /* ignore results from `lua_load' */
        return errfile(L, "read", fnameindex);
    }
    lua_remove(L, fnameindex);
    return status;
}

struct LoadS {
    const char* s;
    size_t size;
};

const char* getS(lua_State* L, void* ud, size_t* size) {
    LoadS* ls = (LoadS*)ud;
    (void)L;
    if (ls->size == 0) return NULL;
    *size = ls->size;
    ls->size = 0;
    return ls->s;
}

// ---- load, loadstring, loadfile, dofile (lbaselib.c) ----

int load_aux(lua_State* L, int status) {
    if (status == 0) /* OK? */
        return 1;
    else {
        lua_pushnil(L);
        lua_insert(L, -2); /* put before error message */
        return 2;          /* return nil plus error message */
    }
}

int luaB_loadstring(lua_State* L) {
    size_t l;
    const char* s = luaL_checklstring(L, 1, &l);
    const char* chunkname = luaL_optstring(L, 2, s);
    LoadS ls = {s, l};
    return load_aux(L, load_source(L, getS, &ls, chunkname, NULL));
}

int luaB_loadfile(lua_State* L) {
    const char* fname = luaL_optstring(L, 1, NULL);
    return load_aux(L, loadfile_source(L, fname));
}

/*
** Reader for generic `load' function: `lua_load' uses the
** stack for internal stuff, so the reader cannot change the
** stack top. Instead, it keeps its resulting string in a
** reserved slot inside the stack.
*/
const char* generic_reader(lua_State* L, void* ud, size_t* size) {
    (void)ud; /* to avoid warnings */
    luaL_checkstack(L, 2, "too many nested functions");
    lua_pushvalue(L, 1); /* get function */
    lua_call(L, 0, 1);   /* call it */
    if (lua_isnil(L, -1)) {
        *size = 0;
        return NULL;
    } else if (lua_isstring(L, -1)) {
        lua_replace(L, 3); /* save string in a reserved stack slot */
        return lua_tolstring(L, 3, size);
    } else
        luaL_error(L, "reader function must return a string");
    return NULL; /* to avoid warnings */
}

int luaB_load(lua_State* L) {
    int status;
    const char* cname = luaL_optstring(L, 2, "=(load)");
    luaL_checktype(L, 1, LUA_TFUNCTION);
    lua_settop(L, 3); /* function, eventual name, plus one reserved slot */
    status = load_source(L, generic_reader, NULL, cname, NULL);
    return load_aux(L, status);
}

int luaB_dofile(lua_State* L) {
    const char* fname = luaL_optstring(L, 1, NULL);
    int n = lua_gettop(L);
    if (loadfile_source(L, fname) != 0) lua_error(L);
    lua_call(L, 0, LUA_MULTRET);
    return lua_gettop(L) - n;
}

// ---- the searcher of Lua files (loadlib.c) ----

int readable(const char* filename) {
    FILE* f = fopen(filename, "r"); /* try to open file */
    if (f == NULL) return 0;        /* open failed */
    fclose(f);
    return 1;
}

const char* pushnexttemplate(lua_State* L, const char* path) {
    const char* l;
    while (*path == *LUA_PATHSEP) path++; /* skip separators */
    if (*path == '\0') return NULL;       /* no more templates */
    l = strchr(path, *LUA_PATHSEP);       /* find next separator */
    if (l == NULL) l = path + strlen(path);
    lua_pushlstring(L, path, l - path); /* template */
    return l;
}

const char* findfile(lua_State* L, const char* name, const char* pname) {
    const char* path;
    name = luaL_gsub(L, name, ".", LUA_DIRSEP);
    lua_getfield(L, LUA_ENVIRONINDEX, pname);
    path = lua_tostring(L, -1);
    if (path == NULL) luaL_error(L, LUA_QL("package.%s") " must be a string", pname);
    lua_pushliteral(L, ""); /* error accumulator */
    while ((path = pushnexttemplate(L, path)) != NULL) {
        const char* filename;
        filename = luaL_gsub(L, lua_tostring(L, -1), LUA_PATH_MARK, name);
        lua_remove(L, -2);                       /* remove path template */
        if (readable(filename)) return filename; /* does file exist and is readable? */
        lua_pushfstring(L, "\n\tno file " LUA_QS, filename);
        lua_remove(L, -2); /* remove file name */
        lua_concat(L, 2);  /* add entry to possible error message */
    }
    return NULL; /* not found */
}

void loaderror(lua_State* L, const char* filename) {
    luaL_error(L, "error loading module " LUA_QS " from file " LUA_QS ":\n\t%s", lua_tostring(L, 1), filename,
               lua_tostring(L, -1));
}

int loader_Lua(lua_State* L) {
    const char* filename;
    const char* name = luaL_checkstring(L, 1);
    filename = findfile(L, name, "path");
    if (filename == NULL) return 1; /* library not found in this path */
    if (loadfile_source(L, filename) != 0) loaderror(L, filename);
    return 1; /* library loaded successfully */
}

// ---- SetNativeModules ----

// Pushes the table of what SetNativeModules took out ({loadlib =, cpath =,
// searchers = {...}}), made from package (at index) on the first call.
void PushNativeModules(lua_State* L, int package) {
    lua_pushlightuserdata(L, &nativeKey);
    lua_rawget(L, LUA_REGISTRYINDEX);  // kept or nil
    if (lua_istable(L, -1)) return;
    lua_pop(L, 1);
    lua_createtable(L, 0, 3);  // kept
    lua_getfield(L, package, "loadlib");
    lua_setfield(L, -2, "loadlib");
    lua_getfield(L, package, "cpath");
    lua_setfield(L, -2, "cpath");
    lua_newtable(L);                      // kept, searchers
    lua_getfield(L, package, "loaders");  // kept, searchers, loaders
    if (lua_istable(L, -1)) {
        const int count = static_cast<int>(lua_objlen(L, -1));
        for (int i = 3; i <= count; ++i) {
            lua_rawgeti(L, -1, i);
            lua_rawseti(L, -3, i - 2);
        }
    }
    lua_pop(L, 1);                     // kept, searchers
    lua_setfield(L, -2, "searchers");  // kept
    lua_pushlightuserdata(L, &nativeKey);
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

// Whether the array at index holds value (at index value) at any position.
bool Holds(lua_State* L, int array, int value) {
    const int count = static_cast<int>(lua_objlen(L, array));
    for (int i = 1; i <= count; ++i) {
        lua_rawgeti(L, array, i);
        const bool same = lua_rawequal(L, -1, value) != 0;
        lua_pop(L, 1);
        if (same) return true;
    }
    return false;
}

}  // namespace

void LoadSourceOnly(lua_State* L) {
    const int top = lua_gettop(L);
    const luaL_Reg loaders[] = {{"load", luaB_load},
                                {"loadstring", luaB_loadstring},
                                {"loadfile", luaB_loadfile},
                                {"dofile", luaB_dofile},
                                {NULL, NULL}};
    for (const luaL_Reg* entry = loaders; entry->name != NULL; ++entry) {
        lua_pushcfunction(L, entry->func);
        lua_setfield(L, LUA_GLOBALSINDEX, entry->name);
    }
    lua_getfield(L, LUA_GLOBALSINDEX, "package");  // package
    if (lua_istable(L, -1)) {
        lua_getfield(L, -1, "loaders");  // package, loaders
        if (lua_istable(L, -1)) {
            // The searcher reads package.path from its environment, as the original does.
            lua_pushcfunction(L, loader_Lua);
            lua_pushvalue(L, -3);
            lua_setfenv(L, -2);
            lua_rawseti(L, -2, 2);
        }
    }
    lua_settop(L, top);
}

void SetNativeModules(lua_State* L, bool allowed) {
    const int top = lua_gettop(L);
    lua_getfield(L, LUA_GLOBALSINDEX, "package");  // package
    if (!lua_istable(L, -1)) {
        lua_settop(L, top);
        return;
    }
    const int package = lua_gettop(L);
    PushNativeModules(L, package);  // package, kept
    const int kept = lua_gettop(L);
    lua_getfield(L, kept, "searchers");  // package, kept, searchers
    const int searchers = lua_gettop(L);
    lua_getfield(L, package, "loaders");  // package, kept, searchers, loaders
    const int loaders = lua_gettop(L);
    if (allowed) {
        lua_getfield(L, kept, "loadlib");
        lua_setfield(L, package, "loadlib");
        lua_getfield(L, kept, "cpath");
        lua_setfield(L, package, "cpath");
        if (lua_istable(L, loaders)) {
            const int count = static_cast<int>(lua_objlen(L, searchers));
            for (int i = 1; i <= count; ++i) {
                lua_rawgeti(L, searchers, i);
                if (!Holds(L, loaders, lua_gettop(L)))
                    lua_rawseti(L, loaders, static_cast<int>(lua_objlen(L, loaders)) + 1);
                else
                    lua_pop(L, 1);
            }
        }
    } else {
        lua_pushnil(L);
        lua_setfield(L, package, "loadlib");
        lua_pushliteral(L, "");
        lua_setfield(L, package, "cpath");
        if (lua_istable(L, loaders)) {
            // The searchers that stay, in their order, closed up.
            const int count = static_cast<int>(lua_objlen(L, loaders));
            int kept_count = 0;
            for (int i = 1; i <= count; ++i) {
                lua_rawgeti(L, loaders, i);
                if (Holds(L, searchers, lua_gettop(L)))
                    lua_pop(L, 1);
                else
                    lua_rawseti(L, loaders, ++kept_count);
            }
            for (int i = kept_count + 1; i <= count; ++i) {
                lua_pushnil(L);
                lua_rawseti(L, loaders, i);
            }
        }
    }
    lua_settop(L, top);
}

}  // namespace blankpage::judge
