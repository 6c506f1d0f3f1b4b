// Marks the module's exported interface. Everything else is built with hidden
// visibility. KTO_BUILDING_MODULE is defined while the module itself builds.
//
// Windows: the module's objects carry dllexport. Code that links those objects
// statically (the tests) needs no decoration; a native caller of the DLL may
// define KTO_IMPORTING_MODULE for dllimport, or link the import library
// without it.
#pragma once

#if defined(_WIN32)
#if defined(KTO_BUILDING_MODULE)
#define KTO_EXPORT __declspec(dllexport)
#elif defined(KTO_IMPORTING_MODULE)
#define KTO_EXPORT __declspec(dllimport)
#else
#define KTO_EXPORT
#endif
#else
#define KTO_EXPORT __attribute__((visibility("default")))
#endif
