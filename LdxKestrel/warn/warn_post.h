// The database part of a warning post, after the base unit and its settings
// counters were checked and its remote units registered: the stored state is
// read, what is not new is dropped, and the rest is stored with its mails.
//
// Thread-safety: calling thread only; the cancel flag may be set by another
// thread.
#pragma once

#include <sqlite3.h>

#include <cstdint>

#include "LdxKestrel/warn/warn_data.h"
#include "LdxKestrel/warn/warn_data_fix.h"
#include "ldx/core/database.h"
#include "ldx/core/notification_settings.h"

namespace korvex::warn {

struct WarnPostContext {
  sqlite3* connection = nullptr;
  const ldx::Database::CancelFlag* cancel = nullptr;
  int64_t requestTime = 0;
  uint32_t baseUnitId = 0;
  const ldx::NotificationSettings* settings = nullptr;  // null: no mails
  TextLookup lookup;
};

// False when nothing of the document is new (nothing is written); true once
// the store committed. The stored state is read and the store written in
// one write transaction (BEGIN IMMEDIATE), so two copies of one post never
// both count as new. A document without remote units is not new and reads
// no logger. Throws kStoreNoRequestTime before the transaction, then
// kBaseUnitRow / kNoBaseUnitRow, kRequestNoHeader /
// kRequestNoBaseUnit, the loggers' code kLoggers, kLatestChWarnings (sub-code
// 20 when none of the posted remote units is a stored logger), the restore,
// completion and store codes.
bool StoreWarningPost(const WarnPostContext& context, WarnDataFile& file);

}  // namespace korvex::warn
