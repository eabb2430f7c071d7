/*
 * Keeps the library's one option object and URL table as function-local statics, which
 * OnAfterLoadLibrary fills. Each new request object is given both, together with the load's result
 * code. After a failed load, objects are still made, and each of them fails every Run with that
 * code.
 */
#include "LdxComApi/ldx_com_api_library.h"

#include "LdxComApi/ldx_com_api_plugin_object.h"
#include "ldx/core/exception.h"

namespace comapi {
namespace {

LdxComApiPluginOption& Option() {
  static LdxComApiPluginOption option;
  return option;
}

ApiRunFactory& Factory() {
  static ApiRunFactory factory;
  return factory;
}

// Written once by the load, before the router creates any object.
int32_t g_load_error = 0;

}  // namespace

int32_t OnAfterLoadLibrary(KxLodestarPlugin::IHost* host) {
  try {
    Option().loadBase(host);
    Option().setLibraryInfo(kLibraryName, kLibraryVersion);
    Factory().initialize();
    g_load_error = 0;
    return 0;
  } catch (const ldx::Exception& e) {
    g_load_error = e.code;
    return e.code;
  }
}

void SetLoadError(int32_t code) { g_load_error = code; }

KxLodestarPlugin::IObject* CreateObject() {
  return new LdxComApiPluginObject(&Option(), &Factory(), g_load_error);
}

}  // namespace comapi
