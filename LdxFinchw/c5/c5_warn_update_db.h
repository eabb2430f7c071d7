// C5WarnUpdateDB: the storage of one FinchA warning post, in one write
// transaction: derive the post against the logger's stored latest state,
// write a battery row and warning rows for what changed, update the latest
// device and channel state, queue the warning mails for the manager, and
// write one monitor-log record per event just before the commit, so a
// failed post writes no record. Any failure after BEGIN rolls everything
// back.
//
// The object lives for one request on the request's thread; it borrows the
// connection, the cancel flag (read by every statement, so busy waits end
// with the request's deadline), the file and the notification settings,
// which must outlive it.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "LdxFinchw/c5/c5_text.h"
#include "LdxFinchw/c5/c5_warn_data_file.h"
#include "LdxFinchw/c5/c5_warn_data_fix.h"
#include "LdxFinchw/c5/c5_warn_log.h"
#include "LdxFinchw/c5/c5_warn_mail.h"
#include "ldx/core/database.h"
#include "ldx/core/notification_settings.h"

class C5WarnUpdateDB {
 public:
  C5WarnUpdateDB(sqlite3* connection, const ldx::Database::CancelFlag* cancel, int64_t runTime,
                 C5WarnDataFile& file, const ldx::NotificationSettings& settings,
                 std::u16string from);

  // Gives the derivation, the log texts and the mail composer the host's
  // texts.
  void setTextLookup(const C5TextLookup& lookup);

  // Runs the transaction. Throws ldx::Exception kNoRunTime, kNoLogger,
  // kNoLoggerDeviceId before BEGIN; after it the codes of reloadLogger(),
  // fixWarnData() and the statements' (t_battery, t_warning,
  // kLatestDeviceUpdate, kLatestChannelUpdate, t_sendmail), 1200 and 1201.
  void run();

  // The attached logger's stored state read again inside the transaction:
  // a copy of this post that committed while this one waited for the write
  // lock has changed it, and the post must be compared against that.
  // Throws kLatestLoggerQuery (with the query's sub-codes), kNoLogger when
  // the logger is gone, kNoLoggerDeviceId.
  void reloadLogger();

  // The first step of the transaction: product, device property, the
  // logger's latest warnings, the derivation, the channel properties.
  // Throws kProductQuery (with the product query's sub-codes), kNoProduct,
  // kDevicePropertyQuery, kLatestWarningQuery, kLatestWarningCount,
  // kChPropertyQuery and the derivation's codes.
  void fixWarnData();

  C5WarnMail mail;

 private:
  void insertBatteryRow();
  void insertWarningRows();
  void updateLatestDevice();
  void updateLatestChannels();
  void writeLog() const;

  sqlite3* connection_;
  const ldx::Database::CancelFlag* cancel_;
  int64_t runTime_;
  C5WarnDataFile& file_;
  const ldx::NotificationSettings& settings_;
  std::u16string from_;
  C5WarnDataFix fix_;
  C5WarnLog log_;
};

// What a FinchA warning post is stored with, besides its body.
struct C5WarnStoreContext {
  sqlite3* connection = nullptr;
  const ldx::Database::CancelFlag* cancel = nullptr;
  int64_t runTime = 0;  // the request's start, UTC seconds
  const ldx::NotificationSettings* settings = nullptr;
  std::u16string from;  // the requester's address
  C5TextLookup lookup = C5NoText;
  bool mailUsesServerZone = false;  // LdxFinchw-C5MailPcTimeInfo "Yes"
};

// Stores `file` (logger attached): the mail dates take the host's date
// format and the offset of C5MailTimeOffset, then C5WarnUpdateDB runs.
// Throws kNoLocalTime and the codes of C5WarnUpdateDB::run.
// REQUIRES: context.settings is not null.
void StoreC5WarnDataFile(C5WarnDataFile& file, const C5WarnStoreContext& context);
