/*
 * Stores one parsed warning post inside a single database transaction. run checks its inputs and
 * opens the transaction. It then re-reads the logger, derives the post against stored state,
 * inserts the battery and warning rows, updates the latest device and channel rows, queues the
 * mail and writes the log records, committing last. The steps share file_ and fill in its ids as
 * they go: device_property_id, ch_property_id, battery_row_id and warning_id. Each later step
 * reads ids that an earlier step wrote, so the order in run must be kept.
 */
#include "LdxFinchw/c5/c5_warn_update_db.h"

#include <utility>

#include "LdxFinchw/c5/c5_monitor_record.h"
#include "LdxFinchw/c5/error_codes.h"
#include "ldx/core/exception.h"
#include "ldx/plugin/db/ch_property.h"
#include "ldx/plugin/db/device_property.h"
#include "ldx/plugin/db/latest_device_info.h"
#include "ldx/plugin/db/latest_device_info_ch.h"
#include "ldx/plugin/db/latest_logger.h"
#include "ldx/plugin/db/latest_warning.h"
#include "ldx/plugin/db/product.h"
#include "ldx/plugin/db/t_battery.h"
#include "ldx/plugin/db/t_warning.h"

namespace {

// Every failure here carries sub-code 0.
[[noreturn]] void Fail(int32_t code) { throw ldx::Exception(code, 0); }

// The type and status columns written to a t_warning row.
struct WarningKind {
  int32_t type;
  int32_t status;
};

// The warning row of a channel whose warning number changed.
WarningKind ChannelWarningKind(int code) {
  // Any code that is not one of the four named ones, including normal, takes the last pair.
  switch (code) {
    case C5WarnDataFile::kChUpper:
      return {7, 1};
    case C5WarnDataFile::kChLower:
      return {9, 1};
    case C5WarnDataFile::kChSensor:
      return {11, 1};
    case C5WarnDataFile::kChNone:
      return {24, 3};
    default:  // normal
      return {24, 2};
  }
}

}  // namespace

// The file is held by reference, so the ids written during run are visible to the caller
// afterwards.
C5WarnUpdateDB::C5WarnUpdateDB(sqlite3* connection, const ldx::Database::CancelFlag* cancel,
                               int64_t runTime, C5WarnDataFile& file,
                               const ldx::NotificationSettings& settings, std::u16string from)
    : connection_(connection),
      cancel_(cancel),
      runTime_(runTime),
      file_(file),
      settings_(settings),
      from_(std::move(from)) {}

// The same lookup is copied into the mail composer, the derivation and the log;
// StoreC5WarnDataFile calls this before run.
void C5WarnUpdateDB::setTextLookup(const C5TextLookup& lookup) {
  mail.lookup = lookup;
  fix_.lookup = lookup;
  log_.lookup = lookup;
}

void C5WarnUpdateDB::run() {
  // These checks come before the Transaction is opened, so a bad request never starts one.
  if (runTime_ == 0) Fail(c5::kNoRunTime);
  if (!file_.device.logger) Fail(c5::kNoLogger);
  if (file_.device.logger->device_id == 0) Fail(c5::kNoLoggerDeviceId);

  // Commit is the last step, so an exception from any step below leaves the transaction
  // uncommitted.
  ldx::Database::Transaction transaction(connection_);
  reloadLogger();
  fixWarnData();
  // Must precede insertWarningRows, whose battery row reads the battery_row_id set here.
  if (file_.device.battery.changed) insertBatteryRow();
  insertWarningRows();
  updateLatestDevice();
  updateLatestChannels();
  mail.queue(connection_, cancel_, settings_, file_);
  writeLog();
  transaction.Commit();
}

void C5WarnUpdateDB::reloadLogger() {
  ldx::Database::LatestLogger query{connection_, cancel_, c5::kLatestLoggerQuery};
  ldx::Database::LatestLogger::Condition condition;
  // Looks up the logger by the serial of the attached one; if several rows come back, the first is
  // used.
  condition.serials = {file_.device.logger->serial};
  const auto found = query.get(condition);
  if (found.loggers.empty()) Fail(c5::kNoLogger);
  if (found.loggers.front()->device_id == 0) Fail(c5::kNoLoggerDeviceId);
  // Replaces the attached logger, so later steps use the re-read device_id and warning_status.
  file_.device.logger = found.loggers.front();
}

