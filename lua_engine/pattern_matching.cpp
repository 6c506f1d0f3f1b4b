// The string library's pattern functions with a budget: Lua 5.1.5's own
// matcher (lstrlib.c, "PATTERN MATCHING"), copied with its names so that it
// reads against the original, which asks the engine's interrupt check every
// kStepsPerCheck steps. A backtracking pattern ("(a*)*b" on a run of a's)
// or a plain search of a long needle can spend minutes inside one call,
// where the count hook never runs; these stop at the script's deadline
// with the hook's own error (Engine::StopIfInterrupted).
//
// What differs from Lua 5.1.5: the budget, and a depth limit on the
// matcher's recursion of kMostMatchDepth calls ("pattern too complex", as
// LuaJIT and later Lua say), where 5.1 recurses until the C stack
// overflows and the process dies. Everything else (results, captures,
// errors and their texts) is the original's.
//
//   budgeted_find, budgeted_match, budgeted_gmatch, budgeted_gsub   (interruptible_library.h)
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

#include <cctype>
#include <cstddef>
#include <cstring>

namespace {

// A step is one call of the matcher, one subject byte it looks at, or
// kBytesPerStep bytes compared or copied at once; about a nanosecond or a
// few each, so the check comes well within a millisecond.
constexpr std::ptrdiff_t kStepsPerCheck = 1 << 16;
constexpr std::ptrdiff_t kBytesPerStep = 32;
// Nested calls of match() before "pattern too complex": every '?', '*', '-'
// or '+' item and every capture of a pattern adds one. LuaJIT's limit.
constexpr int kMostMatchDepth = 200;

/* macro to `unsign' a character */
inline unsigned char uchar(char c) { return static_cast<unsigned char>(c); }

ptrdiff_t posrelat(ptrdiff_t pos, size_t len) {
    /* relative string position: negative means back from end */
    if (pos < 0) pos += (ptrdiff_t)len + 1;
    return (pos >= 0) ? pos : 0;
}

#define CAP_UNFINISHED (-1)
#define CAP_POSITION (-2)

struct MatchState {
    const char* src_init; /* init of source string */
    const char* src_end;  /* end (`\0') of source string */
    lua_State* L;
    int level; /* total number of captures (finished or unfinished) */
    struct {
        const char* init;
        ptrdiff_t len;
    } capture[LUA_MAXCAPTURES];
    int depth;             /* calls of match() in progress */
    std::ptrdiff_t budget; /* steps left before the next interrupt check */
};

// Every function that matches starts its state here.
void start_state(MatchState* ms, lua_State* L, const char* s, size_t ls) {
    ms->L = L;
    ms->src_init = s;
    ms->src_end = s + ls;
    ms->level = 0;
    ms->depth = 0;
    ms->budget = kStepsPerCheck;
}

// The budget is spent: a new one, and the interrupt check, which raises
// the engine's stop error when the script must end.
__attribute__((noinline)) void refill(MatchState* ms) {
    ms->budget = kStepsPerCheck;
    Engine::StopIfInterrupted(ms->L);
}

// Counts steps, asking the check when the budget runs out.
inline void spend(MatchState* ms, std::ptrdiff_t steps) {
    ms->budget -= steps;
    if (__builtin_expect(ms->budget <= 0, 0)) refill(ms);
}

inline void spend_bytes(MatchState* ms, size_t bytes) {
    spend(ms, 1 + static_cast<std::ptrdiff_t>(bytes / kBytesPerStep));
}

#define L_ESC '%'
#define SPECIALS "^$*+?.([%-"

int check_capture(MatchState* ms, int l) {
    l -= '1';
    if (l < 0 || l >= ms->level || ms->capture[l].len == CAP_UNFINISHED)
        return luaL_error(ms->L, "invalid capture index");
    return l;
}

int capture_to_close(MatchState* ms) {
    int level = ms->level;
    for (level--; level >= 0; level--)
        if (ms->capture[level].len == CAP_UNFINISHED) return level;
    return luaL_error(ms->L, "invalid pattern capture");
}

const char* classend(MatchState* ms, const char* p) {
    switch (*p++) {
        case L_ESC: {
            if (*p == '\0') luaL_error(ms->L, "malformed pattern (ends with " LUA_QL("%%") ")");
            return p + 1;
        }
        case '[': {
            if (*p == '^') p++;
            do { /* look for a `]' */
                if (*p == '\0') luaL_error(ms->L, "malformed pattern (missing " LUA_QL("]") ")");
                if (*(p++) == L_ESC && *p != '\0') p++; /* skip escapes (e.g. `%]') */
            } while (*p != ']');
            return p + 1;
        }
        default: {
            return p;
        }
    }
}

int match_class(int c, int cl) {
    int res;
    switch (tolower(cl)) {
        case 'a': res = isalpha(c); break;
        case 'c': res = iscntrl(c); break;
        case 'd': res = isdigit(c); break;
        case 'l': res = islower(c); break;
        case 'p': res = ispunct(c); break;
        case 's': res = isspace(c); break;
        case 'u': res = isupper(c); break;
        case 'w': res = isalnum(c); break;
        case 'x': res = isxdigit(c); break;
        case 'z': res = (c == 0); break;
        default: return (cl == c);
    }
    return (islower(cl) ? res : !res);
}

int matchbracketclass(int c, const char* p, const char* ec) {
    int sig = 1;
    if (*(p + 1) == '^') {
        sig = 0;
        p++; /* skip the `^' */
    }
    while (++p < ec) {
        if (*p == L_ESC) {
            p++;
            if (match_class(c, uchar(*p))) return sig;
        } else if ((*(p + 1) == '-') && (p + 2 < ec)) {
            p += 2;
            if (uchar(*(p - 2)) <= c && c <= uchar(*p)) return sig;
        } else if (uchar(*p) == c)
            return sig;
    }
    return !sig;
}

int singlematch(int c, const char* p, const char* ep) {
    switch (*p) {
        case '.': return 1; /* matches any char */
        case L_ESC: return match_class(c, uchar(*(p + 1)));
        case '[': return matchbracketclass(c, p, ep - 1);
        default: return (uchar(*p) == c);
    }
}

const char* match(MatchState* ms, const char* s, const char* p);

const char* matchbalance(MatchState* ms, const char* s, const char* p) {
    if (*p == 0 || *(p + 1) == 0) luaL_error(ms->L, "unbalanced pattern");
    if (*s != *p)
        return NULL;
    else {
        int b = *p;
        int e = *(p + 1);
        int cont = 1;
        while (++s < ms->src_end) {
            spend(ms, 1);
            if (*s == e) {
                if (--cont == 0) return s + 1;
            } else if (*s == b)
                cont++;
        }
    }
    return NULL; /* string ends out of balance */
}

const char* max_expand(MatchState* ms, const char* s, const char* p, const char* ep) {
    ptrdiff_t i = 0; /* counts maximum expand for item */
    while ((s + i) < ms->src_end && singlematch(uchar(*(s + i)), p, ep)) {
        spend(ms, 1);
        i++;
    }
    /* keeps trying to match with the maximum repetitions */
    while (i >= 0) {
        const char* res = match(ms, (s + i), ep + 1);
        if (res) return res;
        i--; /* else didn't match; reduce 1 repetition to try again */
    }
    return NULL;
}

const char* min_expand(MatchState* ms, const char* s, const char* p, const char* ep) {
    for (;;) {
        const char* res = match(ms, s, ep + 1);
        if (res != NULL)
            return res;
        else if (s < ms->src_end && singlematch(uchar(*s), p, ep))
            s++; /* try with one more repetition */
        else
            return NULL;
    }
}

const char* start_capture(MatchState* ms, const char* s, const char* p, int what) {
    const char* res;
    int level = ms->level;
    if (level >= LUA_MAXCAPTURES) luaL_error(ms->L, "too many captures");
    ms->capture[level].init = s;
    ms->capture[level].len = what;
    ms->level = level + 1;
    if ((res = match(ms, s, p)) == NULL) /* match failed? */
        ms->level--;                     /* undo capture */
    return res;
}

const char* end_capture(MatchState* ms, const char* s, const char* p) {
    int l = capture_to_close(ms);
    const char* res;
    ms->capture[l].len = s - ms->capture[l].init; /* close capture */
    if ((res = match(ms, s, p)) == NULL)          /* match failed? */
        ms->capture[l].len = CAP_UNFINISHED;      /* undo capture */
    return res;
}

const char* match_capture(MatchState* ms, const char* s, int l) {
    size_t len;
    l = check_capture(ms, l);
    len = ms->capture[l].len;
    spend_bytes(ms, len);
    if ((size_t)(ms->src_end - s) >= len && memcmp(ms->capture[l].init, s, len) == 0)
        return s + len;
    else
        return NULL;
}

// Lua 5.1's match(), unchanged but for the steps it spends.
const char* match_item(MatchState* ms, const char* s, const char* p) {
init: /* using goto's to optimize tail recursion */
    spend(ms, 1);
    switch (*p) {
        case '(': {              /* start capture */
            if (*(p + 1) == ')') /* position capture? */
                return start_capture(ms, s, p + 2, CAP_POSITION);
            else
                return start_capture(ms, s, p + 1, CAP_UNFINISHED);
        }
        case ')': { /* end capture */ return end_capture(ms, s, p + 1);
        }
        case L_ESC: {
            switch (*(p + 1)) {
                case 'b': { /* balanced string? */
                    s = matchbalance(ms, s, p + 2);
                    if (s == NULL) return NULL;
                    p += 4;
                    goto init; /* else return match(ms, s, p+4); */
                }
                case 'f': { /* frontier? */
                    const char* ep;
                    char previous;
                    p += 2;
                    if (*p != '[') luaL_error(ms->L, "missing " LUA_QL("[") " after " LUA_QL("%%f") " in pattern");
                    ep = classend(ms, p); /* points to what is next */
                    previous = (s == ms->src_init) ? '\0' : *(s - 1);
                    if (matchbracketclass(uchar(previous), p, ep - 1) || !matchbracketclass(uchar(*s), p, ep - 1))
                        return NULL;
                    p = ep;
                    goto init; /* else return match(ms, s, ep); */
                }
                default: {
                    if (isdigit(uchar(*(p + 1)))) { /* capture results (%0-%9)? */
                        s = match_capture(ms, s, uchar(*(p + 1)));
                        if (s == NULL) return NULL;
                        p += 2;
                        goto init; /* else return match(ms, s, p+2) */
                    }
                    goto dflt; /* case default */
                }
            }
        }
        case '\0': { /* end of pattern */ return s; /* match succeeded */
        }
        case '$': {
            if (*(p + 1) == '\0')                     /* is the `$' the last char in pattern? */
                return (s == ms->src_end) ? s : NULL; /* check end of string */
            else
                goto dflt;
        }
        default:
        dflt : {                              /* it is a pattern item */
            const char* ep = classend(ms, p); /* points to what is next */
            int m = s < ms->src_end && singlematch(uchar(*s), p, ep);
            switch (*ep) {
                case '?': { /* optional */
                    const char* res;
                    if (m && ((res = match(ms, s + 1, ep + 1)) != NULL)) return res;
                    p = ep + 1;
                    goto init; /* else return match(ms, s, ep+1); */
                }
                case '*': { /* 0 or more repetitions */ return max_expand(ms, s, p, ep);
                }
                case '+': { /* 1 or more repetitions */ return (m ? max_expand(ms, s + 1, p, ep) : NULL);
                }
                case '-': { /* 0 or more repetitions (minimum) */ return min_expand(ms, s, p, ep);
                }
                default: {
                    if (!m) return NULL;
                    s++;
                    p = ep;
                    goto init; /* else return match(ms, s+1, ep); */
                }
            }
        }
    }
}

// Every recursive use of the matcher comes through here, which bounds the
// depth of the C stack it takes. The depth a raise skips is reset by the
// next start_state.
const char* match(MatchState* ms, const char* s, const char* p) {
    if (++ms->depth > kMostMatchDepth) luaL_error(ms->L, "pattern too complex");
    const char* res = match_item(ms, s, p);
    ms->depth--;
    return res;
}

// Lua 5.1's lmemfind, spending a step for each place it tries and for the
// bytes it compares there and skips to get there.
const char* lmemfind(MatchState* ms, const char* s1, size_t l1, const char* s2, size_t l2) {
    if (l2 == 0)
        return s1; /* empty strings are everywhere */
    else if (l2 > l1)
        return NULL; /* avoids a negative `l1' */
    else {
        const char* init; /* to search for a `*s2' inside `s1' */
        l2--;             /* 1st char will be checked by `memchr' */
        l1 = l1 - l2;     /* `s2' cannot be found after that */
        while (l1 > 0 && (init = (const char*)memchr(s1, *s2, l1)) != NULL) {
            spend_bytes(ms, static_cast<size_t>(init - s1) + l2);
            init++; /* 1st char is already checked */
            if (memcmp(init, s2 + 1, l2) == 0)
                return init - 1;
            else { /* correct `l1' and `s1' to try again */
                l1 -= init - s1;
                s1 = init;
            }
        }
        return NULL; /* not found */
    }
}

void push_onecapture(MatchState* ms, int i, const char* s, const char* e) {
    if (i >= ms->level) {
        if (i == 0)                           /* ms->level == 0, too */
            lua_pushlstring(ms->L, s, e - s); /* add whole match */
        else
            luaL_error(ms->L, "invalid capture index");
    } else {
        ptrdiff_t l = ms->capture[i].len;
        if (l == CAP_UNFINISHED) luaL_error(ms->L, "unfinished capture");
        if (l == CAP_POSITION)
            lua_pushinteger(ms->L, ms->capture[i].init - ms->src_init + 1);
        else
            lua_pushlstring(ms->L, ms->capture[i].init, l);
    }
}

int push_captures(MatchState* ms, const char* s, const char* e) {
    int i;
    int nlevels = (ms->level == 0 && s) ? 1 : ms->level;
    luaL_checkstack(ms->L, nlevels, "too many captures");
    for (i = 0; i < nlevels; i++) push_onecapture(ms, i, s, e);
    return nlevels; /* number of strings pushed */
}

int str_find_aux(lua_State* L, int find) {
    size_t l1, l2;
    const char* s = luaL_checklstring(L, 1, &l1);
    const char* p = luaL_checklstring(L, 2, &l2);
    ptrdiff_t init = posrelat(luaL_optinteger(L, 3, 1), l1) - 1;
    MatchState ms;
    start_state(&ms, L, s, l1);
    if (init < 0)
        init = 0;
    else if ((size_t)(init) > l1)
        init = (ptrdiff_t)l1;
    if (find && (lua_toboolean(L, 4) ||           /* explicit request? */
                 strpbrk(p, SPECIALS) == NULL)) { /* or no special characters? */
        /* do a plain search */
        const char* s2 = lmemfind(&ms, s + init, l1 - init, p, l2);
        if (s2) {
            lua_pushinteger(L, s2 - s + 1);
            lua_pushinteger(L, s2 - s + l2);
            return 2;
        }
    } else {
        int anchor = (*p == '^') ? (p++, 1) : 0;
        const char* s1 = s + init;
        do {
            const char* res;
            ms.level = 0;
            ms.depth = 0;
            if ((res = match(&ms, s1, p)) != NULL) {
                if (find) {
                    lua_pushinteger(L, s1 - s + 1); /* start */
                    lua_pushinteger(L, res - s);    /* end */
                    return push_captures(&ms, NULL, 0) + 2;
                } else
                    return push_captures(&ms, s1, res);
            }
        } while (s1++ < ms.src_end && !anchor);
    }
    lua_pushnil(L); /* not found */
    return 1;
}

int gmatch_aux(lua_State* L) {
    MatchState ms;
    size_t ls;
    const char* s = lua_tolstring(L, lua_upvalueindex(1), &ls);
    const char* p = lua_tostring(L, lua_upvalueindex(2));
    const char* src;
    start_state(&ms, L, s, ls);
    for (src = s + (size_t)lua_tointeger(L, lua_upvalueindex(3)); src <= ms.src_end; src++) {
        const char* e;
        ms.level = 0;
        ms.depth = 0;
        if ((e = match(&ms, src, p)) != NULL) {
            lua_Integer newstart = e - s;
            if (e == src) newstart++; /* empty match? go at least one position */
            lua_pushinteger(L, newstart);
            lua_replace(L, lua_upvalueindex(3));
            return push_captures(&ms, src, e);
        }
    }
    return 0; /* not found */
}

void add_s(MatchState* ms, luaL_Buffer* b, const char* s, const char* e) {
    size_t l, i;
    const char* news = lua_tolstring(ms->L, 3, &l);
    spend_bytes(ms, l);
    for (i = 0; i < l; i++) {
        if (news[i] != L_ESC)
            luaL_addchar(b, news[i]);
        else {
            i++; /* skip ESC */
            if (!isdigit(uchar(news[i])))
                luaL_addchar(b, news[i]);
            else if (news[i] == '0')
                luaL_addlstring(b, s, e - s);
            else {
                push_onecapture(ms, news[i] - '1', s, e);
                luaL_addvalue(b); /* add capture to accumulated result */
            }
        }
    }
}

void add_value(MatchState* ms, luaL_Buffer* b, const char* s, const char* e) {
    lua_State* L = ms->L;
    switch (lua_type(L, 3)) {
        case LUA_TNUMBER:
        case LUA_TSTRING: {
            add_s(ms, b, s, e);
            return;
        }
        case LUA_TFUNCTION: {
            int n;
            lua_pushvalue(L, 3);
            n = push_captures(ms, s, e);
            lua_call(L, n, 1);
            break;
        }
        case LUA_TTABLE: {
            push_onecapture(ms, 0, s, e);
            lua_gettable(L, 3);
            break;
        }
    }
    if (!lua_toboolean(L, -1)) { /* nil or false? */
        lua_pop(L, 1);
        lua_pushlstring(L, s, e - s); /* keep original text */
    } else if (!lua_isstring(L, -1))
        luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
    luaL_addvalue(b); /* add result to accumulator */
}

}  // namespace

