// The warning body of the FinchA loggers (model codes 29 to 31): an XML
// document "file" (format "warning", version "1.01") with its parameters, one
// device, its battery and exactly two channels. The reader turns the parsed
// tree into a C5WarnDataFile and stops at the first fault with its code
// (error_codes.h); the checks run after it refuse a file that was read whole
// but cannot be stored. The derivation (c5_warn_data_fix.h) and the
// transaction (c5_warn_update_db.h) fill in the members marked "derived".
//
// Device text is untrusted: every number is range-checked, a number beyond
// its field is refused with the element's "not digits" code, and the hex
// serial saturates at FFFFFFFF. Records are plain values, one per request.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ldx/plugin/db/latest_logger.h"
#include "ldx/plugin/xml/xml_element.h"

struct C5WarnDataFile {
  struct Prms {
    int64_t created_time = 0;  // UTC seconds
    int64_t time_diff = 0;     // seconds (the document gives minutes)
    int64_t std_bias = 0;      // seconds
    int64_t dst_bias = 0;      // seconds
    bool std_selected = false;
    bool dst_selected = false;
  };

  // Battery codes.
  static constexpr int kBatteryNormal = 1;
  static constexpr int kBatteryWarning = 10;
  static constexpr int kBatteryNone = 9;  // state 80: no battery information

  struct Battery {
    int code = 0;
    int64_t time = 0;  // 0 when the text is empty
    int32_t value = 0;
    bool changed = false;  // derived
  };

  // Channel codes.
  static constexpr int kChNormal = 1;
  static constexpr int kChNormal81 = 3;  // state 81
  static constexpr int kChNone = 9;      // state 80
  static constexpr int kChUpper = 11;
  static constexpr int kChLower = 12;
  static constexpr int kChSensor = 13;

  struct Channel {
    int code = 0;
    int64_t unix_time = 0;  // 0 when the text is empty
    int32_t num = 0;
    std::u16string name;
    int32_t id = 0;  // 0 when the text is empty
    std::u16string value;
    std::u16string unit;  // derived: the host's temperature unit text for C and F
    std::u16string upper_limit;
    std::u16string lower_limit;
    int32_t type = 0;             // derived: 13, 14, 208, 209 or 0
    uint16_t raw_value = 0;       // derived
    uint16_t raw_upper = 0;       // derived
    uint16_t raw_lower = 0;       // derived
    bool id_changed = false;      // derived
    bool state_changed = false;   // derived
    uint32_t ch_property_id = 0;  // derived
    uint32_t warning_id = 0;      // derived: the t_warning row written for it
  };

  struct Device {
    uint32_t serial = 0;
    std::u16string model;
    std::u16string name;
    std::u16string group;
    std::vector<Channel> channels;  // document order until the derivation sorts them by num
    Battery battery;
    // The stored latest state of the logger, attached by the command.
    std::shared_ptr<ldx::Database::LatestLogger::Logger> logger;
    uint32_t device_property_id = 0;  // derived
    uint32_t battery_row_id = 0;      // derived
  };

  std::u16string version;
  Prms prms;
  Device device;
};

// Parses `length` bytes at `data` into `root`. Throws ldx::Exception
// kBodyNull, kBodyNegativeLength, or kBodyParse with the XML reader's code as
// sub-code. A document the reader refuses before its first element leaves
// `root` without a name.
void ParseC5WarnBody(const uint8_t* data, int64_t length, korvex::XmlElement& root);

// Reads the root element "file". Throws ldx::Exception with the code of the
// first fault (102310 to 102376).
C5WarnDataFile ReadC5WarnDataFile(const korvex::XmlElement& root);

// The checks of a file read whole, in this order: version "1.01"
// (kVersionNot101), a created time above 0 (kCreatedTimeNotPositive),
// "select" on exactly one bias (kBiasSelect), then the device: serial not 0,
// model and name not empty, a FinchA model code, channels numbered 1, 2 in
// document order with names (102520 to 102543). Throws ldx::Exception.
void CheckC5WarnDataFile(const C5WarnDataFile& file);
