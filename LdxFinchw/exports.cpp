// The six functions the network-logger plug-in exports. Nothing thrown may
// leave them.
#include <new>

#include "LdxFinchw/c5/c5_run.h"
#include "LdxFinchw/error_codes.h"
#include "LdxFinchw/plugin_object.h"
#include "LdxFinchw/plugin_option.h"
#include "kxlodestar/plugin_exports.h"
#include "ldx/core/exception.h"

// Loads the shared and the plug-in's own settings into the library's single option object, then
// records the name and version and starts the mail workers. An ldx::Exception becomes its code as
// the return value and anything else becomes 101999, so no exception reaches the host.
std::int32_t KxLodestarPluginOnAfterLoadLibrary(KxLodestarPlugin::IHost* host) {
  try {
    LdxFinchw::LdxFinchwPluginOption& option = LdxFinchw::TheOption();
    option.loadBase(host);
    option.setLibraryInfo(LdxFinchw::kLibraryName, LdxFinchw::kLibraryVersion);
    LdxFinchw::StartC5MailWorkers(option);
    return 0;
  } catch (const ldx::Exception& e) {
    return e.code;
  } catch (...) {
    return LdxFinchw::error::kUnexpected;
  }
}

void KxLodestarPluginOnBeforeFreeLibrary() { LdxFinchw::StopC5MailWorkers(); }

const char16_t* KxLodestarPluginGetName() { return LdxFinchw::kLibraryName; }

const char16_t* KxLodestarPluginGetVersion() { return LdxFinchw::kLibraryVersion; }

KxLodestarPlugin::IObject* KxLodestarPluginCreateObject() {
  // With nothrow new, the host gets null rather than an exception when allocation fails.
  return new (std::nothrow) LdxFinchw::LdxFinchwPluginObject(&LdxFinchw::TheOption());
}

void KxLodestarPluginDeleteObject(KxLodestarPlugin::IObject* object) { delete object; }
