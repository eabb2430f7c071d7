/*
 * Reads each device's warning setting and status, and for each channel its warning id and event
 * date. Rows sorted by device and channel are grouped into one WarnInfo per device. Channel k must
 * land at position k, so a device's channels must be numbered 1, 2, 3 without a gap.
 */
#include "ldx/plugin/db/latest_warning.h"

#include "ldx/core/format.h"
#include "ldx/plugin/db/error_codes.h"
#include "ldx/plugin/db/exec_select.h"

namespace ldx {
namespace Database {

std::vector<LatestWarning::WarnInfo> LatestWarning::get(const Arg& arg,
                                                        const std::vector<uint32_t>& deviceIds) {
  if (arg.connection == nullptr) Throw(arg.code, kNoConnection);
  std::string sql =
      "SELECT di.device_id, ci.ch, di.has_warning_setting, di.warning_status, ci.warning_id,"
      " COALESCE(warn.event_date, 0) AS warn_event_date"
      " FROM t_latest_device_info as di"
      " INNER JOIN t_latest_device_info_ch AS ci ON di.device_id = ci.device_id"
      " LEFT OUTER JOIN t_warning AS warn ON ci.warning_id = warn.id"
      " WHERE di.device_id=ci.device_id";
  // An empty id list applies no device filter and reads every device that has latest-state rows.
  if (!deviceIds.empty()) {
    // Ids are numbers this program formats, never request text.
    sql += " AND di.device_id IN (";
    for (uint32_t id : deviceIds) sql += korvex::Format("%u,", id);
    // The trailing comma of the last id becomes the closing parenthesis: ids 3 and 8 give "IN
    // (3,8)".
    sql.back() = ')';
  }
  sql += " ORDER BY ci.device_id ASC, ci.ch ASC";

  std::vector<WarnInfo> result;
  SelectQuery query;
  query.reuse = true;
  query.sql = sql.c_str();
  query.code = arg.code;
  query.onRow = [&](sqlite3_stmt* stmt) {
    const auto device_id = static_cast<uint32_t>(sqlite3_column_int64(stmt, 0));
    if (result.empty() || result.back().device_id != device_id) {
      WarnInfo& info = result.emplace_back();
      info.device_id = device_id;
      info.has_warning_setting = sqlite3_column_int(stmt, 2) != 0;
      const auto* status = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3));
      info.warning_status = status != nullptr ? status : "";
    }
    WarnInfo& info = result.back();
    const int64_t ch = sqlite3_column_int64(stmt, 1);
    info.warning_ids.push_back(static_cast<uint32_t>(sqlite3_column_int64(stmt, 4)));
    // The count after the push must equal the channel number. A device with channels 1 and 3
    // throws kLatestWarningChannelGap at channel 3, and so does one whose first channel is 0.
    if (static_cast<int64_t>(info.warning_ids.size()) != ch)
      Throw(arg.code, kLatestWarningChannelGap);
    info.warn_event_dates.push_back(sqlite3_column_int64(stmt, 5));
    if (static_cast<int64_t>(info.warn_event_dates.size()) != ch) {
      Throw(arg.code, kLatestWarningChannelGap);
    }
  };
  ExecSelect(query, arg.connection, arg.cancel);
  return result;
}

}  // namespace Database
}  // namespace ldx
