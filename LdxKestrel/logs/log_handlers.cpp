/*
 * ApiPostLogs parses the posted body into log items, resolves the sending base unit's device id
 * and stores the new items, tracing how many were written and how many were held already.
 * GetLogsApi parses the read-back argument, maps its serial to a device id, queries that device's
 * rows and answers with the gzip-compressed document and its header lines.
 */
#include "LdxKestrel/logs/log_handlers.h"

#include "LdxKestrel/logs/error_codes.h"
#include "LdxKestrel/logs/get_logs.h"
#include "ldx/plugin/db/device_id.h"
#include "platform/utf.h"

void ApiPostLogs::doRun() {
  parseBody([&] {
    items_ = korvex::logs::ParseLogBody(reinterpret_cast<const uint8_t*>(prm_.body.data()),
                                        static_cast<int32_t>(prm_.body.size()));
  });
  checkAbort(korvex::logs::kPostCheckBeforeLookup);
  const uint32_t deviceId = getDeviceID();
  // A zero device id fails the post before any row is written.
  if (deviceId == 0) throw ldx::Exception(korvex::logs::kPostNoDeviceId, 0);
  sqlite3* const db = connection();
  checkAbort(korvex::logs::kPostCheckBeforeWrite);
  const korvex::logs::StoreLogsResult stored =
      korvex::logs::StorePostedLogs(db, stopFlag(), prm_.startTime, deviceId, items_);
  // Says whether a post was a resend: what was new and what was held already.
  trace_ = u"success : " + typeName() + u" entries=" +
           platform::Utf8ToUtf16(std::to_string(stored.written)) + u" held=" +
           platform::Utf8ToUtf16(std::to_string(stored.held));
}

void GetLogsApi::doRun() {
  using namespace korvex::logs;
  const LogsArgument argument = LogsArgument::parse(path_, prm_.body);
  checkAbort(kGetCheckBeforeLookup);
  sqlite3* const db = connection();
  GetLogs::Condition condition = argument.condition;
  condition.deviceId =
      ldx::Database::DeviceID::get({db, stopFlag(), kGetDeviceLookup}, argument.serial, false);
  GetLogs::Result rows;
  // An unknown or deleted base unit has no logs; that is no error.
  if (condition.deviceId != 0) rows = GetLogs::run(db, stopFlag(), condition);
  checkAbort(kGetCheckBeforeAnswer);

  GetLogsResponse response;
  // Passing condition.limit, the limit the query used, lets the answer decide hasNext.
  response.write(argument.serial, condition.limit, rows);
  for (const std::string& line : response.headerLines) addHeaderLine(line);
  body_.assign(response.body.begin(), response.body.end());
}

void GetLogsApi::setSuccess() {
  status_ = kSuccess;
  contentKind_ = kContentJson;
}
