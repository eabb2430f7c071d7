// The four exports of the log store library, as the host resolves them. The
// log store is loaded by the host beside the plug-in libraries but bound
// through these functions of its own, not the six of a plug-in.
//
// GetName, GetVersion: texts owned by the library, valid while it is loaded.
// CreateObject: 0 with *out set to a new log object, else an error code
//   (reported through `reporter`) with *out untouched.
// DeleteObject: destroys an object of CreateObject after its queued records
//   are written; null is ignored.
// StopBy (optional: a library without it stops as long as it takes): the
//   time within which the coming DeleteObject must be over, in milliseconds
//   from now; what cannot be written by then is dropped and said. It may
//   come from another thread while that DeleteObject runs, and after it.
#pragma once

#include <cstdint>

#include "kxlodestar/plugin.h"

namespace KxLodestarPlugin {

using JournalixGetNameFunc = const char16_t* (*)();
using JournalixGetVersionFunc = const char16_t* (*)();
using JournalixCreateObjectFunc = std::int32_t (*)(ISettings* settings, IMessenger* reporter,
                                                   ILog** out);
using JournalixDeleteObjectFunc = void (*)(ILog* log);
using JournalixStopByFunc = void (*)(ILog* log, std::int64_t milliseconds);

inline constexpr char kJournalixGetName[] = "JournalixGetName";
inline constexpr char kJournalixGetVersion[] = "JournalixGetVersion";
inline constexpr char kJournalixCreateObject[] = "JournalixCreateObject";
inline constexpr char kJournalixDeleteObject[] = "JournalixDeleteObject";
inline constexpr char kJournalixStopBy[] = "JournalixStopBy";

}  // namespace KxLodestarPlugin