void C5WarnUpdateDB::fixWarnData() {
  C5WarnDataFile::Device& device = file_.device;
  // Taken after reloadLogger has replaced the logger, so it refers to the re-read copy.
  const ldx::Database::LatestLogger::Logger& logger = *device.logger;

  const auto product =
      ldx::Database::Product{connection_, cancel_, c5::kProductQuery, device.serial}.get();
  if (!product) Fail(c5::kNoProduct);

  ldx::Database::t_device_property::Row property;
  property.parent_id = 0;
  property.name = korvex::ToUtf8(device.name);
  property.group_name = korvex::ToUtf8(device.group);
  property.model = product->model_name;
  property.sensor_type = 0;
  // Integer division truncates toward zero: 32400 gives 540, and -90 gives -1.
  property.time_diff = static_cast<int32_t>(file_.prms.time_diff / 60);
  property.std_bias = static_cast<int32_t>(file_.prms.std_bias / 60);
  property.dst_bias = static_cast<int32_t>(file_.prms.dst_bias / 60);
  property.timezone = std::string();
  device.device_property_id =
      ldx::Database::DeviceProperty{connection_, cancel_, c5::kDevicePropertyQuery, &property}
          .get();

  const auto latest = ldx::Database::LatestWarning::get(
      {connection_, cancel_, c5::kLatestWarningQuery}, {logger.device_id});
  // Exactly one latest-warning row is required; zero or several rows fail.
  if (latest.size() != 1) Fail(c5::kLatestWarningCount);

  // Runs before the channel properties below, which are built from the channel fields as they
  // stand after the derivation.
  fix_.fix(file_, logger, latest.front());

  for (C5WarnDataFile::Channel& ch : device.channels) {
    ldx::Database::t_ch_property::Row wanted;
    wanted.name = korvex::ToUtf8(ch.name);
    wanted.interval = 0;
    wanted.type = ch.type;
    wanted.scale_slope = std::string();
    wanted.scale_intercept = std::string();
    wanted.scale_significant_digits = 0;
    wanted.scale_significant_unit = std::string();
    // The enable flag is 1 exactly when the limit text is non-empty.
    wanted.upper_limit_is_enabled = ch.upper_limit.empty() ? 0 : 1;
    wanted.lower_limit_is_enabled = ch.lower_limit.empty() ? 0 : 1;
    wanted.upper_limit_raw = ch.raw_upper;
    wanted.lower_limit_raw = ch.raw_lower;
    ch.ch_property_id =
        ldx::Database::ChProperty::get({connection_, cancel_, c5::kChPropertyQuery}, wanted, true);
  }
}

void C5WarnUpdateDB::insertBatteryRow() {
  const C5WarnDataFile::Battery& battery = file_.device.battery;
  ldx::Database::t_battery::Row row;
  row.device_id = file_.device.logger->device_id;
  row.event_date = battery.time;
  row.battery_raw = -1;
  row.battery = battery.value;
  row.ext_ps_status = 0;
  row.is_warning_value = 1;
  ldx::Database::InsertBattery::Exec(connection_, cancel_, row);
  // Must directly follow the insert on this connection, since the row id belongs to the last
  // insert made on it.
  file_.device.battery_row_id = static_cast<uint32_t>(sqlite3_last_insert_rowid(connection_));
}

