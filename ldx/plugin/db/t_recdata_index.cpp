/*
 * Writes one t_recdata_index row for a block of recorded data. id is not bound and is left to the
 * table; that id then becomes the index_id of the block's t_recdata rows.
 */
#include "ldx/plugin/db/t_recdata_index.h"

#include "ldx/plugin/db/insert_row.h"

namespace ldx {
namespace Database {

namespace {

constexpr const char* kSql =
    "INSERT into t_recdata_index(device_id, device_property_id, first_data_time, "
    "last_data_time, is_archived, archived_path, created_at, "
    "updated_at)VALUES(?,?,?,?,?,?,strftime('%s', CURRENT_TIMESTAMP), strftime('%s', "
    "CURRENT_TIMESTAMP));";

}  // namespace

void InsertRecdataIndex::Exec(sqlite3* db, const CancelFlag* cancel,
                              const t_recdata_index::Row& row) {
  // For a fresh block, callers pass is_archived 0 and an empty archived_path, and both cells must
  // still be set before the call.
  InsertRow(db, cancel, kSql, t_recdata_index::Row::kTable, row.device_id, row.device_property_id,
            row.first_data_time, row.last_data_time, row.is_archived, row.archived_path);
}

}  // namespace Database
}  // namespace ldx
