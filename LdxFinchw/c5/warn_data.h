// The warning body of the FINCH-W, FINCH-N and Finch-b loggers (model codes
// 9 to 14 and 26 to 28): an XML document "file" (format "warning") with its
// parameters and one or more devices, each with optional battery, external
// power, input and communication states and its channels. The reader builds
// the record tree and stops at the first fault with its code (101600 to
// 101704, error_codes.h); the pre-check is a textual test of the raw
// payload that the processor runs first (101370 to 101374).
//
// Optional members are absent, not empty, when the document does not give
// them. Records are plain values: copying one copies it deeply, so the mail
// worker can keep its own. Device text is untrusted: numbers are parsed with
// range checks, and a number beyond its field reads as "not digits".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ldx::WarnData {

struct Prms {
  int64_t created_time = 0;  // UTC seconds
  int16_t time_diff = 0;     // minutes
  int16_t std_bias = 0;
  int16_t dst_bias = 0;
};

struct StateRecord {
  uint8_t state = 0;  // 0 to 2
  std::optional<int64_t> time;
};

struct Battery {
  uint8_t state = 0;  // 0 to 2; 2 is the battery warning
  std::optional<int64_t> time;
  std::optional<uint8_t> value;  // 0 to 5
};

struct Ch {
  int32_t num = 0;    // above 0; channels are identified by position, not by num
  uint8_t state = 0;  // 0 no further data, 1 normal, 2 upper, 3 lower, 4 sensor error, 5, 6
  std::optional<std::u16string> name;
  std::optional<int64_t> unix_time;
  std::optional<uint8_t> id;  // the logger's warning number
  std::optional<std::u16string> value;
  std::optional<std::u16string> unit;
  std::optional<std::u16string> upper_limit;
  std::optional<std::u16string> lower_limit;
};

struct Device {
  uint32_t serial = 0;
  std::u16string model;
  std::u16string name;
  std::optional<Battery> batt;
  std::optional<StateRecord> ext_ps;
  std::optional<StateRecord> input;
  std::vector<Ch> channels;  // document order
  std::optional<StateRecord> comm;
};

struct File {
  std::u16string format;
  std::u16string version;
  std::optional<std::u16string> sample;
  std::optional<std::u16string> name;
  std::optional<std::u16string> author;
  Prms prms;
  std::vector<Device> devices;  // document order
};

// Parses the payload [begin, end) and reads it. Throws ldx::Exception 101600
// (sub-code: the XML reader's code) and the codes of the reader, sub-code 0.
File Read(const uint8_t* begin, const uint8_t* end);

// The textual pre-check of the raw payload [begin, end): "/file", "/prms",
// as many "/ch" as "<ch" (at least one), "/device". Throws ldx::Exception
// 101370 to 101374.
void PreCheck(const uint8_t* begin, const uint8_t* end);

}  // namespace ldx::WarnData
