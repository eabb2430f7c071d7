#include "LdxKestrel/warn/warn_post.h"

#include "LdxKestrel/warn/error_codes.h"
#include "LdxKestrel/warn/latest_ch_warning.h"
#include "LdxKestrel/warn/warn_mail.h"
#include "LdxKestrel/warn/warn_update_db.h"
#include "ldx/core/exception.h"
#include "ldx/plugin/db/latest_device_info.h"
#include "ldx/plugin/db/latest_logger.h"

namespace korvex::warn {

bool StoreWarningPost(const WarnPostContext& c, WarnDataFile& file) {
  namespace Db = ldx::Database;
  if (c.requestTime == 0) throw ldx::Exception(kStoreNoRequestTime, 0);
  // Everything the post is compared against is read under the write lock:
  // a resend that waited for its first copy's commit then finds that copy's
  // rows and keeps nothing, instead of storing every warning and mail twice.
  Db::Transaction transaction(c.connection);
  const auto baseRow =
      Db::LatestDeviceInfo::select({c.connection, c.cancel, c.baseUnitId, kBaseUnitRow});
  if (baseRow == nullptr) throw ldx::Exception(kNoBaseUnitRow, 0);
  if (file.header == nullptr) throw ldx::Exception(kRequestNoHeader, 0);
  if (file.header->baseUnit == nullptr) throw ldx::Exception(kRequestNoBaseUnit, 0);
  file.header->baseUnit->warningStatus = baseRow->warning_status.value;

  // Without remote units nothing can be new; an empty serial list would
  // read every stored logger.
  if (file.remoteUnits.empty()) {
    transaction.Commit();
    return false;
  }

  Db::LatestLogger::Condition condition;
  for (const WarnDataRemoteUnit& unit : file.remoteUnits) condition.serials.push_back(unit.serial);
  const Loggers loggers = Db::LatestLogger{c.connection, c.cancel, kLoggers}.get(condition).loggers;

  Db::GetLatestChWarning::Condition ids;
  for (const auto& logger : loggers) ids.deviceIds.push_back(logger->device_id);
  auto latest = Db::GetLatestChWarning::get({c.connection, c.cancel, kLatestChWarnings}, ids);
  KeepPostedChWarnings(latest, file);
  RestoreLoggerChWarnings(loggers, latest);

  WarnDataFix(c.lookup).fix(file, loggers);
  if (file.remoteUnits.empty()) {
    transaction.Commit();
    return false;
  }

  const WarnMail mail(WarnMail::TimeOffset(*file.header), c.lookup);
  WarnUpdateDB store;
  store.connection = c.connection;
  store.cancel = c.cancel;
  store.requestTime = c.requestTime;
  store.baseUnitId = c.baseUnitId;
  store.file = &file;
  store.settings = c.settings;
  store.mail = &mail;
  store.run();
  transaction.Commit();
  return true;
}

}  // namespace korvex::warn
