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
  std::string sql =
      "SELECT    bat.*  FROM    t_battery AS bat,    (        SELECT            device_id,"
      "            MAX(id) AS maxid        FROM            t_battery        GROUP BY"
      "            device_id    ) AS tmp  WHERE    bat.device_id = tmp.device_id AND"
      "    bat.id = tmp.maxid AND    bat.device_id IN(?";
  for (size_t i = 1; i < deviceIds.size(); ++i) sql += ",?";
  sql += ")  ORDER BY    device_id ASC;";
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
