/*
 * Loads the listed loggers with each channel's latest warning and its latest recorded and current
 * values, and decides per channel whether a sensor error has recovered. repair() calls the steps
 * in order: LatestLoggers::get, then checkChannels through valueOf, then insertSensorRecovery
 * followed by updateLatestDeviceChInfo for each flagged channel, and finally
 * updateLatestDeviceInfo once per logger that had a recovery. All writes share one connection, so
 * the id read back after an insert is that row's id only while no other insert runs on the
 * connection in between.
 */
#include "ldx/plugin/db/repair_sensor_warning.h"

#include <algorithm>

#include "ldx/core/format.h"
#include "ldx/plugin/chtype/kx_ch_type_by_code.h"
#include "ldx/plugin/db/error_codes.h"
#include "ldx/plugin/db/exec_select.h"
#include "ldx/plugin/db/serial_text.h"
#include "ldx/plugin/db/statement.h"
#include "ldx/plugin/db/t_warning.h"
#include "ldx/plugin/db/statement_cache.h"
#include "platform/utf.h"

namespace ldx {
namespace Database {

namespace {

// The IN list is left open; get() appends one placeholder per serial, closes the list and adds the
// ORDER BY. The LEFT OUTER JOIN keeps channels whose warning_id matches no t_warning row, giving
// them warn_type 0 and warn_event_date 0.
constexpr const char* kLoggersSql =
    "SELECT device.id AS device_id, device.serial, lp.id as device_property_id, lp.name, lp.model,"
    " info.warning_status, info.has_warning_setting, info_ch.ch, cp.id as ch_property_id,"
    " cp.type as ch_type, info_ch.warning_id, COALESCE(warn.TYPE, 0) AS warn_type,"
    " COALESCE(warn.event_date, 0) AS warn_event_date, info_ch.has_value as has_rec_value,"
    " info_ch.rec_last_data_time, info_ch.rec_data_raw, info_ch.has_current_value,"
    " info_ch.current_data_state, info_ch.current_data_state_time,"
    " info_ch.current_last_data_time, info_ch.current_data_raw"
    " FROM t_latest_device_info info"
    " INNER JOIN t_device AS device ON info.device_id = device.id"
    " INNER JOIN t_latest_device_info_ch AS info_ch ON info.device_id = info_ch.device_id"
    " INNER JOIN t_device_property AS lp ON info.device_property_id = lp.id"
    " INNER JOIN t_ch_property AS cp ON info_ch.ch_property_id = cp.id"
    " LEFT OUTER JOIN t_warning AS warn ON info_ch.warning_id = warn.id"
    " WHERE device.is_deleted = 0 AND device.is_logger = 1 AND device.serial IN (";

// Keeps the low 32 bits of the 64-bit column; for example, 0x100000005 gives 5.
uint32_t Low32(sqlite3_stmt* stmt, int column) {
  return static_cast<uint32_t>(sqlite3_column_int64(stmt, column));
}

}  // namespace

std::vector<std::shared_ptr<RepairSensorWarning::Logger>> RepairSensorWarning::LatestLoggers::get(
    const std::vector<uint32_t>& serials) const {
  // An empty list is refused because the IN clause needs at least one placeholder.
  if (connection == nullptr || serials.empty()) Throw(code, kNoConnection);
  std::string sql = kLoggersSql;
  // Three serials give "?,?,?,", and the next line turns the final comma into ")".
  for (size_t i = 0; i < serials.size(); ++i) sql += "?,";
  sql.back() = ')';
  // device.id keeps the rows of each device together even if two live
  // devices ever shared a serial.
  sql += " ORDER BY device.serial ASC, device.id ASC, info_ch.ch ASC";

  std::vector<std::shared_ptr<Logger>> loggers;
  SelectQuery query;
  query.reuse = true;
  query.sql = sql.c_str();
  query.code = code;
  // Placeholders count from 1, so serial i binds to i + 1, and a failed bind reports
  // kRepairSerialBindBase + i.
  query.binder = [&](sqlite3_stmt* stmt) {
    for (size_t i = 0; i < serials.size(); ++i) {
      check(connection, detail::BindValue(stmt, static_cast<int>(i) + 1, SerialText(serials[i])),
            code, kRepairSerialBindBase + static_cast<int32_t>(i));
    }
  };
  // Rows are sorted by serial, device id and ch, so a change of device id in column 0 starts a new
  // Logger. Every row, the first included, appends one Channel to the current logger in ch order.
  query.onRow = [&](sqlite3_stmt* s) {
    using detail::ColumnText;
    if (loggers.empty() || loggers.back()->device_id != Low32(s, 0)) {
      auto logger = std::make_shared<Logger>();
      logger->device_id = Low32(s, 0);
      logger->serial = SerialFromText(ColumnText(s, 1));
      logger->device_property_id = Low32(s, 2);
      logger->name = ColumnText(s, 3);
      logger->model = ColumnText(s, 4);
      logger->warning_status = ColumnText(s, 5);
      logger->has_warning_setting = sqlite3_column_int(s, 6) != 0;
      loggers.push_back(std::move(logger));
    }
    Channel& c = loggers.back()->channels.emplace_back();
    c.ch = sqlite3_column_int(s, 7);
    c.ch_property_id = Low32(s, 8);
    c.ch_type = sqlite3_column_int(s, 9);
    c.warning_id = sqlite3_column_int(s, 10);
    c.warn_type = sqlite3_column_int(s, 11);
    c.warn_event_date = sqlite3_column_int64(s, 12);
    c.has_rec_value = sqlite3_column_int(s, 13) != 0;
    c.rec_last_data_time = sqlite3_column_int64(s, 14);
    c.rec_data_raw = Low32(s, 15);
    c.has_current_value = sqlite3_column_int(s, 16) != 0;
    c.current_data_state = sqlite3_column_int(s, 17);
    c.current_data_state_time = sqlite3_column_int64(s, 18);
    c.current_last_data_time = sqlite3_column_int64(s, 19);
    c.current_data_raw = Low32(s, 20);
  };
  ExecSelect(query, connection, cancel);

  // Only loggers whose first status character is raised remain; a logger with an empty status is
  // dropped too.
  std::erase_if(loggers, [](const std::shared_ptr<Logger>& logger) {
    return logger->warning_status.empty() || logger->warning_status.front() == '0';
  });
  return loggers;
}

// nullopt means the channel has no value of the selected kind to judge its warning by.
std::optional<RepairSensorWarning::ChValue> RepairSensorWarning::valueOf(const Channel& c) const {
  switch (valueKind) {
    case kRecordedValues:
      if (!c.has_rec_value) return std::nullopt;
      return ChValue{c.rec_last_data_time, c.rec_data_raw, c.ch_type};
    case kCurrentValues:
      // Only a current value that is itself a plain reading counts.
      if (!c.has_current_value || c.current_data_state != 0 ||
          c.current_data_state_time != c.current_last_data_time) {
        return std::nullopt;
      }
      return ChValue{c.current_last_data_time, c.current_data_raw, c.ch_type};
    default:
      Throw(kRepairBadValueKind, 0);
  }
}

// Yields one flag per channel in the same order as logger.channels, so repair() can index the
// channels by the flag's position.
std::vector<bool> RepairSensorWarning::checkChannels(const Logger& logger) const {
  std::vector<bool> flags;
  flags.reserve(logger.channels.size());
  for (const Channel& c : logger.channels) {
    const std::optional<ChValue> value = valueOf(c);
    bool repaired = false;
    // The value must be strictly newer than the warning. A channel without a warning row has
    // warn_event_date 0, so any positive time passes, and the warn_type test then rejects it.
    if (value && value->time > c.warn_event_date) {
      // The type lookup and its usability check run for every channel with a newer value, even
      // when its warning is not a sensor error.
      const korvex::detail::KxChTypeBase* type = korvex::detail::KxChTypeByCode(value->ch_type);
      if (!type->isUsable()) Throw(code, kRepairUnusableChannelType);
      repaired = !type->isError(value->raw) && c.warn_type == kSensorError;
    }
    flags.push_back(repaired);
  }
  if (flags.size() != logger.channels.size()) Throw(code, kRepairFlagCountMismatch);
  return flags;
}

uint32_t RepairSensorWarning::insertSensorRecovery(const Logger& logger,
                                                   const Channel& channel) const {
  // These guards run before the insert, so a bad logger or channel throws before anything is
  // written for that channel.
  if (eventTime == 0) Throw(code, kRepairNoEventTime);
  if (logger.device_id == 0) Throw(code, kRepairNoDeviceId);
  if (logger.device_property_id == 0) Throw(code, kRepairNoDevicePropertyId);
  if (channel.ch < 1) Throw(code, kRepairBadChannelPosition);
  if (channel.ch_property_id == 0) Throw(code, kRepairNoChPropertyId);
  // Type and status both take the recovery type, and the event and request dates both take
  // eventTime.
  t_warning::Row row;
  row.device_id = logger.device_id;
  row.device_property_id = logger.device_property_id;
  row.type = kSensorRecovered;
  row.status = kSensorRecovered;
  row.event_date = eventTime;
  row.request_date = eventTime;
  row.ch = static_cast<uint32_t>(channel.ch);
  row.ch_property_id = channel.ch_property_id;
  row.logger_warning_id = 0u;
  row.value_raw = 0u;
  row.battery_id = 0u;
  row.rssi_id = 0u;
  row.location_id = 0u;
  row.ex_contact_id = 0u;
  InsertWarning::Exec(connection, cancel, row);
  // The id of the row just inserted; repair() passes it to updateLatestDeviceChInfo to make it the
  // channel's latest warning.
  return static_cast<uint32_t>(sqlite3_last_insert_rowid(connection));
}

void RepairSensorWarning::updateLatestDeviceChInfo(uint32_t device_id, int32_t ch,
                                                   uint32_t warning_id) const {
  if (device_id == 0) Throw(code, kRepairChUpdateNoDeviceId);
  if (ch < 1) Throw(code, kRepairChUpdateBadChannel);
  if (warning_id == 0) Throw(code, kRepairChUpdateNoWarningId);
  // Matches device_id and ch together, so only that channel's row changes; updated_at gets the
  // database clock in seconds.
  ExecCached(connection, cancel,
       "UPDATE t_latest_device_info_ch SET warning_id = ?, updated_at = strftime('%s', "
       "CURRENT_TIMESTAMP) WHERE device_id = ? AND ch = ?;",
       [&](sqlite3_stmt* stmt) {
         check(connection, detail::BindValue(stmt, 1, warning_id), code,
               kRepairChUpdateBindWarningId);
         check(connection, detail::BindValue(stmt, 2, device_id), code,
               kRepairChUpdateBindDeviceId);
         check(connection, sqlite3_bind_int(stmt, 3, ch), code, kRepairChUpdateBindCh);
       });
}

void RepairSensorWarning::updateLatestDeviceInfo(uint32_t device_id,
                                                 const WarningStatus& status) const {
  if (device_id == 0) Throw(code, kRepairInfoUpdateNoDeviceId);
  if (!status.empty() && status.front() != '0') Throw(code, kRepairInfoUpdateBadStatus);
  ExecCached(connection, cancel,
       "UPDATE t_latest_device_info SET warning_status = ?, updated_at = strftime('%s', "
       "CURRENT_TIMESTAMP) WHERE device_id = ?;",
       [&](sqlite3_stmt* stmt) {
         check(connection, detail::BindValue(stmt, 1, status), code, kRepairInfoUpdateBindStatus);
         check(connection, detail::BindValue(stmt, 2, device_id), code,
               kRepairInfoUpdateBindDeviceId);
       });
}

std::vector<std::shared_ptr<RepairSensorWarning::Logger>> RepairSensorWarning::repair() const {
  const LatestLoggers query{connection, cancel, code};
  std::vector<std::shared_ptr<Logger>> repaired;
  // All flags of a logger are computed before any of its writes, so a failing value check leaves
  // that logger unwritten.
  for (const std::shared_ptr<Logger>& logger : query.get(serials)) {
    const std::vector<bool> flags = checkChannels(*logger);
    bool any = false;
    for (size_t i = 0; i < flags.size(); ++i) {
      if (!flags[i]) continue;
      const Channel& channel = logger->channels[i];
      const uint32_t warning = insertSensorRecovery(*logger, channel);
      updateLatestDeviceChInfo(logger->device_id, channel.ch, warning);
      any = true;
    }
    if (!any) continue;
    // A copy of the fetched status: only its first character is cleared, and only when it has at
    // least 16 characters.
    WarningStatus status = logger->warning_status;
    if (status.size() >= 16) status[0] = '0';
    // Runs once per logger that had at least one recovery; loggers without one are neither updated
    // nor returned.
    updateLatestDeviceInfo(logger->device_id, status);
    repaired.push_back(logger);
  }
  return repaired;
}

// Name and model are converted from UTF-8, and the serial becomes eight upper-case hex digits; for
// example, 0x1A2B gives "00001A2B".
std::u16string RepairSensorWarning::getMessage(const Logger& logger) const {
  std::u16string message = textOf("Ldx.system.repairSensorWarning");
  message += u" ";
  message += platform::Utf8ToUtf16(logger.name);
  message += u" (";
  message += platform::Utf8ToUtf16(logger.model);
  message += u": ";
  message += korvex::FormatW(u"%08X", logger.serial);
  message += u")";
  return message;
}

}  // namespace Database
}  // namespace ldx
