// The store of a warning post: inside the caller's write transaction (the
// one in which the post's stored state was read), a battery reading
// per battery item, the warning history rows, the warning state of the base
// unit and its remote units, the current warning of every posted channel,
// and one queued mail (t_sendmail, status 0) per notification rule the post
// concerns. It runs only when the completion step left something new.
//
// Thread-safety: calling thread only; the cancel flag may be set by another
// thread and ends a busy wait with an exception, on which the caller's
// transaction rolls back.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "LdxKestrel/warn/warn_data.h"
#include "LdxKestrel/warn/warn_mail.h"
#include "ldx/core/database.h"
#include "ldx/core/notification_settings.h"

namespace korvex::warn {

// The t_warning type of a channel warning of `kind`, started (active) or
// ended. Throws ldx::Exception kNoActiveType / kNoEndedType for a kind
// without one (kind 10 has no active type).
int32_t WarnKindToType(bool active, WarnState kind);

// The addresses joined with "," and no blanks.
std::string JoinAddresses(const std::vector<std::string>& addresses);

struct WarnUpdateDB {
  sqlite3* connection = nullptr;
  const ldx::Database::CancelFlag* cancel = nullptr;
  int64_t requestTime = 0;
  uint32_t baseUnitId = 0;
  WarnDataFile* file = nullptr;
  const ldx::NotificationSettings* settings = nullptr;
  const WarnMail* mail = nullptr;

  // Throws kStoreNoRequestTime, the store codes of error_codes.h and the
  // statements' codes.
  // REQUIRES: the caller holds a write transaction on `connection` and rolls
  // it back when run() throws.
  void run();

  void resolveRemoteUnits();
  void insertBatteries();
  void insertWarnings();
  void insertChWarning(const WarnDataRemoteUnit& unit, WarnDataCh& ch);
  void updateBaseUnitInfo();
  void updateRemoteUnitInfo();
  void updateChannels();
  void queueMails();
};

}  // namespace korvex::warn
