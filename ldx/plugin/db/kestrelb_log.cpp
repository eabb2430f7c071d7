/*
 * Looks up one device's newest device-log row. ORDER BY id DESC LIMIT 1 picks the highest id,
 * whatever log time the rows carry, so at most one row is read and it is moved into a shared Row.
 */
#include "ldx/plugin/db/kestrelb_log.h"

#include <vector>

#include "ldx/plugin/db/error_codes.h"
#include "ldx/plugin/db/select_rows.h"
#include "ldx/plugin/db/statement.h"

namespace ldx {
namespace Database {

std::shared_ptr<t_kestrelb_log::Row> KestrelBLog::getLatest(const Arg& arg) {
  if (arg.connection == nullptr) Throw(kKestrelBLogNoConnection, 0);
  std::vector<t_kestrelb_log::Row> rows;
  SelectRows(arg.connection, arg.cancel,
             "SELECT * FROM t_kestrelb_log WHERE device_id = ? ORDER BY id DESC LIMIT 1;", rows,
             [&](sqlite3_stmt* stmt) {
               check(arg.connection, detail::BindValue(stmt, 1, arg.device_id),
                     kKestrelBLogBindFailed, 0);
             });
  // A device with no log rows is not an error and yields null.
  if (rows.empty()) return nullptr;
  return std::make_shared<t_kestrelb_log::Row>(std::move(rows.front()));
}

}  // namespace Database
}  // namespace ldx
