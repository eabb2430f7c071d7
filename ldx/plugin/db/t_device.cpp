/*
 * Writes one t_device row with a fixed INSERT: six placeholders take the row's cells in order, and
 * SQLite fills both timestamps with the current Unix seconds.
 */
#include "ldx/plugin/db/t_device.h"

#include "ldx/plugin/db/insert_row.h"

namespace ldx {
namespace Database {

namespace {

constexpr const char* kSql =
    "INSERT into t_device(serial, model_code, dest_code, is_logger, type, is_deleted, "
    "created_at, updated_at)VALUES(?,?,?,?,?,?,strftime('%s', CURRENT_TIMESTAMP), "
    "strftime('%s', CURRENT_TIMESTAMP));";

}  // namespace

void InsertDevice::Exec(sqlite3* db, const CancelFlag* cancel, const t_device::Row& row) {
  // Binding is by position, so serial goes to parameter 1 and is_deleted to parameter 6; id is not
  // bound and is left to the table.
  InsertRow(db, cancel, kSql, t_device::Row::kTable, row.serial, row.model_code, row.dest_code,
            row.is_logger, row.type, row.is_deleted);
}

}  // namespace Database
}  // namespace ldx
