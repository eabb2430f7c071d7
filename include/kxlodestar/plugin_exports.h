// Declarations of the six functions a plug-in library exports, for the one
// exports.cpp of each library: including this header there makes the
// compiler check each definition against the types the loaders expect
// (kxlodestar/plugin.h). Only these names are visible outside a plug-in
// module; everything else is built hidden.
#pragma once

#include <cstdint>

#include "kxlodestar/plugin.h"

#define KXLODESTAR_EXPORT extern "C" __attribute__((visibility("default")))

KXLODESTAR_EXPORT std::int32_t KxLodestarPluginOnAfterLoadLibrary(KxLodestarPlugin::IHost* host);
KXLODESTAR_EXPORT void KxLodestarPluginOnBeforeFreeLibrary();
KXLODESTAR_EXPORT const char16_t* KxLodestarPluginGetName();
KXLODESTAR_EXPORT const char16_t* KxLodestarPluginGetVersion();
KXLODESTAR_EXPORT KxLodestarPlugin::IObject* KxLodestarPluginCreateObject();
KXLODESTAR_EXPORT void KxLodestarPluginDeleteObject(KxLodestarPlugin::IObject* object);
