// A stored channel block of recorded data as the recorded-data writers read
// it back to join a newly posted block to it: the t_recdata row with its
// block, device, device-property and channel-property columns (the writers
// fill it from a join of those tables ordered by channel). The samples in
// `record` follow the layout described in t_recdata.h.
//
// Held by std::shared_ptr; a plain value otherwise. A new RecordCh has every
// number 0 and every text and the record empty.
#pragma once

#include <cstdint>
#include <string>

#include "ldx/plugin/db/column.h"

namespace ldx {
namespace Database {

struct RecordCh {
  virtual ~RecordCh() = default;

  int32_t rowid = 0;
  int32_t ch = 0;
  std::string serial;
  std::string model;
  std::string logger_name;
  std::string group_name;
  int32_t rec_index_id = 0;
  int32_t prior_rec_index_id = 0;
  int32_t division_reason_id = 0;
  int32_t device_property_id = 0;
  int32_t ch_property_id = 0;
  int64_t first_data_time = 0;
  int64_t last_data_time = 0;
  int32_t last_data_id = 0;
  int32_t count = 0;
  Bytes record;
  std::string name;  // the channel's name
  int32_t interval = 0;
  int32_t type = 0;
  int32_t sensor_type = 0;
  int32_t time_diff = 0;
  int32_t std_bias = 0;
  int32_t dst_bias = 0;
  std::string timezone;
  std::string scale_slope;
  std::string scale_intercept;
  int32_t scale_significant_digits = 0;
  std::string scale_significant_unit;
  int32_t upper_limit_is_enabled = 0;
  int32_t lower_limit_is_enabled = 0;
  int32_t upper_limit_raw = 0;
  int32_t lower_limit_raw = 0;
};

}  // namespace Database
}  // namespace ldx