void C5WarnUpdateDB::insertWarningRows() {
  C5WarnDataFile::Device& device = file_.device;
  // One row is reused: the fields set before the loop are shared, and each channel and the battery
  // overwrite all the others.
  ldx::Database::t_warning::Row row;
  row.device_id = device.logger->device_id;
  row.device_property_id = device.device_property_id;
  row.request_date = runTime_;
  row.rssi_id = 0;
  row.location_id = 0;
  row.ex_contact_id = 0;
  for (C5WarnDataFile::Channel& ch : device.channels) {
    // Channels whose id did not change get no row, and their warning_id stays as it was.
    if (!ch.id_changed) continue;
    const WarningKind kind = ChannelWarningKind(ch.code);
    row.type = kind.type;
    row.status = kind.status;
    row.event_date = ch.unix_time;
    row.ch = static_cast<uint32_t>(ch.num);
    row.ch_property_id = ch.ch_property_id;
    // Keeps the low 16 bits: an id of 70000 is stored as 4464.
    row.logger_warning_id = static_cast<uint32_t>(ch.id) % 65536;
    row.value_raw = ch.raw_value;
    row.battery_id = 0;
    ldx::Database::InsertWarning::Exec(connection_, cancel_, row);
    ch.warning_id = static_cast<uint32_t>(sqlite3_last_insert_rowid(connection_));
  }
  const C5WarnDataFile::Battery& battery = device.battery;
  if (!battery.changed) return;
  // Any battery code other than kBatteryWarning takes the second type and status.
  const bool warning = battery.code == C5WarnDataFile::kBatteryWarning;
  row.type = warning ? 1 : 2;
  row.status = warning ? 1 : 2;
  row.event_date = battery.time;
  row.ch = 0;
  row.ch_property_id = 0;
  row.logger_warning_id = 0;
  row.value_raw = 0;
  row.battery_id = device.battery_row_id;
  ldx::Database::InsertWarning::Exec(connection_, cancel_, row);
}

void C5WarnUpdateDB::updateLatestDevice() {
  const C5WarnDataFile::Device& device = file_.device;
  std::string status = device.logger->warning_status;
  // A status shorter than its sixteen flags is not ours to repair: it is
  // written back as it was.
  if (status.size() >= 16) {
    // Only flags 0 and 3 are rewritten; the other fourteen keep their stored values.
    status[0] = HasActiveChannelWarning(file_) ? '1' : '0';
    status[3] = device.battery.code == C5WarnDataFile::kBatteryWarning ? '1' : '0';
  }
  ldx::Database::t_latest_device_info::Row changes;
  changes.warning_status = status;
  if (device.battery.changed) changes.battery_id = device.battery_row_id;
  changes.last_access_date = runTime_;
  ldx::Database::LatestDeviceInfo::update(
      {connection_, cancel_, device.logger->device_id, c5::kLatestDeviceUpdate}, changes);
}

void C5WarnUpdateDB::updateLatestChannels() {
  for (const C5WarnDataFile::Channel& ch : file_.device.channels) {
    // Uses the same filter as insertWarningRows, so each warning_id here is the one inserted in
    // this transaction.
    if (!ch.id_changed) continue;
    ldx::Database::t_latest_device_info_ch::Row changes;
    changes.warning_id = ch.warning_id;
    ldx::Database::LatestDeviceInfoCh::update(
        {connection_, cancel_, file_.device.logger->device_id, ch.num}, changes,
        c5::kLatestChannelUpdate);
  }
}

// Converts each collected UTF-8 text and writes it as a record with the device's serial and name
// and the requester's address; run calls this just before Commit.
void C5WarnUpdateDB::writeLog() const {
  const C5WarnDataFile::Device& device = file_.device;
  for (const std::string& text : log_.collect(file_)) {
    WriteC5Record(korvex::ToWide(text, korvex::kCodePageUtf8), device.serial, device.name, from_,
                  0);
  }
}

// Dereferences context.settings, then sets the texts, the mail date format and the mail time
// offset before run.
void StoreC5WarnDataFile(C5WarnDataFile& file, const C5WarnStoreContext& context) {
  C5WarnUpdateDB update(context.connection, context.cancel, context.runTime, file,
                        *context.settings, context.from);
  update.setTextLookup(context.lookup);
  update.mail.dateFormat = C5Text(context.lookup, "LdxKestrel.warn.dateFormatterFull");
  update.mail.timeOffset = C5MailTimeOffset(file.prms, context.mailUsesServerZone);
  update.run();
}
