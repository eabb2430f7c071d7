// The six functions the browser plug-in exports. Nothing thrown may leave
// them.
#include <new>

#include "kxlodestar/plugin_exports.h"
#include "tools/LdxBrowser/browser_object.h"

// Needs nothing from the host and reports success with 0.
std::int32_t KxLodestarPluginOnAfterLoadLibrary(KxLodestarPlugin::IHost*) { return 0; }

void KxLodestarPluginOnBeforeFreeLibrary() {}

const char16_t* KxLodestarPluginGetName() { return LdxBrowser::kLibraryName; }

const char16_t* KxLodestarPluginGetVersion() { return LdxBrowser::kLibraryVersion; }

KxLodestarPlugin::IObject* KxLodestarPluginCreateObject() {
  // With nothrow, failed allocation returns nullptr instead of throwing, so no exception leaves
  // the library.
  return new (std::nothrow) LdxBrowser::BrowserObject();
}

void KxLodestarPluginDeleteObject(KxLodestarPlugin::IObject* object) { delete object; }
