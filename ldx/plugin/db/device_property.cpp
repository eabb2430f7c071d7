/*
 * Finds the id of the t_device_property row whose nine property cells equal the borrowed row's,
 * and inserts that row when none matches. get() runs the lookup inside a write scope and binds
 * each cell by position through ForEachPropertyCell. On an empty result it calls insert(), commits
 * and returns the new id. insert() requires every cell set before it executes the INSERT and
 * returns the connection's last rowid.
 */
#include "ldx/plugin/db/device_property.h"

#include <vector>

#include "ldx/plugin/db/error_codes.h"
#include "ldx/plugin/db/select_rows.h"
#include "ldx/plugin/db/statement.h"
#include "ldx/plugin/db/write_scope.h"

namespace ldx {
namespace Database {

namespace {

// The nine placeholders follow ForEachPropertyCell's order, because cells are bound as parameters
// 1 to 9 in that order.
constexpr const char* kLookupSql =
    "SELECT id FROM t_device_property WHERE parent_id = ? and name = ? and group_name = ? and "
    "model = ? and sensor_type = ? and time_diff = ? and std_bias = ? and dst_bias = ? and "
    "timezone = ?";

// Calls f on the nine property cells in the order of the lookup and the
// INSERT.
template <class F>
void ForEachPropertyCell(const t_device_property::Row& w, F&& f) {
  f(w.parent_id);
  f(w.name);
  f(w.group_name);
  f(w.model);
  f(w.sensor_type);
  f(w.time_diff);
  f(w.std_bias);
  f(w.dst_bias);
  f(w.timezone);
}

}  // namespace

uint32_t DeviceProperty::get() const {
  if (connection == nullptr) Throw(code, kDevicePropertyNoConnection);
  if (row == nullptr) Throw(code, kDevicePropertyNoRow);
  // The scope spans both the lookup and any insert, so the two run as one write.
  detail::WriteScope scope(connection, true);
  std::vector<t_device_property::Row> rows;
  SelectRows(connection, cancel, kLookupSql, rows, [&](sqlite3_stmt* stmt) {
    int k = 0;
    ForEachPropertyCell(*row, [&](const auto& cell) {
      // k counts from 1, so an unset timezone is k = 9 and throws 6208 + 18 = 6226.
      ++k;
      detail::BindCell(connection, stmt, k, cell, code, DevicePropertyCellUnset(k),
                       DevicePropertyCellBind(k));
    });
  });
  if (rows.empty()) {
    const uint32_t id = insert();
    // Only the insert path commits; a found id returns with nothing written.
    scope.commit();
    return id;
  }
  if (rows.size() > 1) Throw(code, kDevicePropertyDuplicate);
  if (!rows.front().id.isSet) Throw(code, kDevicePropertyRowWithoutId);
  return rows.front().id.value;
}

uint32_t DeviceProperty::insert() const {
  if (connection == nullptr) Throw(code, kDevicePropertyInsertNoConnection);
  if (row == nullptr) Throw(code, kDevicePropertyInsertNoRow);
  int k = 0;
  ForEachPropertyCell(*row, [&](const auto& cell) {
    ++k;
    if (!cell.isSet) Throw(code, DevicePropertyInsertCellUnset(k));
  });
  InsertDeviceProperty::Exec(connection, cancel, *row);
  return static_cast<uint32_t>(sqlite3_last_insert_rowid(connection));
}

}  // namespace Database
}  // namespace ldx
