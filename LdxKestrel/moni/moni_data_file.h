// The monitoring-data document ("current_readings") a base unit posts with
// the current readings of its remote units: its records, read from the XML
// element tree by MoniDataFile::parse, and the checks MoniDataFile::check
// runs before anything is stored.
//
// Every failure is an ldx::Exception with the code of the element or rule
// that failed (sub-code 0 unless a function says otherwise); the first
// failure ends the parse or the check. Records are plain values held by
// shared pointers, so the store and the checks can keep them; a document
// belongs to one request.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LdxKestrel/moni/scale_expr.h"
#include "ldx/plugin/xml/xml_element.h"

// Internal state codes (posted 0-5 become 0, 2, 3, 1, 4, 5).
inline constexpr int32_t kStateValid = 0;

struct MoniDataRecord {
  int32_t type = 0;       // channel type code
  uint32_t unixTime = 0;  // time of the first value
  int32_t dataId = 0;     // number of the last value
  int32_t interval = 0;   // seconds
  int32_t count = 0;
  std::vector<uint8_t> data;  // count values, oldest first

  static std::shared_ptr<MoniDataRecord> parse(const korvex::XmlElement& element);
  // Throws 501750-501764.
  void check() const;
};

struct MoniDataCurrent {
  int32_t state = 0;  // internal state code
  uint32_t unixTime = 0;
  std::u16string timeStr;
  std::u16string value;
  bool valid = true;
  std::u16string unit;
  std::optional<int32_t> batt;

  static std::shared_ptr<MoniDataCurrent> parse(const korvex::XmlElement& element);
};

struct MoniDataCh {
  int32_t num = 0;
  std::u16string name;
  std::optional<Vorlix::ScaleExpr> scaleExpr;
  std::shared_ptr<MoniDataCurrent> current;
  std::shared_ptr<MoniDataRecord> record;

  static std::shared_ptr<MoniDataCh> parse(const korvex::XmlElement& element);
  // Throws 501550-501560, 501641-501645 and the record check's codes.
  void check() const;
};

struct MoniDataRemoteUnit {
  int32_t modelCode = 0;
  uint32_t serial = 0;
  std::u16string model;
  int32_t num = 0;
  std::u16string name;
  std::u16string aliasGroup;
  std::optional<int32_t> rssi;
  std::optional<int32_t> repeater;
  std::vector<std::shared_ptr<MoniDataCh>> channels;

  static std::shared_ptr<MoniDataRemoteUnit> parse(const korvex::XmlElement& element);
};

struct MoniDataGroup {
  int32_t num = 0;
  std::u16string name;
  std::vector<std::shared_ptr<MoniDataRemoteUnit>> remotes;

  static std::shared_ptr<MoniDataGroup> parse(const korvex::XmlElement& element);
};

struct MoniDataBase {
  uint32_t serial = 0;
  int32_t modelCode = 0;
  std::u16string name;
  std::u16string model;
  int32_t timeDiff = 0;  // seconds
  int32_t stdBias = 0;   // seconds
  int32_t dstBias = 0;   // seconds
  std::u16string timeZone;

  static std::shared_ptr<MoniDataBase> parse(const korvex::XmlElement& element);
};

struct MoniDataFile {
  std::u16string version;
  bool sample = false;
  std::u16string name;
  std::u16string author;
  std::shared_ptr<MoniDataBase> base;  // null when the document has none
  std::vector<std::shared_ptr<MoniDataGroup>> groups;

  // Throws 501800-501815 and the element parsers' codes.
  static std::shared_ptr<MoniDataFile> parse(const korvex::XmlElement& root);
  // Throws 501850-501853, 501100-501102, 501200, 501201 and the remote-unit
  // check's codes.
  void check() const;
};

// The size in bytes one recorded value of channel type `type` takes in a
// record's data: the type's raw width, plus 8 for the types whose values
// carry their own time; 0 for an unknown type.
int32_t RecordValueSize(int32_t type);
// True for the channel types whose recorded values carry their own time.
bool IsTimedChannelType(int32_t type);

// Helpers of the document readers, shared with the recorded-data reader.
namespace moni_text {

// Non-empty ASCII digits whose value fits `max`; none otherwise.
std::optional<int64_t> Digits(const std::u16string& text, int64_t max);

}  // namespace moni_text
