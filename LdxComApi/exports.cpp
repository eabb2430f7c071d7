// The six functions the client API library exports. Nothing thrown may leave
// them: each catches everything and turns it into its error result.
#include <new>

#include "LdxComApi/error_codes.h"
#include "LdxComApi/ldx_com_api_library.h"
#include "kxlodestar/plugin_exports.h"

std::int32_t KxLodestarPluginOnAfterLoadLibrary(KxLodestarPlugin::IHost* host) {
  try {
    return comapi::OnAfterLoadLibrary(host);
  } catch (...) {
    comapi::SetLoadError(comapi::error::kUnexpected);
    return comapi::error::kUnexpected;
  }
}

void KxLodestarPluginOnBeforeFreeLibrary() {}

const char16_t* KxLodestarPluginGetName() { return comapi::kLibraryName; }

const char16_t* KxLodestarPluginGetVersion() { return comapi::kLibraryVersion; }

KxLodestarPlugin::IObject* KxLodestarPluginCreateObject() {
  try {
    return comapi::CreateObject();
  } catch (...) {
    return nullptr;  // out of memory: the router answers for the missing object
  }
}

void KxLodestarPluginDeleteObject(KxLodestarPlugin::IObject* object) {
  // The object's destructor releases its handler and buffers and throws nothing.
  delete object;
}
