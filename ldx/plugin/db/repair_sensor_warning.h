// The sensor-warning repair. A logger that reported a sensor error (warning
// type 11) keeps it as the channel's latest warning, with the first character
// of its device warning status raised, until the system sees valid values
// again. After new data is stored, repair() looks at every channel of the
// given loggers whose latest warning is a sensor error; when the channel's
// latest value (recorded or current, by valueKind) is newer than the warning
// and is not an error marker of the channel's type, it writes a recovery
// warning (type 12) and makes it the channel's latest warning, and clears the
// first character of the logger's warning status.
//
// Channels are grouped into loggers by device id and every write acts on the
// channel's own number, so a recovery never lands on another device or
// channel, also when a logger lacks a listed channel or has gaps.
//
// The object lives for one call and keeps no state between calls. It runs
// inside the caller's transaction and catches nothing: on any failure the
// caller rolls back, so a partial repair is never kept. Calling thread only.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ldx/core/database.h"

namespace ldx {
namespace Database {

class RepairSensorWarning {
 public:
  // Warning types of m_warning_type.
  static constexpr int32_t kSensorError = 11;
  static constexpr int32_t kSensorRecovered = 12;
  // Value kinds.
  static constexpr int32_t kRecordedValues = 0;
  static constexpr int32_t kCurrentValues = 1;

  struct Channel {
    int32_t ch = 0;
    uint32_t ch_property_id = 0;
    int32_t ch_type = 0;
    int32_t warning_id = 0;
    int32_t warn_type = 0;
    int64_t warn_event_date = 0;
    bool has_rec_value = false;
    int64_t rec_last_data_time = 0;
    uint32_t rec_data_raw = 0;
    bool has_current_value = false;
    int32_t current_data_state = 0;
    int64_t current_data_state_time = 0;
    int64_t current_last_data_time = 0;
    uint32_t current_data_raw = 0;
  };

  struct Logger {
    uint32_t serial = 0;
    uint32_t device_id = 0;
    uint32_t device_property_id = 0;
    std::string name;
    std::string model;
    std::string warning_status = "0000000000000000";
    bool has_warning_setting = false;
    std::vector<Channel> channels;
  };

  // The latest value of one channel.
  struct ChValue {
    int64_t time = 0;
    uint32_t raw = 0;
    int32_t ch_type = 0;
  };

  // The device's warning-status text.
  using WarningStatus = std::string;

  // The loggers of a list of serials with their channels, in ascending
  // serial order, without those whose warning status is empty or begins
  // with '0'.
  struct LatestLoggers {
    sqlite3* connection = nullptr;
    const CancelFlag* cancel = nullptr;
    int32_t code = 0;

    // Throws, with `code`: Exception -1 no connection or an empty list;
    // DatabaseException 100 + i when binding the i-th serial (from 0)
    // failed; the failures of ExecSelect.
    std::vector<std::shared_ptr<Logger>> get(const std::vector<uint32_t>& serials) const;
  };

  sqlite3* connection = nullptr;
  const CancelFlag* cancel = nullptr;  // may be null
  int32_t code = 0;
  std::vector<uint32_t> serials;  // the loggers to check
  int64_t eventTime = 0;          // event and request date of every recovery; not 0
  int32_t valueKind = kRecordedValues;
  // Looks up a display text by key; by default every text is empty.
  std::function<std::u16string(const std::string&)> textOf = [](const std::string&) {
    return std::u16string();
  };

  // Runs the check and returns the repaired loggers, in ascending serial
  // order. Throws, with `code` unless stated: the failures of
  // LatestLoggers::get; Exception(310, 0) for a value kind other than 0 or 1;
  // 320 a channel type that is not usable; 300 the check lost a channel;
  // 330 eventTime 0, 331 no device id, 332 no device property id, 333 a
  // channel number below 1, 334 no channel property id (before a recovery is
  // written); 350 to 355 and 360 to 363 from the two updates below; the
  // INSERT codes of t_warning and Database::Exec's 1280-1284.
  std::vector<std::shared_ptr<Logger>> repair() const;

  // textOf("Ldx.system.repairSensorWarning"), a blank, then
  // "<name> (<model>: <serial as %08X>)".
  std::u16string getMessage(const Logger& logger) const;

  // Makes `warning_id` the latest warning of the device's channel `ch`.
  // Throws Exception 350 device id 0, 351 ch below 1, 352 warning id 0;
  // DatabaseException 353 / 354 / 355 binding warning id / device id / ch.
  void updateLatestDeviceChInfo(uint32_t device_id, int32_t ch, uint32_t warning_id) const;

  // Writes the device's warning status. Throws Exception 360 device id 0,
  // 361 a status that is not empty and does not begin with '0';
  // DatabaseException 362 / 363 binding status / device id.
  void updateLatestDeviceInfo(uint32_t device_id, const WarningStatus& status) const;

 private:
  std::optional<ChValue> valueOf(const Channel& channel) const;
  std::vector<bool> checkChannels(const Logger& logger) const;
  uint32_t insertSensorRecovery(const Logger& logger, const Channel& channel) const;
};

}  // namespace Database
}  // namespace ldx
