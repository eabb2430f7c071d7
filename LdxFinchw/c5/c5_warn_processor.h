// C5WarnProcessor: the storage of one warning post of the FINCH-W, FINCH-N
// and Finch-b loggers, in one write transaction. For every channel and for
// the battery it decides whether a warning began, continues, ended or is
// unchanged, against the newest t_warning rows of the device; writes the
// warning rows that follow, and brings the latest device and channel state
// up to date. On the way it writes one monitor-log record per event and, when
// warning mails are on, composes the mail text that the mail worker
// (c5_warn_mail_worker.h) sends after the commit.
//
// One object per request, on the request's thread. The connection and the
// cancel flag are borrowed; after run() the object holds what the mail
// worker needs (mail text, event flags, the first device).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>

#include "LdxFinchw/c5/c5_text.h"
#include "LdxFinchw/c5/warn_data.h"
#include "ldx/core/database.h"

class C5WarnProcessor {
 public:
  struct Settings {
    bool japanese = false;    // Plugin-Language "JPN": dates as "%Y-%m-%d %H:%M:%S"
    std::u16string from;      // the requester's address
    bool mailSwitch = false;  // EnableWarnMail: compose the mail text
    C5TextLookup lookup = C5NoText;
  };

  // What a channel or the battery did in this post.
  enum Event {
    kNormal = 0,     // nothing open
    kRecovered = 1,  // back to normal
    kUpperBegins = 2,
    kUpperContinues = 3,
    kLowerBegins = 4,
    kLowerContinues = 5,
    kSensorBegins = 6,
    kSensorContinues = 7,
    kBatteryBegins = 8,
    kBatteryContinues = 9,
    kEndedWithoutId = 10,  // the open warning ends without a warning number
    kUnknown = 11,
  };

  explicit C5WarnProcessor(Settings settings);

  // Pre-checks and reads the payload [begin, end), then stores it in one
  // transaction on `db`. Every statement gets `cancel` (may be null).
  // Throws ldx::Exception: the pre-check's and the reader's codes, kNoDevice,
  // kTooManyDevices (before any database work), kDeviceIdLookup with the
  // lookup's code as sub-code, the codes of error_codes.h's path-A
  // processor, the statements', 1200 and 1201. Any failure after BEGIN rolls
  // back; records already written stay written.
  void run(sqlite3* db, const ldx::Database::CancelFlag* cancel, const uint8_t* begin,
           const uint8_t* end, int64_t now);

  // After run(): the mail text ("" when nothing deserves a mail or mails are
  // off), whether a channel or battery record was written, the first device.
  const std::u16string& mailText() const { return mailText_; }
  bool channelEvent() const { return channelEvent_; }
  bool batteryEvent() const { return batteryEvent_; }
  const ldx::WarnData::Device& device() const { return file_.devices.front(); }

  // True when the switch file of the manager, under the company that
  // `company` (the Plugin-Company text) chooses, holds EnableWarnMail other
  // than 0. Never creates the file.
  static bool IsWarnMailEnabled(const std::u16string& company);

  // The texts of one event (public for the tests): the mail header of the
  // device, the channel text of position k with event c, the battery text of
  // event e. Channel and battery texts write the event's monitor-log record.
  std::u16string mailHeader(const ldx::WarnData::Device& device, int64_t now) const;
  std::u16string channelText(const ldx::WarnData::Device& device, size_t k, int c);
  std::u16string batteryText(const ldx::WarnData::Device& device, int e);
  // A UTC time as local time, in the language's form; "" when it cannot be
  // formatted.
  std::u16string dateText(int64_t time) const;

 private:
  struct Previous {
    uint32_t id = 0;
    int32_t status = 0;
    int32_t type = 0;
    uint32_t logger_warning_id = 0;
  };

  void update(const ldx::WarnData::Device& device);
  void channelPart(const ldx::WarnData::Device& device);
  void batteryPart(const ldx::WarnData::Device& device);
  std::optional<Previous> previousChannelRow(int32_t n) const;
  std::optional<Previous> previousBatteryRow() const;
  uint32_t devicePropertyId() const;
  uint32_t chPropertyId(const ldx::WarnData::Ch& ch, size_t k) const;
  uint32_t batteryId() const;
  uint32_t writeChannelRow(const ldx::WarnData::Ch& ch, size_t k, int c, int kind);
  void updateLatestChannel(const ldx::WarnData::Ch& ch, size_t k, uint32_t warningId);
  void updateLatestDevice();
  void record(const std::u16string& message, int32_t level) const;

  Settings settings_;
  sqlite3* db_ = nullptr;
  const ldx::Database::CancelFlag* cancel_ = nullptr;
  int64_t now_ = 0;
  ldx::WarnData::File file_;
  uint32_t deviceId_ = 0;
  bool deviceWarning_ = false;
  bool batteryWarning_ = false;
  bool mailFlag_ = false;
  bool logWritten_ = false;  // a channel of the current device wrote a record
  bool channelEvent_ = false;
  bool batteryEvent_ = false;
  std::u16string mailText_;
};
