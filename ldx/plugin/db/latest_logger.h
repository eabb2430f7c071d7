// The logger list: every data logger (is_logger = 1, not deleted) with its
// properties, latest state, latest battery and radio readings and, per
// channel, the channel property, the latest warning and the latest recorded
// and current values, read in one statement and filtered by serials, logger
// names, group names and warning state. The read model of the latest
// information of the system.
//
// Rows are grouped into loggers by device id, so every channel lands under
// its own logger also when a logger has no listed channel 1 (a channel whose
// type has no m_unit_type row is not listed). Channels marked deleted are
// listed with is_deleted set.
//
// The query object holds its arguments; Logger records are shared between
// the result and whoever keeps them. Thread-safety: calling thread only.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ldx/core/database.h"

namespace ldx {
namespace Database {

struct LatestLogger {
  struct Condition {
    int32_t kind = 2;                       // for the callers; not read by get()
    std::vector<uint32_t> serials{};        // empty: no serial filter
    std::vector<std::string> texts{};       // for the callers; not read by get()
    std::vector<std::string> groupNames{};  // substrings; empty: no filter
    std::vector<std::string> names{};       // substrings; empty: no filter
    std::shared_ptr<bool> hasWarning{};     // null: no warning filter
    std::shared_ptr<bool> flag{};           // for the callers; not read by get()
  };

  struct Channel {
    struct Property {
      std::string scale_slope;
      std::string scale_intercept;
      int32_t scale_significant_digits = 0;
      std::string scale_significant_unit;
    };

    int32_t ch = 0;
    std::string name;
    int32_t interval = 0;  // seconds
    int32_t type = 0;      // channel type code
    Property property;
    int32_t upper_limit_is_enabled = 0;
    uint32_t upper_limit_raw = 0;
    int32_t lower_limit_is_enabled = 0;
    uint32_t lower_limit_raw = 0;
    int32_t warn_type = 0;  // 0: no warning
    std::string warn_name;
    uint32_t logger_warning_id = 0;
    bool is_deleted = false;
    bool has_value = false;
    int64_t rec_first_data_time = 0;
    int64_t rec_last_data_time = 0;
    uint32_t rec_data_raw = 0;
    bool has_current_value = false;
    int32_t current_data_state = 0;
    int64_t current_data_state_time = 0;
    int64_t current_first_data_time = 0;
    int64_t current_last_data_time = 0;
    uint32_t current_data_raw = 0;
  };

  struct Logger {
    uint32_t device_id = 0;
    uint32_t serial = 0;
    int32_t model_code = 0;
    int32_t dest_code = 0;
    std::string model;
    std::string group_name;
    std::string name;
    int32_t sensor_type = 0;
    int32_t time_diff = 0;
    int32_t std_bias = 0;
    int32_t dst_bias = 0;
    int32_t parent_id = 0;
    uint32_t parent_serial = 0;  // 0: no parent
    std::string warning_status = "0000000000000000";
    bool has_warning_setting = false;
    bool has_pending_setting = false;
    int64_t batt_date = 0;  // 0 with batt 0: no battery reading
    int32_t batt = 0;
    int64_t rssi_date = 0;
    int32_t rssi = 0;
    int64_t last_settings_date = 0;
    int64_t last_access_date = 0;
    std::vector<Channel> channels;  // ascending channel numbers
  };

  struct Result {
    std::vector<std::shared_ptr<Logger>> loggers;  // ascending serial
    uint32_t elapsed = 0;                          // milliseconds the query took
  };

  sqlite3* connection = nullptr;
  const CancelFlag* cancel = nullptr;
  int32_t code = 0;

  // Names and group names match as substrings, as they stand ('%' and '_'
  // are no wildcards); several names are alternatives, as are several group
  // names; the filters combine with AND. hasWarning true lists the loggers whose
  // warning status is not sixteen '0', false those whose status is.
  // Throws, with `code`: Exception -1 no connection; DatabaseException with
  // the 1-based number of a parameter whose bind failed; the failures of
  // ExecSelect (a cancellation is CancelException sub-code 4).
  Result get(const Condition& condition) const;
};

}  // namespace Database
}  // namespace ldx
