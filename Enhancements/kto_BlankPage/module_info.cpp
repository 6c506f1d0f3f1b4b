// Identification of the built module, for engines and the reference host.
#include "platform/export.h"

extern "C" KTO_EXPORT const char* kto_module_version() { return KTO_MODULE_VERSION; }
