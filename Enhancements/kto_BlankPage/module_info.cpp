// Identification of the built module, for engines and the reference host.
#include "Enhancements/kto_BlankPage/module_exports.h"

extern "C" const char* kto_module_version() { return KTO_MODULE_VERSION; }
