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

}  // namespace

int32_t OnAfterLoadLibrary(KxLodestarPlugin::IHost* host) {
  try {
    Option().loadBase(host);
    Option().setLibraryInfo(kLibraryName, kLibraryVersion);
    Factory().initialize();
    return 0;
  } catch (const ldx::Exception& e) {
    return e.code;
  }
}

KxLodestarPlugin::IObject* CreateObject() {
  return new LdxComApiPluginObject(&Option(), &Factory());
}

}  // namespace comapi
