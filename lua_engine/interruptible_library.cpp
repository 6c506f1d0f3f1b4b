// ReplaceLongRunningFunctions, and the copies of string.rep, table.sort
// and the coroutine functions (Lua 5.1.5's lstrlib.c, ltablib.c and
// lbaselib.c, with their names so that they read against the originals;
// the pattern functions are in pattern_matching.cpp). What differs from
// the originals: the steps they spend (Engine::StopIfInterrupted every
// kStepsPerCheck), and resume through Engine::Resume.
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
#include "lua_engine/interruptible_library.h"

#include "lua_engine/engine.h"

#include <lua.hpp>

#include <algorithm>
#include <cstddef>

namespace {

// As in pattern_matching.cpp: a step is a comparison, or kBytesPerStep
// bytes of the strings compared or copied.
constexpr std::ptrdiff_t kStepsPerCheck = 1 << 16;
constexpr std::size_t kBytesPerStep = 32;

// Steps spent by one call; asks the interrupt check when they run out.
struct Budget {
    lua_State* L;
    std::ptrdiff_t left = kStepsPerCheck;

    void Spend(std::size_t bytes) {
        left -= 1 + static_cast<std::ptrdiff_t>(bytes / kBytesPerStep);
        if (left > 0) return;
        left = kStepsPerCheck;
        Engine::StopIfInterrupted(L);
    }
};

// ---- string.rep (lstrlib.c) ----

int str_rep(lua_State* L) {
    size_t l;
    luaL_Buffer b;
    const char* s = luaL_checklstring(L, 1, &l);
    int n = luaL_checkint(L, 2);
    Budget budget{L};
    luaL_buffinit(L, &b);
    while (n-- > 0) {
        budget.Spend(l);
        luaL_addlstring(&b, s, l);
    }
    luaL_pushresult(&b);
    return 1;
}

// ---- table.sort (ltablib.c) ----

// luaL_getn as Lua 5.1 defines it (LuaJIT has no luaL_getn).
#define aux_getn(L, n) (luaL_checktype(L, n, LUA_TTABLE), (int)lua_objlen(L, n))

// The bounds at which the loops below give up on a comparator that is not
// an order: LuaJIT's copy stops a step earlier than Lua 5.1.5's, which
// reads one element past the range first. Each interpreter's own.
#if defined(LUAJIT_VERSION)
constexpr int kPastBound = 0;
#else
constexpr int kPastBound = 1;
#endif

void set2(lua_State* L, int i, int j) {
    lua_rawseti(L, 1, i);
    lua_rawseti(L, 1, j);
}

int sort_comp(lua_State* L, Budget* budget, int a, int b) {
    if (!lua_isnil(L, 2)) { /* function? */
        int res;
        budget->Spend(0);
        lua_pushvalue(L, 2);
        lua_pushvalue(L, a - 1); /* -1 to compensate function */
        lua_pushvalue(L, b - 2); /* -2 to compensate function and `a' */
        lua_call(L, 2, 1);
        res = lua_toboolean(L, -1);
        lua_pop(L, 1);
        return res;
    } else { /* a < b? */
        // Two strings compare for as long as their common part.
        const bool strings = lua_type(L, a) == LUA_TSTRING && lua_type(L, b) == LUA_TSTRING;
        budget->Spend(strings ? std::min(lua_objlen(L, a), lua_objlen(L, b)) : 0);
        return lua_lessthan(L, a, b);
    }
}

void auxsort(lua_State* L, Budget* budget, int l, int u) {
    while (l < u) { /* for tail recursion */
        int i, j;
        /* sort elements a[l], a[(l+u)/2] and a[u] */
        lua_rawgeti(L, 1, l);
        lua_rawgeti(L, 1, u);
        if (sort_comp(L, budget, -1, -2)) /* a[u] < a[l]? */
            set2(L, l, u);                /* swap a[l] - a[u] */
        else
            lua_pop(L, 2);
        if (u - l == 1) break; /* only 2 elements */
        i = (l + u) / 2;
        lua_rawgeti(L, 1, i);
        lua_rawgeti(L, 1, l);
        if (sort_comp(L, budget, -2, -1)) /* a[i]<a[l]? */
            set2(L, i, l);
        else {
            lua_pop(L, 1); /* remove a[l] */
            lua_rawgeti(L, 1, u);
            if (sort_comp(L, budget, -1, -2)) /* a[u]<a[i]? */
                set2(L, i, u);
            else
                lua_pop(L, 2);
        }
        if (u - l == 2) break; /* only 3 elements */
        lua_rawgeti(L, 1, i);  /* Pivot */
        lua_pushvalue(L, -1);
        lua_rawgeti(L, 1, u - 1);
        set2(L, i, u - 1);
        /* a[l] <= P == a[u-1] <= a[u], only need to sort from l+1 to u-2 */
        i = l;
        j = u - 1;
        for (;;) { /* invariant: a[l..i] <= P <= a[j..u] */
            /* repeat ++i until a[i] >= P */
            while (lua_rawgeti(L, 1, ++i), sort_comp(L, budget, -1, -2)) {
                if (i > u - 1 + kPastBound) luaL_error(L, "invalid order function for sorting");
                lua_pop(L, 1); /* remove a[i] */
            }
            /* repeat --j until a[j] <= P */
            while (lua_rawgeti(L, 1, --j), sort_comp(L, budget, -3, -1)) {
                if (j < l + 1 - kPastBound) luaL_error(L, "invalid order function for sorting");
                lua_pop(L, 1); /* remove a[j] */
            }
            if (j < i) {
                lua_pop(L, 3); /* pop pivot, a[i], a[j] */
                break;
            }
            set2(L, i, j);
        }
        lua_rawgeti(L, 1, u - 1);
        lua_rawgeti(L, 1, i);
        set2(L, u - 1, i); /* swap pivot (a[u-1]) with a[i] */
        /* a[l..i-1] <= a[i] == P <= a[i+1..u] */
        /* adjust so that smaller half is in [j..i] and larger one in [l..u] */
        if (i - l < u - i) {
            j = l;
            i = i - 1;
            l = i + 2;
        } else {
            j = i + 1;
            i = u;
            u = j - 2;
        }
        auxsort(L, budget, j, i); /* call recursively the smaller one */
    }                             /* repeat the routine for the larger one */
}

int sort(lua_State* L) {
    int n = aux_getn(L, 1);
    luaL_checkstack(L, 40, ""); /* assume array is smaller than 2^40 */
    if (!lua_isnoneornil(L, 2)) /* is there a 2nd argument? */
        luaL_checktype(L, 2, LUA_TFUNCTION);
    lua_settop(L, 2); /* make sure there is two arguments */
    Budget budget{L};
    auxsort(L, &budget, 1, n);
    return 0;
}

// ---- coroutine.resume and coroutine.wrap (lbaselib.c) ----

#if !defined(LUAJIT_VERSION)

#define CO_RUN 0 /* running */
#define CO_SUS 1 /* suspended */
#define CO_NOR 2 /* 'normal' (it resumed another coroutine) */
#define CO_DEAD 3

const char* const statnames[] = {"running", "suspended", "normal", "dead"};

int costatus(lua_State* L, lua_State* co) {
    if (L == co) return CO_RUN;
    switch (lua_status(co)) {
        case LUA_YIELD: return CO_SUS;
        case 0: {
            lua_Debug ar;
            if (lua_getstack(co, 0, &ar) > 0) /* does it have frames? */
                return CO_NOR;                /* it is running */
            else if (lua_gettop(co) == 0)
                return CO_DEAD;
            else
                return CO_SUS; /* initial state */
        }
        default: /* some error occured */ return CO_DEAD;
    }
}

int auxresume(lua_State* L, lua_State* co, int narg) {
    int status = costatus(L, co);
    if (!lua_checkstack(co, narg)) luaL_error(L, "too many arguments to resume");
    if (status != CO_SUS) {
        lua_pushfstring(L, "cannot resume %s coroutine", statnames[status]);
        return -1; /* error flag */
    }
    lua_xmove(L, co, narg);
    lua_setlevel(L, co);
    status = Engine::Resume(L, co, narg);
    if (status == 0 || status == LUA_YIELD) {
        int nres = lua_gettop(co);
        if (!lua_checkstack(L, nres + 1)) luaL_error(L, "too many results to resume");
        lua_xmove(co, L, nres); /* move yielded values */
        return nres;
    } else {
        lua_xmove(co, L, 1); /* move error message */
        return -1;           /* error flag */
    }
}

int luaB_coresume(lua_State* L) {
    lua_State* co = lua_tothread(L, 1);
    int r;
    luaL_argcheck(L, co, 1, "coroutine expected");
    r = auxresume(L, co, lua_gettop(L) - 1);
    if (r < 0) {
        lua_pushboolean(L, 0);
        lua_insert(L, -2);
        return 2; /* return false + error message */
    } else {
        lua_pushboolean(L, 1);
        lua_insert(L, -(r + 1));
        return r + 1; /* return true + `resume' returns */
    }
}

int luaB_auxwrap(lua_State* L) {
    lua_State* co = lua_tothread(L, lua_upvalueindex(1));
    int r = auxresume(L, co, lua_gettop(L));
    if (r < 0) {
        if (lua_isstring(L, -1)) { /* error object is a string? */
            luaL_where(L, 1);      /* add extra info */
            lua_insert(L, -2);
            lua_concat(L, 2);
        }
        lua_error(L); /* propagate error */
    }
    return r;
}

int luaB_cocreate(lua_State* L) {
    lua_State* NL = lua_newthread(L);
    luaL_argcheck(L, lua_isfunction(L, 1) && !lua_iscfunction(L, 1), 1, "Lua function expected");
    lua_pushvalue(L, 1); /* move function to top */
    lua_xmove(L, NL, 1); /* move function from L to NL */
    return 1;
}

int luaB_cowrap(lua_State* L) {
    luaB_cocreate(L);
    lua_pushcclosure(L, luaB_auxwrap, 1);
    return 1;
}

#endif

// Sets library[name] = function for each pair, when the global library is a table.
void Replace(lua_State* L, const char* library, const luaL_Reg* functions) {
    lua_getfield(L, LUA_GLOBALSINDEX, library);  // library
    if (lua_istable(L, -1)) {
        for (const luaL_Reg* entry = functions; entry->name != nullptr; ++entry) {
            lua_pushcfunction(L, entry->func);
            lua_setfield(L, -2, entry->name);
        }
    }
    lua_pop(L, 1);
}

}  // namespace

int budgeted_rep(lua_State* L) { return str_rep(L); }

int budgeted_sort(lua_State* L) { return sort(L); }

void ReplaceLongRunningFunctions(lua_State* L) {
    const luaL_Reg strings[] = {
        {"find", budgeted_find},
        {"match", budgeted_match},
        {"gmatch", budgeted_gmatch},
        {"gsub", budgeted_gsub},
#if !defined(LUAJIT_VERSION)
        {"rep", budgeted_rep},
#endif
        {nullptr, nullptr}
    };
    const luaL_Reg tables[] = {{"sort", budgeted_sort}, {nullptr, nullptr}};
    Replace(L, "string", strings);
    Replace(L, "table", tables);
#if !defined(LUAJIT_VERSION)
    const luaL_Reg coroutines[] = {{"resume", luaB_coresume}, {"wrap", luaB_cowrap}, {nullptr, nullptr}};
    Replace(L, "coroutine", coroutines);
#endif
}
