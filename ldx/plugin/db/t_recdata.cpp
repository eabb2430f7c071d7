/*
 * Writes one t_recdata row, which holds one channel of a recorded-data block. Ten cells are bound
 * in column order, and SQLite stamps created_at and updated_at.
 */
#include "ldx/plugin/db/t_recdata.h"

#include "ldx/plugin/db/insert_row.h"

namespace ldx {
namespace Database {

namespace {

constexpr const char* kSql =
    "INSERT into t_recdata(index_id, ch, ch_property_id, first_data_time, last_data_time, "
    "count, record, last_data_id, prior_index_id, division_reason_id, created_at, "
    "updated_at)VALUES(?,?,?,?,?,?,?,?,?,?,strftime('%s', CURRENT_TIMESTAMP), strftime('%s', "
    "CURRENT_TIMESTAMP));";

}  // namespace

void InsertRecdata::Exec(sqlite3* db, const CancelFlag* cancel, const t_recdata::Row& row) {
  // index_id is bound from the row, so the block's t_recdata_index row must already exist and its
  // id must be known before this call.
  InsertRow(db, cancel, kSql, t_recdata::Row::kTable, row.index_id, row.ch, row.ch_property_id,
            row.first_data_time, row.last_data_time, row.count, row.record, row.last_data_id,
            row.prior_index_id, row.division_reason_id);
}

}  // namespace Database
}  // namespace ldx
