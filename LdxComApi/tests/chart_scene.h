// Recorded and current data of test loggers, written through the database
// layer's statements into a version-8 database.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ldx/plugin/db/serial_text.h"
#include "ldx/plugin/db/t_ch_property.h"
#include "ldx/plugin/db/t_current.h"
#include "ldx/plugin/db/t_current_ch.h"
#include "ldx/plugin/db/t_device.h"
#include "ldx/plugin/db/t_device_property.h"
#include "ldx/plugin/db/t_latest_device_info.h"
#include "ldx/plugin/db/t_recdata.h"
#include "ldx/plugin/db/t_recdata_index.h"

namespace comapi_test {

namespace db = ldx::Database;

// Builds test rows for one version-8 database through the database layer's insert statements.
// Every Add method reads the new row id with LastId straight after its own insert, so calls must
// not interleave with other inserts on the same connection. The connection is borrowed: ChartScene
// has no destructor and does not close it.
class ChartScene {
 public:
  // The connection must already hold the version-8 schema. Every row id this class returns comes
  // from it.
  explicit ChartScene(sqlite3* connection) : db_(connection) {}

  // The two row ids a logger is known by: its t_device row and its t_device_property row. Index,
  // current and latest-information rows name both ids.
  struct Logger {
    uint32_t device = 0;
    uint32_t property = 0;
  };

  // A logger with its property row; `time_diff` in minutes.
  Logger AddLogger(uint32_t serial, int32_t time_diff = 540, const std::string& name = "room") {
    db::t_device::Row device;
    device.serial = db::SerialText(serial);
    device.model_code = 9;
    device.dest_code = 1;
    device.is_logger = 1;
    device.type = 0;
    device.is_deleted = 0;
    db::InsertDevice::Exec(db_, nullptr, device);
    Logger logger;
    // The device id is read before AddProperty runs, because that insert replaces the last
    // inserted rowid.
    logger.device = LastId();
    logger.property = AddProperty(logger.device, time_diff, name);
    return logger;
  }

  // The property row carries no device id. A property is tied to its device only by the rows that
  // name both ids, such as those written by AddBlock, AddCurrent and AddLatestInfo.
  uint32_t AddProperty(uint32_t device, int32_t time_diff, const std::string& name) {
    db::t_device_property::Row property;
    property.parent_id = 0;
    property.name = name;
    property.group_name = "Lab";
    property.model = "FW-1";
    property.sensor_type = 0;
    // Minutes from UTC; AddLogger's default 540 is nine hours.
    property.time_diff = time_diff;
    property.std_bias = 0;
    property.dst_bias = 0;
    property.timezone = "Tokyo";
    db::InsertDeviceProperty::Exec(db_, nullptr, property);
    (void)device;  // properties are found through the rows that name them
    return LastId();
  }

  // A scale is "slope\nintercept\ndigits\nunit", or "" for none; an
  // upper limit of -1 leaves the limit disabled.
  uint32_t AddChannelProperty(int32_t type, int32_t interval, const std::string& scale = "",
                              int64_t upper = -1) {
    db::t_ch_property::Row ch;
    ch.name = "ch";
    ch.interval = interval;
    ch.type = type;
    ch.scale_slope = "";
    ch.scale_intercept = "";
    ch.scale_significant_digits = 0;
    ch.scale_significant_unit = "";
    // The scale text needs exactly three line breaks. For example, "0.1\n-40\n1\nC" gives a=3, b=7
    // and c=9, which yields slope "0.1", intercept "-40", digits 1 and unit "C". std::stoi throws
    // if the digits part is not a number.
    if (!scale.empty()) {
      const size_t a = scale.find('\n'), b = scale.find('\n', a + 1), c = scale.find('\n', b + 1);
      ch.scale_slope = scale.substr(0, a);
      ch.scale_intercept = scale.substr(a + 1, b - a - 1);
      ch.scale_significant_digits = std::stoi(scale.substr(b + 1, c - b - 1));
      ch.scale_significant_unit = scale.substr(c + 1);
    }
    // Any negative upper value disables the limit and stores 0 as the raw limit.
    ch.upper_limit_is_enabled = upper >= 0 ? 1 : 0;
    ch.lower_limit_is_enabled = 0;
    ch.upper_limit_raw = upper >= 0 ? static_cast<uint32_t>(upper) : 0;
    ch.lower_limit_raw = 0;
    db::InsertChProperty::Exec(db_, nullptr, ch);
    return LastId();
  }

