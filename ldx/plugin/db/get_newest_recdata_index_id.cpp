/*
 * Returns the highest t_recdata_index id of one device. One SelectRows call binds the device id to
 * the single parameter.
 */
#include "ldx/plugin/db/get_newest_recdata_index_id.h"

#include <vector>

#include "ldx/plugin/db/error_codes.h"
#include "ldx/plugin/db/select_rows.h"
#include "ldx/plugin/db/statement.h"
#include "ldx/plugin/db/t_recdata_index.h"

namespace ldx {
namespace Database {

uint32_t GetNewestRecdataIndexID::Exec(const Arg& arg) {
  if (arg.connection == nullptr) Throw(kNewestIndexNoConnection, 0);
  if (arg.device_id <= 0) Throw(kNewestIndexBadDeviceId, 0);
  std::vector<t_recdata_index::Row> rows;
  SelectRows(arg.connection, arg.cancel,
             "SELECT id FROM t_recdata_index WHERE device_id = ? ORDER BY id DESC limit 1;", rows,
             [&](sqlite3_stmt* stmt) {
               check(arg.connection, detail::BindValue(stmt, 1, arg.device_id),
                     kNewestIndexBindFailed, 0);
             });
  // No matching row means the device has no block yet, so 0 is returned rather than an error
  // thrown.
  if (rows.empty()) return 0;
  if (rows.size() > 1) Throw(kNewestIndexSeveralRows, 0);
  return rows.front().id.value;
}

}  // namespace Database
}  // namespace ldx
