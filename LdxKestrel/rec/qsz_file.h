// The recorded-data document of the base units ("recorded_data", version
// 1.26): one `ch` element per channel of one remote unit with its raw
// records, read into QszFile by QszReader. Format errors are
// FileLibException codes (100-104, 3400-3462).
//
// Plain values; a document belongs to one request.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ldx/plugin/xml/xml_element.h"

namespace korvex::file {
namespace qsz126 {

struct QszCh {
  uint32_t serial = 0;
  std::u16string model;
  std::u16string tag;  // the channel's name
  std::u16string name;  // the remote unit's name
  int32_t num = 0;
  int32_t time_diff = 0;  // minutes
  int32_t std_bias = 0;
  int32_t dst_bias = 0;
  std::u16string time_zone;
  int32_t type = 0;
  uint32_t unix_time = 0;  // first record
  uint32_t data_id = 0;    // last record
  uint32_t interval = 0;   // 0: each record carries its time
  uint32_t count = 0;
  std::vector<uint8_t> data;
  std::optional<uint16_t> upper_limit;
  std::optional<uint16_t> lower_limit;
  std::u16string scale_expr;
  std::vector<uint8_t> record_prop;

  // The time of the last record: unix_time + interval × (count − 1); with
  // interval 0 the low 32 bits of the last record's own time for the types
  // 329, 341 (10-byte records) and 589, 590 (12-byte records), else 0.
  uint32_t getLastDataTime() const;
};

struct QszBase {
  uint32_t serial = 0;
  std::u16string model;
  std::u16string name;
};

struct QszGroup {
  std::u16string name;
};

class IQszFile {
 public:
  virtual ~IQszFile() = default;
  virtual uint32_t getSerial() const = 0;
  virtual int32_t getModelCode() const = 0;
  virtual bool isSampleOrEmpty() const = 0;
};

class QszFile : public IQszFile {
 public:
  std::u16string version;
  bool sample = false;
  std::optional<std::u16string> name;
  std::optional<std::u16string> author;
  std::shared_ptr<QszBase> base;
  std::shared_ptr<QszGroup> group;
  std::vector<QszCh> channels;

  // The first channel's serial; 0 without channels.
  uint32_t getSerial() const override;
  // The model code of the first channel's model text; 0 when unknown.
  int32_t getModelCode() const override;
  // Sample, or no channel with records.
  bool isSampleOrEmpty() const override;
};

}  // namespace qsz126

struct ReadResult {
  int kind = 0;  // 0 success, 1 bad input, 2 XML reader, 3 format error
  int code = 0;
};

// Reads `size` bytes of XML into `root`.
ReadResult LoadXml(const void* data, int size, korvex::XmlElement& root);

class QszReader {
 public:
  virtual ~QszReader() = default;
  virtual ReadResult readElement(const korvex::XmlElement& root);
  virtual ReadResult read(const void* data, int size);
  // 0, or the FileLibException code; on success file() holds the document.
  virtual int parse(const korvex::XmlElement& root);

  bool loaded() const { return loaded_; }
  const std::shared_ptr<qsz126::QszFile>& file() const { return file_; }

 private:
  bool loaded_ = false;
  std::shared_ptr<qsz126::QszFile> file_;
};

}  // namespace korvex::file