  // One channel of a block: regular (`interval` > 0, `count` samples from
  // the block's first time) or time-stamped (`times`).
  struct Channel {
    // The defaults give a type-13 channel sampled every 60 s with no samples. A channel with
    // interval 0 or less is written as time-stamped from `times`.
    Channel(int32_t type = 13, int32_t interval = 60, int32_t count = 0,
            std::vector<int64_t> times = {}, std::string scale = "", int64_t upper = -1)
        : type(type),
          interval(interval),
          count(count),
          times(std::move(times)),
          scale(std::move(scale)),
          upper(upper) {}
    int32_t type;
    int32_t interval;
    int32_t count;
    std::vector<int64_t> times;
    std::string scale;
    int64_t upper;
  };

  // A t_recdata_index row and one t_recdata row per channel. The times are in seconds, matching
  // the 60 s steps used below.
  struct Block {
    int64_t first = 0;
    int64_t last = -1;  // -1: the end of the first channel's samples
    std::vector<Channel> channels = {Channel()};
    // The index id of the block this one continues, or 0 for none.
    uint32_t prior = 0;
    // The division reason id stored on every channel row of the block.
    int32_t reason = 0;
    int32_t archived = 0;
    // The same value is stored on each channel row of the block.
    int32_t last_data_id = 0;
  };

  // Writes the block and returns its index id.
  uint32_t AddBlock(const Logger& logger, Block block) {
    // Only the first channel decides the index's last time when `last` is left at -1. The list
    // must therefore hold at least one channel.
    const Channel& standing = block.channels.front();
    if (block.last < 0) {
      // With first 1600000000, interval 60 and count 1000, last is 1600000000 + 999 * 60 =
      // 1600059940. A time-stamped first channel uses its last time instead.
      block.last = standing.interval > 0 ? block.first + (standing.count - 1) * standing.interval
                                         : standing.times.back();
    }
    db::t_recdata_index::Row index;
    index.device_id = logger.device;
    index.device_property_id = logger.property;
    index.first_data_time = block.first;
    index.last_data_time = block.last;
    index.is_archived = block.archived;
    index.archived_path = "";
    db::InsertRecdataIndex::Exec(db_, nullptr, index);
    // The index id is saved before AddChannelProperty inserts rows of its own. Each channel row
    // then points back to this id.
    const uint32_t id = LastId();
    for (size_t i = 0; i < block.channels.size(); ++i) {
      const Channel& c = block.channels[i];
      db::t_recdata::Row row;
      row.index_id = id;
      // Channel numbers start at 1, in the order of the list.
      row.ch = static_cast<uint32_t>(i + 1);
      // Each channel gets a fresh t_ch_property row, so property ids are never shared between
      // channels or blocks.
      row.ch_property_id = AddChannelProperty(c.type, c.interval, c.scale, c.upper);
      db::Bytes bytes;
      if (c.interval > 0) {
        // Sample k holds the raw word 1000 + k % 500: 0.0 C upwards.
        bytes.assign(static_cast<size_t>(c.count) * 2, 0);
        for (int32_t k = 0; k < c.count; ++k) {
          const uint16_t word = static_cast<uint16_t>(1000 + k % 500);
          bytes[static_cast<size_t>(k) * 2] = static_cast<uint8_t>(word);
          bytes[static_cast<size_t>(k) * 2 + 1] = static_cast<uint8_t>(word >> 8);
        }
        row.first_data_time = block.first;
        row.last_data_time = block.first + (c.count - 1) * c.interval;
        row.count = static_cast<uint32_t>(c.count);
      } else {
        // Each time-stamped sample takes ten bytes: the time as 8 bytes with the low byte first,
        // then the fixed bytes 0x10 and 0x04. `times` must not be empty, because front and back
        // are read below.
        for (int64_t t : c.times) {
          for (int b = 0; b < 8; ++b)
            bytes.push_back(static_cast<uint8_t>(static_cast<uint64_t>(t) >> (8 * b)));
          bytes.push_back(0x10);
          bytes.push_back(0x04);
        }
        row.first_data_time = c.times.front();
        row.last_data_time = c.times.back();
        row.count = static_cast<uint32_t>(c.times.size());
      }
      row.record = bytes;
      row.last_data_id = block.last_data_id;
      row.prior_index_id = block.prior;
      row.division_reason_id = block.reason;
      db::InsertRecdata::Exec(db_, nullptr, row);
    }
    return id;
  }

