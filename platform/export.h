// Marks the module's exported interface. Everything else is built with hidden
// visibility. KTO_BUILDING_MODULE is defined while the module itself builds.
#pragma once

#if defined(_WIN32)
#  if defined(KTO_BUILDING_MODULE)
#    define KTO_EXPORT __declspec(dllexport)
#  else
#    define KTO_EXPORT __declspec(dllimport)
#  endif
#else
#  define KTO_EXPORT __attribute__((visibility("default")))
#endif
