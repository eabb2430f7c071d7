// The device-log upload of a base unit (postLogs): the body's ELOGS answer
// frames become log items, and the items not stored yet are appended to
// t_kestrelb_log with ids counting on from the device's newest row.
//
// Thread-safety: calling thread only; the connection is borrowed per call
// and the cancel flag may be set by another thread.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <vector>

#include "LdxKestrel/com/cmd_elogs.h"
#include "ldx/core/database.h"
#include "ldx/plugin/db/t_kestrelb_log.h"

namespace korvex::logs {

using LogItems = korvex::com::KestrelBM::CmdELOGS::LogItems;

// The items of every ELOGS answer frame of body[0, length), frames in body
// order and items in frame order. An incomplete record at the end of one
// frame stays with that frame; it is not joined to the next.
// Throws ldx::Exception kBodyMissing for a null body, kBodyNegativeLength,
// kBodyUnreadable (sub-code: the splitter's or command library's code) and
// kBodyStatusNotSuccess for an answer whose status is not (2, 0).
LogItems ParseLogBody(const uint8_t* body, int32_t length);

struct StoreLogsResult {
  uint32_t firstId = 0;  // id of the first row written (0: none written)
  size_t written = 0;
  size_t held = 0;  // items a stored row (or an earlier item) already was
};

// Appends the items not stored yet for `deviceId` in one write transaction,
// which also reads the newest stored row, so that two overlapping posts of
// one base unit never take the same ids. An item is stored already when a
// row of the device has its log time, serial, category and body. An empty list writes nothing and
// opens no transaction.
// Throws kStoreNoConnection, kStoreNoRequestTime, the transaction codes
// (1200-1202), KestrelBLog::getLatest's and the insert's codes; a failure
// leaves no row of the post.
StoreLogsResult StorePostedLogs(sqlite3* db, const ldx::Database::CancelFlag* cancel,
                                int64_t requestTime, uint32_t deviceId, const LogItems& items);

}  // namespace korvex::logs

namespace ldx::Database {

// The INSERT of t_kestrelb_log: binds id, device_id, category, receive_date,
// log_utc, log_local_time, serial, body (its bytes with their length, so
// zero bytes survive) at parameters 1 to 8; codes 10530003 to 10530022.
struct InsertKestrelBLog {
  static void Exec(sqlite3* db, const CancelFlag* cancel, const t_kestrelb_log::Row& row);
};

}  // namespace ldx::Database
