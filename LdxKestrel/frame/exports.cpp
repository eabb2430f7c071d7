// The six functions the base-unit plug-in exports, and the library's one
// option object and request factory, alive from load to unload. Nothing
// thrown may leave an export.
#include <new>

#include "LdxKestrel/frame/api_factory.h"
#include "LdxKestrel/frame/plugin_object.h"
#include "LdxKestrel/frame/plugin_option.h"
#include "kxlodestar/plugin_exports.h"

namespace {

struct LdxKestrelApp {
  LdxKestrelPluginOption option;
  ApiFactory factory;
};

LdxKestrelApp& App() {
  static LdxKestrelApp app;
  return app;
}

}  // namespace

std::int32_t KxLodestarPluginOnAfterLoadLibrary(KxLodestarPlugin::IHost* host) {
  try {
    LdxKestrelApp& app = App();
    app.option.loadBase(host);
    app.option.setLibraryInfo(KxLodestarPluginGetName(), KxLodestarPluginGetVersion());
    app.factory.initialize();
    return 0;
  } catch (const ldx::Exception& e) {
    return e.code;
  } catch (...) {
    return -1;
  }
}

void KxLodestarPluginOnBeforeFreeLibrary() {}

const char16_t* KxLodestarPluginGetName() { return kLibraryName; }

const char16_t* KxLodestarPluginGetVersion() { return kLibraryVersion; }

KxLodestarPlugin::IObject* KxLodestarPluginCreateObject() {
  LdxKestrelApp& app = App();
  return new (std::nothrow) LdxKestrelPluginObject(&app.option, &app.factory);
}

void KxLodestarPluginDeleteObject(KxLodestarPlugin::IObject* object) { delete object; }
