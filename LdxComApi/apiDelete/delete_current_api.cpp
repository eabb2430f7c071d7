/*
 * Supplies DeleteBeforeTimeApi's two hooks for current values. deleteBefore removes the
 * t_current_ch rows of t_current rows that ended before the time, then those t_current rows, and
 * reads each channel's earliest remaining data_time; writeLatest rewrites the matching
 * t_latest_device_info_ch row from that result.
 */
#include "LdxComApi/apiDelete/delete_current_api.h"

#include <map>

#include "LdxComApi/apiDelete/delete_common.h"
#include "LdxComApi/apiDelete/error_codes.h"
#include "ldx/core/exception.h"
#include "ldx/plugin/db/exec_select.h"
#include "ldx/plugin/db/statement.h"

namespace comapi {
namespace {

namespace db = ldx::Database;
using namespace delete_error;

// Hands a bind's return code to db::check with this step's code and sub-code.
void Bind(sqlite3* connection, int rc, int32_t code, int32_t sub_code) {
  db::check(connection, rc, code, sub_code);
}

// Deletes the current values before `time`: the channel values first, while
// their t_current rows still name them. A row ending at `time` stays.
void DeleteCurrent(sqlite3* connection, uint32_t device, int64_t time) {
  // A null connection fails with sub-code 10 before any statement is prepared.
  if (connection == nullptr) throw ldx::Exception(kCurrentDelete, 10);
  // The comparison is strict: with time 1000 a row whose last_data_time is 999 goes, one at 1000
  // stays.
  db::Exec(connection, nullptr,
           "DELETE FROM t_current_ch WHERE device_id = ? AND id IN ("
           " SELECT id FROM t_current WHERE device_id = ? AND last_data_time < ? )",
           [&](sqlite3_stmt* stmt) {
             Bind(connection, sqlite3_bind_int64(stmt, 1, device), kCurrentDelete, 20);
             Bind(connection, sqlite3_bind_int64(stmt, 2, device), kCurrentDelete, 20);
             Bind(connection, sqlite3_bind_int64(stmt, 3, time), kCurrentDelete, 21);
           });
  // Bound as device then time, so bind failures report sub-codes 20 and 21, as in the statement
  // above.
  delete_api::ExecBound(connection,
                        "DELETE FROM t_current WHERE device_id = ? AND last_data_time < ?",
                        {device, time}, kCurrentDelete, 20);
}

// channel -> earliest remaining data time of the device's current values.
std::map<int64_t, int64_t> FirstDataTimes(sqlite3* connection, uint32_t device) {
  std::map<int64_t, int64_t> firsts;
  db::SelectQuery query;
  query.sql =
      "SELECT device_id, ch, MIN(data_time) FROM t_current_ch WHERE device_id = ?"
      " GROUP BY device_id, ch ORDER BY device_id ASC, ch ASC;";
  query.code = kCurrentFirstTime;
  query.binder = [&](sqlite3_stmt* stmt) {
    Bind(connection, sqlite3_bind_int64(stmt, 1, device), kCurrentFirstTime, 10);
  };
  query.onRow = [&](sqlite3_stmt* stmt) {
    // Column 1 is the channel and column 2 its minimum; a channel whose rows were all deleted has
    // no group and so no entry.
    firsts.emplace(sqlite3_column_int64(stmt, 1), sqlite3_column_int64(stmt, 2));
  };
  db::ExecSelect(query, connection, nullptr);
  return firsts;
}

}  // namespace

DeleteCurrentApi::DeleteCurrentApi()
    : DeleteBeforeTimeApi({kCurrentNoHeader, kCurrentNoBody, kCurrentPath, kCurrentDeviceId,
                           kCurrentLatestSelect, "DeleteCurrent"}) {}

std::map<int64_t, int64_t> DeleteCurrentApi::deleteBefore(sqlite3* connection, uint32_t device,
                                                          int64_t time) {
  DeleteCurrent(connection, device, time);
  // Read after the delete, so the map holds only what survived.
  return FirstDataTimes(connection, device);
}

// A channel with values left keeps its last value, state and times but
// starts at the earliest one left; one without loses them all.
void DeleteCurrentApi::writeLatest(sqlite3* connection, uint32_t device,
                                   db::t_latest_device_info_ch::Row& row, const int64_t* first) {
  if (first != nullptr) {
    row.has_current_value = 1;
    row.current_first_data_time = *first;
  } else {
    row.has_current_value = 0;
    row.current_data_state = 0;
    row.current_data_state_time = 0;
    row.current_first_data_time = 0;
    row.current_last_data_time = 0;
    row.current_data_raw = 0u;
  }
  // Values bind in placeholder order, device and channel last; ExecBound numbers their sub-codes
  // 10 to 17, so a failed channel bind reports 17. updated_at is set by the SQL, not bound.
  delete_api::ExecBound(
      connection,
      "UPDATE t_latest_device_info_ch SET has_current_value = ?, current_data_state = ?,"
      " current_data_state_time = ?, current_first_data_time = ?, current_last_data_time = ?,"
      " current_data_raw = ?, updated_at = strftime('%s', CURRENT_TIMESTAMP)"
      " WHERE device_id = ? AND ch = ?;",
      {row.has_current_value.value, row.current_data_state.value, row.current_data_state_time.value,
       row.current_first_data_time.value, row.current_last_data_time.value,
       row.current_data_raw.value, device, row.ch.value},
      kCurrentLatestUpdate, 10);
}

}  // namespace comapi
