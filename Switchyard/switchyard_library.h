// The router library as a whole: the host it was given and the App it loaded.
// The exports (exports.cpp) call these functions and catch what they raise.
//
// Lifecycle: OnAfterLoadLibrary keeps the host and loads the App; the host
// stays kept after a failed load (a second call is refused with 5000).
// OnBeforeFreeLibrary releases the App (its libraries get their
// OnBeforeFreeLibrary while the host is still valid) and then forgets the
// host.
//
// Thread-safety: load and unload run on one thread, before the first and
// after the last request; CreateObject may run on any number of threads.
#pragma once

#include <cstdint>
#include <string>

#include "kxlodestar/plugin.h"

namespace Switchyard {

inline constexpr char16_t kLibraryName[] = u"Switchyard";
inline constexpr char16_t kLibraryVersion[] = u"1.30";

// 0 when the router is ready, else the code of the ldx::Exception that
// stopped it, which was reported as "Switchyard <error text>" through the
// host's messenger (when there is a host to report to), followed by one
// line "Switchyard: <what>" for each library the stop left out (App's
// `unloaded`). Raises only errors outside the ldx::Exception family.
int32_t OnAfterLoadLibrary(KxLodestarPlugin::IHost* host);

void OnBeforeFreeLibrary();

// A new routing object. Raises korvex::detail::SeriousError while the
// library holds no host.
KxLodestarPlugin::IObject* CreateObject();

// Reports `text` through the kept host's messenger as an error with no
// sender; to standard error when there is no host to report to.
void ReportError(const std::u16string& text);

}  // namespace Switchyard