int budgeted_find(lua_State* L) { return str_find_aux(L, 1); }

int budgeted_match(lua_State* L) { return str_find_aux(L, 0); }

int budgeted_gmatch(lua_State* L) {
    luaL_checkstring(L, 1);
    luaL_checkstring(L, 2);
    lua_settop(L, 2);
    lua_pushinteger(L, 0);
    lua_pushcclosure(L, gmatch_aux, 3);
    return 1;
}

int budgeted_gsub(lua_State* L) {
    size_t srcl;
    const char* src = luaL_checklstring(L, 1, &srcl);
    const char* p = luaL_checkstring(L, 2);
    int tr = lua_type(L, 3);
    int max_s = luaL_optint(L, 4, srcl + 1);
    int anchor = (*p == '^') ? (p++, 1) : 0;
    int n = 0;
    MatchState ms;
    luaL_Buffer b;
    luaL_argcheck(L, tr == LUA_TNUMBER || tr == LUA_TSTRING || tr == LUA_TFUNCTION || tr == LUA_TTABLE, 3,
                  "string/function/table expected");
    luaL_buffinit(L, &b);
    start_state(&ms, L, src, srcl);
    while (n < max_s) {
        const char* e;
        ms.level = 0;
        ms.depth = 0;
        e = match(&ms, src, p);
        if (e) {
            n++;
            add_value(&ms, &b, src, e);
        }
        if (e && e > src) /* non empty match? */
            src = e;      /* skip it */
        else if (src < ms.src_end)
            luaL_addchar(&b, *src++);
        else
            break;
        if (anchor) break;
    }
    luaL_addlstring(&b, src, ms.src_end - src);
    luaL_pushresult(&b);
    lua_pushinteger(L, n); /* number of substitutions */
    return 2;
}
