// The six functions the router library exports. Nothing thrown may leave
// them: each catches everything and turns it into its error result.
#include <exception>

#include "Switchyard/error_codes.h"
#include "Switchyard/switchyard_library.h"
#include "kxlodestar/plugin_exports.h"
#include "platform/utf.h"

namespace {

void ReportUnexpected(const std::exception_ptr& error) noexcept {
  try {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      Switchyard::ReportError(u"Switchyard " + platform::Utf8ToUtf16(e.what()));
    } catch (...) {
      Switchyard::ReportError(u"Switchyard unknown error");
    }
  } catch (...) {
    // The report itself failed (out of memory): nothing more can be done.
  }
}

}  // namespace

std::int32_t KxLodestarPluginOnAfterLoadLibrary(KxLodestarPlugin::IHost* host) {
  try {
    return Switchyard::OnAfterLoadLibrary(host);
  } catch (...) {
    ReportUnexpected(std::current_exception());
    return Switchyard::kErrorUnexpected;
  }
}

void KxLodestarPluginOnBeforeFreeLibrary() {
  try {
    Switchyard::OnBeforeFreeLibrary();
  } catch (...) {
    ReportUnexpected(std::current_exception());
  }
}

const char16_t* KxLodestarPluginGetName() { return Switchyard::kLibraryName; }

const char16_t* KxLodestarPluginGetVersion() { return Switchyard::kLibraryVersion; }

KxLodestarPlugin::IObject* KxLodestarPluginCreateObject() {
  try {
    return Switchyard::CreateObject();
  } catch (...) {
    ReportUnexpected(std::current_exception());
    return nullptr;
  }
}

void KxLodestarPluginDeleteObject(KxLodestarPlugin::IObject* object) {
  // A routing object's destructor gives its target back and raises nothing.
  delete object;
}
