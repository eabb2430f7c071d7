/*
 * Reads, in one query, the newest warning row of each device and channel for a list of device ids,
 * keyed by device id and channel, with the device serial and type name attached.
 * KeepPostedChWarnings narrows such a map to the serial and channel pairs a warning document
 * posts, and RestoreLoggerChWarnings copies its occurrence rows into stored loggers whose channels
 * hold no occurrence.
 */
#include "LdxKestrel/warn/latest_ch_warning.h"

#include <algorithm>
#include <cstdlib>
#include <set>

#include "LdxKestrel/warn/error_codes.h"
#include "ldx/core/exception.h"
#include "ldx/plugin/db/exec_select.h"
#include "ldx/plugin/db/statement.h"

namespace ldx::Database {

GetLatestChWarning::Result GetLatestChWarning::get(const Arg& arg, const Condition& condition) {
  if (arg.connection == nullptr) throw Exception(arg.code, 10);
  if (condition.deviceIds.empty()) throw Exception(arg.code, 20);

  std::string ids;
  // One placeholder per id: three ids give "?,?,?".
  for (size_t i = 0; i < condition.deviceIds.size(); ++i) ids += i == 0 ? "?" : ",?";
  // Newest means the highest t_warning id in each device and channel group; rows with ch below 1
  // or status 12 never take part.
  const std::string sql =
      "SELECT w.device_id, w.ch, w.id, w.type, w.status, m.name, d.serial FROM "
      "(SELECT device_id, ch, MAX(id) AS max_warn_id FROM t_warning "
      "WHERE ch >= 1 AND status != 12 AND device_id IN (" +
      ids +
      ") GROUP BY device_id, ch) AS latest "
      "JOIN t_warning w ON w.id = latest.max_warn_id "
      "JOIN t_device d ON d.id = w.device_id "
      "LEFT JOIN m_warning_type m ON m.id = w.type AND m.lang = 'ja' "
      "ORDER BY w.device_id, w.ch;";

  Result result;
  SelectQuery query;
  query.reuse = true;
  query.sql = sql.c_str();
  // SQLite parameters are numbered from 1, hence i + 1; a failed bind reports 100 + i, so the
  // first id gives 100.
  query.binder = [&](sqlite3_stmt* stmt) {
    for (size_t i = 0; i < condition.deviceIds.size(); ++i) {
      check(arg.connection,
            sqlite3_bind_int64(stmt, static_cast<int>(i) + 1, condition.deviceIds[i]), arg.code,
            100 + static_cast<int32_t>(i));
    }
  };
  query.onRow = [&](sqlite3_stmt* stmt) {
    auto item = std::make_shared<Item>();
    item->deviceId = static_cast<uint32_t>(sqlite3_column_int64(stmt, 0));
    item->ch = sqlite3_column_int(stmt, 1);
    item->warningId = static_cast<uint32_t>(sqlite3_column_int64(stmt, 2));
    item->type = sqlite3_column_int(stmt, 3);
    item->status = sqlite3_column_int(stmt, 4);
    item->name = detail::ColumnText(stmt, 5);
    // The serial column is hex text: "50840010" becomes 0x50840010, and text with no hex digits
    // becomes 0.
    const std::string serial = detail::ColumnText(stmt, 6);
    // Serials beyond 32 bits saturate.
    item->serial = static_cast<uint32_t>(
        std::min<unsigned long long>(std::strtoull(serial.c_str(), nullptr, 16), 0xFFFFFFFFu));
    result[{item->deviceId, item->ch}] = std::move(item);
  };
  ExecSelect(query, arg.connection, arg.cancel);
  return result;
}

}  // namespace ldx::Database

namespace korvex::warn {

void KeepPostedChWarnings(ldx::Database::GetLatestChWarning::Result& result,
                          const WarnDataFile& file) {
  std::set<std::pair<uint32_t, int32_t>> posted;
  for (const WarnDataRemoteUnit& unit : file.remoteUnits) {
    for (const WarnDataCh& ch : unit.chs) posted.insert({unit.serial, ch.num});
  }
  std::erase_if(result, [&](const auto& entry) {
    // Entries match by the device serial from t_device, not by device id, together with the
    // channel number.
    return !posted.contains({entry.second->serial, entry.second->ch});
  });
}

void RestoreLoggerChWarnings(const Loggers& loggers,
                             const ldx::Database::GetLatestChWarning::Result& result) {
  for (const auto& logger : loggers) {
    if (logger == nullptr) throw ldx::Exception(kRestoreNullLogger, 0);
    bool changed = false;
    int32_t position = 0;
    for (auto& ch : logger->channels) {
      ++position;
      // A channel out of its 1-based position throws before later channels are looked at, while
      // earlier channels of this logger keep their changes.
      if (ch.ch != position) throw ldx::Exception(kRestoreChNumber, position);
      if (IsOccurrenceType(ch.warn_type)) continue;
      const auto found = result.find({logger->device_id, ch.ch});
      // Rows other than status 1, and channels without a row, leave the stored values as they are.
      if (found == result.end() || found->second->status != 1) continue;
      ch.warn_type = found->second->type;
      ch.warn_name = found->second->name;
      ch.logger_warning_id = found->second->warningId;
      changed = true;
    }
    // Character 0 is recomputed over all channels, not only the restored ones, and only when the
    // status text has at least 16 characters.
    if (changed && logger->warning_status.size() >= 16) {
      const bool any = std::any_of(logger->channels.begin(), logger->channels.end(),
                                   [](const auto& ch) { return IsOccurrenceType(ch.warn_type); });
      logger->warning_status[0] = any ? '1' : '0';
    }
  }
}

}  // namespace korvex::warn
