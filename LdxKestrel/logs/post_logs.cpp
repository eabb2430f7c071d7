/*
 * Turns an upload body into log items and appends the new ones to t_kestrelb_log. ParseLogBody
 * splits the body into frames, parses each as an ELOGS answer and concatenates their items.
 * StorePostedLogs, in one transaction, drops the items HeldLogEntries marks as stored, numbers the
 * rest on from the device's newest row id and inserts each through InsertKestrelBLog::Exec before
 * committing.
 */
#include "LdxKestrel/logs/post_logs.h"

#include <span>

#include "LdxKestrel/com/com_lib_exception.h"
#include "LdxKestrel/com/tcmd_frams_parser.h"
#include "LdxKestrel/logs/error_codes.h"
#include "ldx/core/exception.h"
#include "ldx/plugin/db/held_samples.h"
#include "ldx/plugin/db/insert_row.h"
#include "ldx/plugin/db/kestrelb_log.h"

namespace korvex::logs {

namespace {

using korvex::com::KestrelBM::CmdELOGS;

// Splits the body and keeps the frames; the commands are made afterwards.
class LogBodySplitter : public TcmdFramsParser {
 public:
  // Empty overrides leave the base parser only splitting, so doParse returns the raw frames.
  void clear() override {}
  void build(const std::vector<Item>&) override {}
};

}  // namespace

LogItems ParseLogBody(const uint8_t* body, int32_t length) {
  if (body == nullptr) throw ldx::Exception(kBodyMissing, 0);
  if (length < 0) throw ldx::Exception(kBodyNegativeLength, 0);

  std::vector<TcmdFramsParser::Item> frames;
  try {
    frames = LogBodySplitter().doParse(body, length);
  } catch (const ldx::Exception& e) {
    throw ldx::Exception(kBodyUnreadable, e.code);
  }

  LogItems items;
  for (const TcmdFramsParser::Item& frame : frames) {
    CmdELOGS command;
    try {
      command.parseFrame(korvex::com::Icmd::kFirstRequest,
                         std::span<const uint8_t>(frame.begin, frame.end));
    } catch (const korvex::com::ComLibException& e) {
      throw ldx::Exception(kBodyUnreadable, e.m_code);
    }
    // One unsuccessful frame rejects the whole body, so no item of it is stored.
    if (!command.isSuccess()) throw ldx::Exception(kBodyStatusNotSuccess, 0);
    const LogItems& own = command.getItems();
    items.insert(items.end(), own.begin(), own.end());
  }
  return items;
}

StoreLogsResult StorePostedLogs(sqlite3* db, const ldx::Database::CancelFlag* cancel,
                                int64_t requestTime, uint32_t deviceId, const LogItems& items) {
  namespace Db = ldx::Database;
  if (db == nullptr) throw ldx::Exception(kStoreNoConnection, 0);
  if (requestTime == 0) throw ldx::Exception(kStoreNoRequestTime, 0);
  if (items.empty()) return {};

  // Leaving this scope without Commit, by a throw or the early return below, commits nothing, so a
  // failed post leaves none of its rows.
  Db::Transaction transaction(db);
  // A resend repeats entries stored already. After a reset the device's log
  // starts over with log times and serials it used before: such an entry is
  // held only when its category and body are the same as well.
  std::vector<Db::LogEntry> entries;
  entries.reserve(items.size());
  for (const auto& item : items) {
    entries.push_back({item->utcTime, item->serial, item->category, item->body});
  }
  const std::vector<bool> held =
      Db::HeldLogEntries({db, cancel, kStoreHeldQuery}, deviceId, entries);
  LogItems kept;
  for (size_t i = 0; i < items.size(); ++i) {
    // held is indexed like items, so the kept items stay in posted order.
    if (!held[i]) kept.push_back(items[i]);
  }
  StoreLogsResult result;
  result.held = items.size() - kept.size();
  if (kept.empty()) return result;  // the guard ends the read-only transaction

  const auto newest = Db::KestrelBLog::getLatest({db, cancel, deviceId});
  // Ids continue from the device's newest stored row: newest id 50 gives firstId 51 and the kept
  // items get 51, 52 and so on; with no row yet numbering starts at 1. Reading it inside the
  // transaction keeps overlapping posts from reusing ids.
  result.firstId = newest == nullptr ? 1 : newest->id.value + 1;
  uint32_t id = result.firstId;
  for (const auto& item : kept) {
    Db::t_kestrelb_log::Row row;
    row.id = id++;
    row.device_id = deviceId;
    row.category = item->category;
    row.receive_date = requestTime;
    row.log_utc = item->utcTime;
    row.log_local_time = item->localTime;
    row.serial = static_cast<uint32_t>(item->serial);
    row.body = item->body;
    Db::InsertKestrelBLog::Exec(db, cancel, row);
  }
  // Commit comes only after every insert succeeded, so written counts rows actually stored.
  transaction.Commit();
  result.written = kept.size();
  return result;
}

}  // namespace korvex::logs

namespace ldx::Database {

void InsertKestrelBLog::Exec(sqlite3* db, const CancelFlag* cancel,
                             const t_kestrelb_log::Row& row) {
  // created_at and updated_at are set by SQLite to the current time in Unix seconds.
  InsertRow(db, cancel,
            "INSERT into t_kestrelb_log(id, device_id, category, receive_date, log_utc, "
            "log_local_time, serial, body, created_at, updated_at)"
            "VALUES(?,?,?,?,?,?,?,?,strftime('%s', CURRENT_TIMESTAMP), "
            "strftime('%s', CURRENT_TIMESTAMP));",
            kKestrelBLogTable, row.id, row.device_id, row.category, row.receive_date, row.log_utc,
            row.log_local_time, row.serial, row.body);
}

}  // namespace ldx::Database
