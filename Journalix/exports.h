// The exports of the log store, as the host resolves them: four it must
// have, and JournalixStopBy, which a host uses where the library has it.
// They are its own, not the six of a plug-in library.
#pragma once

#include <cstdint>

#include "kxlodestar/log_store.h"

#define JOURNALIX_EXPORT extern "C" __attribute__((visibility("default")))

// "Journalix" and "1.30"; texts owned by the module.
JOURNALIX_EXPORT const char16_t* JournalixGetName();
JOURNALIX_EXPORT const char16_t* JournalixGetVersion();
// 0 with *out set to a new log object, else an error code (reported through
// `reporter` when the object could not be built) with *out untouched.
JOURNALIX_EXPORT std::int32_t JournalixCreateObject(KxLodestarPlugin::ISettings* settings,
                                                    KxLodestarPlugin::IMessenger* reporter,
                                                    KxLodestarPlugin::ILog** out);
// Destroys an object of JournalixCreateObject after writing what it queued;
// null is ignored.
JOURNALIX_EXPORT void JournalixDeleteObject(KxLodestarPlugin::ILog* log);
// Tells an object of JournalixCreateObject that its stop, by the
// JournalixDeleteObject to come, must be over within `milliseconds` from
// now: the records it cannot write by then are dropped, and said. Without
// it a stop writes every record it can. May come from another thread while
// the stop is under way, and after it: an object already destroyed, or
// null, is ignored.
JOURNALIX_EXPORT void JournalixStopBy(KxLodestarPlugin::ILog* log, std::int64_t milliseconds);
