#include "ldx/plugin/db/battery.h"

#include <string>

#include "ldx/plugin/db/error_codes.h"
#include "ldx/plugin/db/select_rows.h"

namespace ldx {
namespace Database {

std::vector<t_battery::Row> Battery::getLatest(const Arg& arg,
                                               const std::vector<uint32_t>& deviceIds) {
  if (arg.connection == nullptr) Throw(arg.code, kNoConnection);
  if (deviceIds.empty()) Throw(arg.code, kListEmpty);
  // Each device's newest row found through the device index, so that the
  // lookup costs the same however many rows the table holds.
  std::string sql =
      "SELECT bat.* FROM t_battery AS bat WHERE bat.id IN (SELECT (SELECT MAX(latest.id)"
      " FROM t_battery AS latest WHERE latest.device_id = wanted.column1)"
      " FROM (VALUES (?)";
  for (size_t i = 1; i < deviceIds.size(); ++i) sql += ",(?)";
  sql += ") AS wanted) ORDER BY bat.device_id ASC;";
  std::vector<t_battery::Row> rows;
  SelectRows(arg.connection, arg.cancel, sql.c_str(), rows, [&](sqlite3_stmt* stmt) {
    int index = 0;
    for (uint32_t id : deviceIds) {
      check(arg.connection, detail::BindValue(stmt, ++index, id), arg.code, kListBindFailed);
    }
  });
  return rows;
}

}  // namespace Database
}  // namespace ldx
