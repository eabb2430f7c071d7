/*
 * Builds a SELECT joining latest device rows to their channel rows, with one placeholder per
 * requested id. It binds the ids in list order and collects one Result per joined row, ordered by
 * device and channel. With reuse on, texts with equal id counts share one prepared statement. Any
 * library exception from the run becomes sub-code -4.
 */
#include "ldx/plugin/db/get_remote_unit_ids.h"

#include <string>

#include "ldx/core/exception.h"
#include "ldx/plugin/db/error_codes.h"
#include "ldx/plugin/db/exec_select.h"
#include "ldx/plugin/db/statement.h"

namespace Stuff {

using namespace ldx::Database;

std::vector<GetRemoteUnitIDs::Result> GetRemoteUnitIDs::run(const Arg& arg) {
  if (arg.connection == nullptr) ldx::Throw(arg.code, kNoConnection);
  if (arg.device_ids.empty()) ldx::Throw(arg.code, kListEmpty);
  std::string sql =
      "SELECT    d.device_id,    d.device_property_id,    ch.ch,    ch.ch_property_id  FROM"
      "    t_latest_device_info AS d,    t_latest_device_info_ch AS ch  WHERE    d.device_id IN(?";
  // For example, three ids give "IN(?,?,?". The first ? sits in the literal, which is why an empty
  // list is rejected above.
  for (size_t i = 1; i < arg.device_ids.size(); ++i) sql += ",?";
  sql += " ) AND    d.device_id = ch.device_id  ORDER BY    d.device_id ASC,    ch.ch ASC;";

  std::vector<Result> results;
  SelectQuery query;
  query.reuse = true;
  query.sql = sql.c_str();
  query.code = arg.code;
  query.binder = [&](sqlite3_stmt* stmt) {
    int index = 0;
    for (uint32_t id : arg.device_ids) {
      check(arg.connection, detail::BindValue(stmt, ++index, id), arg.code, kListBindFailed);
    }
  };
  query.onRow = [&](sqlite3_stmt* stmt) {
    Result& r = results.emplace_back();
    r.device_id = static_cast<uint32_t>(sqlite3_column_int64(stmt, 0));
    r.device_property_id = static_cast<uint32_t>(sqlite3_column_int64(stmt, 1));
    r.ch = sqlite3_column_int(stmt, 2);
    r.ch_property_id = static_cast<uint32_t>(sqlite3_column_int64(stmt, 3));
  };
  try {
    ExecSelect(query, arg.connection, arg.cancel);
  } catch (const ldx::Exception&) {
    // Callers treat any failure of this lookup alike, a cancellation too.
    throw ldx::Exception(arg.code, kRemoteUnitIdsFailed);
  }
  return results;
}

}  // namespace Stuff