  // `blocks` blocks of 1,000 samples on two regular 60 s channels, chained
  // by division reason 1; block k starts at 1600000000 + k * 60000.
  void AddChain(const Logger& logger, int blocks) {
    // The first block has no prior block and reason 0. Each later block names the index id of the
    // block before it and takes reason 1.
    uint32_t prior = 0;
    for (int k = 0; k < blocks; ++k) {
      Block block;
      // Each block spans 999 * 60 = 59940 s. Block 0 ends at 1600059940 and block 1 starts at
      // 1600060000, so blocks follow each other one sample interval apart.
      block.first = 1600000000 + int64_t{k} * 60000;
      block.channels = {Channel(13, 60, 1000), Channel(208, 60, 1000)};
      block.prior = prior;
      block.reason = prior == 0 ? 0 : 1;
      // A running count of samples: 1000 after block 0, 2000 after block 1.
      block.last_data_id = (k + 1) * 1000;
      prior = AddBlock(logger, block);
    }
  }

  // One t_current row with one channel value.
  void AddCurrent(const Logger& logger, int64_t first, int64_t last, int32_t ch = 1,
                  int32_t reason = 0) {
    db::t_current::Row current;
    current.device_id = logger.device;
    // Ids count 1, 2, 3 and so on within this scene. The data id and the channel row's id reuse
    // the same number.
    current.id = ++current_id_;
    current.device_property_id = logger.property;
    current.data_id = static_cast<int32_t>(current_id_);
    current.battery_id = 0;
    current.rssi_id = 0;
    current.location_id = 0;
    current.ex_contact_id = 0;
    current.block_id = 0;
    current.division_reason_id = reason;
    current.first_data_time = first;
    current.last_data_time = last;
    db::InsertCurrent::Exec(db_, nullptr, current);
    db::t_current_ch::Row value;
    value.id = current_id_;
    value.device_id = logger.device;
    value.ch = static_cast<uint32_t>(ch);
    // Each current value gets its own type-13, 60 s channel property with no scale and no limit.
    value.ch_property_id = AddChannelProperty(13, 60);
    // The value is stamped with the row's last time and always holds the raw word 1235.
    value.data_time = last;
    value.data_raw = 1235;
    db::InsertCurrentCh::Exec(db_, nullptr, value);
  }

  // The logger's latest-information row, naming its property.
  void AddLatestInfo(const Logger& logger) {
    db::t_latest_device_info::Row info;
    info.device_id = logger.device;
    info.device_property_id = logger.property;
    info.battery_id = 0;
    info.rssi_id = 0;
    info.location_id = 0;
    info.ex_contact_id = 0;
    info.rec_status = 0;
    // Sixteen '0' characters.
    info.warning_status = "0000000000000000";
    info.has_warning_setting = 0;
    info.last_data_date = 0;
    info.last_settings_date = 0;
    info.settings_id = 0;
    info.last_access_date = 0;
    db::InsertLatestDeviceInfo::Exec(db_, nullptr, info);
  }

 private:
  // Truncates SQLite's 64-bit rowid to the 32-bit ids the rows use. It reports the latest
  // successful insert on this connection, whichever table it was in.
  uint32_t LastId() const { return static_cast<uint32_t>(sqlite3_last_insert_rowid(db_)); }

  sqlite3* db_;
  // The last t_current id handed out. It starts at 0, so the first row gets 1.
  uint32_t current_id_ = 0;
};

}  // namespace comapi_test
