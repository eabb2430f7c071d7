// The warning document a base unit posts (postWarnings): an XML "file" of
// format "warning" reporting, per remote unit, the warning state of its
// channels, battery and radio link. These records are what the reader fills
// (warn_xml_loader.h); the completion step and the store fill the fields
// marked "later". Texts of the document are UTF-16.
//
// Plain values; one document belongs to one request.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ldx/plugin/db/latest_logger.h"

namespace korvex::warn {

// Warning states of an item:
//   0 none, 1 ended, 2 occurred and ended within the reported period,
//   10 occurring (general kind), 11 upper limit, 12 lower limit, 13 sensor,
//   14 pulse rising, 15 pulse falling, 16 range over, 17 range under.
// As a kind (WarnDataCh::warnType) the occurring values name the warning.
using WarnState = int32_t;
inline constexpr WarnState kStateNone = 0;
inline constexpr WarnState kStateEnded = 1;
inline constexpr WarnState kStateCameAndWent = 2;
inline constexpr WarnState kStateOccurring = 10;
inline constexpr WarnState kKindUpperLimit = 11;
inline constexpr WarnState kKindLowerLimit = 12;
inline constexpr WarnState kKindSensor = 13;
inline constexpr WarnState kKindPulseRising = 14;
inline constexpr WarnState kKindPulseFalling = 15;
inline constexpr WarnState kKindRangeOver = 16;
inline constexpr WarnState kKindRangeUnder = 17;

// The state value of `value`, or none when it is no state value.
std::optional<WarnState> makeWarnState(int64_t value);
// States 10 to 17.
inline bool IsActive(WarnState state) { return state >= 10 && state <= 17; }

// Document types.
inline constexpr int kDocumentFull = 0;
inline constexpr int kDocumentChanges = 1;
inline constexpr int kDocumentSendingTest = 2;

struct WarnDataBaseUnit {
  uint32_t serial = 0;
  std::u16string model;
  std::u16string name;
  bool warning = false;
  // Filled from the database by the warning request.
  std::string warningStatus = "0000000000000000";
};

struct WarnDataHeader {
  int64_t createdUnixtime = 0;
  int64_t timeDiff = 0;  // seconds (posted in minutes)
  int64_t stdBias = 0;   // seconds
  bool stdSelect = false;
  int64_t dstBias = 0;  // seconds
  bool dstSelect = false;
  std::shared_ptr<WarnDataBaseUnit> baseUnit;  // null when absent
};

struct WarnDataCh {
  WarnState state = kStateNone;
  WarnState warnType = kStateNone;
  int64_t eventUnixtime = 0;
  int32_t num = 0;  // channel number, from 1
  std::u16string name;
  uint16_t id = 0;   // the device's warning id
  int32_t type = 0;  // channel value type code
  std::u16string value;
  uint32_t valueRaw = 0;
  std::u16string unit;
  std::u16string upperLimit;
  uint32_t upperLimitRaw = 0;
  std::u16string lowerLimit;
  uint32_t lowerLimitRaw = 0;
  int32_t judgementTime = 0;  // seconds
  bool notify = true;         // later: the completion step
  uint32_t warningId = 0;     // later: the store (t_warning id)
};

struct WarnDataBattery {
  WarnState state = kStateNone;
  int64_t eventUnixtime = 0;
  int32_t level = 0;
  bool changed = false;    // later: the completion step
  uint32_t batteryId = 0;  // later: the store (t_battery id)
};

struct WarnDataComm {
  WarnState state = kStateNone;
  int64_t eventUnixtime = 0;
  int32_t type = 0;
  bool changed = false;  // later: the completion step
};

struct WarnDataRemoteUnit {
  uint32_t serial = 0;
  std::u16string model;
  std::u16string name;
  std::u16string group;
  std::u16string aliasGroup;
  std::vector<WarnDataCh> chs;
  std::shared_ptr<WarnDataBattery> battery;  // null when absent
  std::shared_ptr<WarnDataComm> comm;        // null when absent

  // Later: the completion step and the store.
  std::shared_ptr<ldx::Database::LatestLogger::Logger> logger;
  uint32_t storeSerial = 0;
  uint32_t deviceId = 0;
  uint32_t devicePropertyId = 0;
  std::vector<uint32_t> chPropertyIds;  // entry i: channel i + 1
};

struct WarnDataFile {
  std::u16string version;
  int type = kDocumentFull;
  std::u16string author;
  std::shared_ptr<WarnDataHeader> header;  // null when absent
  std::vector<WarnDataRemoteUnit> remoteUnits;
};

}  // namespace korvex::warn
