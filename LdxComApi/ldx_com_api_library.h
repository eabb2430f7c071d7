// The process-wide objects of the client API library: its options and its
// URL table, filled once when the library is loaded and only read after.
#pragma once

#include <cstdint>

#include "LdxComApi/api_run_factory.h"
#include "LdxComApi/ldx_com_api_plugin_option.h"
#include "kxlodestar/plugin.h"

namespace comapi {

inline constexpr char16_t kLibraryName[] = u"LdxComApi";
inline constexpr char16_t kLibraryVersion[] = u"1.30";

// Reads the settings through `host` and fills the URL table: 0, or the
// code of the ldx::Exception that stopped it. Throws nothing of that family.
int32_t OnAfterLoadLibrary(KxLodestarPlugin::IHost* host);

// Records a failure of the load that OnAfterLoadLibrary could not catch.
void SetLoadError(int32_t code);

// A new request object bound to the library's options and URL table.
KxLodestarPlugin::IObject* CreateObject();

}  // namespace comapi
