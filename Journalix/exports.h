// The four exports of the log store, as the host resolves them. They are
// its own, not the six of a plug-in library.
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
