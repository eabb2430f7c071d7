/*
 * Inserts one channel row of a current-value block. Its six cells bind in the column order of
 * kSql, and SQLite fills created_at and updated_at.
 */
#include "ldx/plugin/db/t_current_ch.h"

#include "ldx/plugin/db/insert_row.h"

namespace ldx {
namespace Database {

namespace {

constexpr const char* kSql =
    "INSERT into t_current_ch(device_id, id, ch, ch_property_id, data_time, data_raw, "
    "created_at, updated_at)VALUES(?,?,?,?,?,?,strftime('%s', CURRENT_TIMESTAMP), "
    "strftime('%s', CURRENT_TIMESTAMP));";

}  // namespace

void InsertCurrentCh::Exec(sqlite3* db, const CancelFlag* cancel, const t_current_ch::Row& row) {
  // The order matches the column list of kSql, with ch third.
  InsertRow(db, cancel, kSql, t_current_ch::Row::kTable, row.device_id, row.id, row.ch,
            row.ch_property_id, row.data_time, row.data_raw);
}

}  // namespace Database
}  // namespace ldx
