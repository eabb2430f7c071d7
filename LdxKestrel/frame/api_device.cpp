/*
 * Implements the shared base-unit services: reading stored settings counters and settings blobs
 * from t_kestrelb_setting, the firmware gate on the user agent, and the find-or-create of device
 * ids. A getOperationRequest handler resolves the base unit's id, compares the posted counters
 * with the stored highest ones, and names postSettings as the next command when they differ.
 * syncDevices joins these steps: it finds serials without a device row, rebuilds the base unit's
 * settings from the blobs stored under the posted counters, and registers each missing remote unit
 * through registerRemoteUnit inside one transaction. Every statement takes the request's stop flag
 * as its cancel flag.
 */
#include "LdxKestrel/frame/api_device.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "LdxKestrel/com/remote_unit_model.h"
#include "LdxKestrel/frame/error_codes.h"
#include "LdxKestrel/settings/kestrel_bw_settings_factory.h"
#include "LdxKestrel/settings/settings_remote_unit_info.h"
#include "LdxKestrel/settings/settings_update_db.h"
#include "ldx/core/excerpt.h"
#include "ldx/core/format.h"
#include "ldx/plugin/base/errors.h"
#include "ldx/plugin/db/device_id.h"
#include "ldx/plugin/db/exec_select.h"
#include "ldx/plugin/db/statement.h"
#include "platform/utf.h"

namespace db = ldx::Database;
namespace codes = korvex::kestrel;

namespace Stuff {

std::optional<BaseUnitCounter> getBaseUnitCounter(sqlite3* connection,
                                                  const db::CancelFlag* cancel,
                                                  uint32_t deviceId) {
  std::optional<BaseUnitCounter> result;
  int rows = 0;
  db::SelectQuery query;
  // An aggregate without GROUP BY always yields exactly one row, even for a base unit with no
  // settings rows; device_id is then NULL, which the row callback reads as no counters. MAX over
  // the CASE gives 0 for a kind with no rows, so a base unit with only system rows reports
  // maxRegCnt 0.
  query.sql =
      "SELECT device_id, "
      "MAX(CASE WHEN type = 0 THEN counter ELSE 0 END) AS max_sys_cnt, "
      "MAX(CASE WHEN type = 1 THEN counter ELSE 0 END) AS max_reg_cnt "
      "FROM t_kestrelb_setting WHERE device_id = ?";
  query.code = codes::kCounterSelect;
  query.binder = [connection, deviceId](sqlite3_stmt* stmt) {
    db::check(connection, sqlite3_bind_int64(stmt, 1, deviceId), codes::kCounterSelect, 0);
  };
  query.onRow = [&result, &rows](sqlite3_stmt* stmt) {
    // The aggregate should give a single row; a second one is refused rather than being allowed to
    // overwrite the first.
    if (++rows > 1) throw ldx::Exception(codes::kCounterRows, 0);
    if (sqlite3_column_type(stmt, 0) == SQLITE_NULL) return;
    BaseUnitCounter counter;
    counter.deviceId = static_cast<uint32_t>(sqlite3_column_int64(stmt, 0));
    counter.maxSysCnt = sqlite3_column_int64(stmt, 1);
    counter.maxRegCnt = sqlite3_column_int64(stmt, 2);
    result = counter;
  };
  db::ExecSelect(query, connection, cancel);
  return result;
}

}  // namespace Stuff

// Finds the first entry whose model list holds modelCode and indexes its channel list. For model
// 66, channel 1 gives {208, 209}, and channel 2 gives an empty list because that entry has two
// channels. An unlisted model or a negative channel also gives an empty list.
std::vector<int32_t> ExpectedChTypes(int channel, int modelCode) {
  struct Entry {
    std::initializer_list<int> models;
    std::vector<std::vector<int32_t>> channels;
  };
  static const Entry kTable[] = {
      {{64, 65, 92, 93, 265, 266, 270, 271}, {{13}}},
      {{66, 94, 99, 259}, {{13}, {208, 209}}},
      {{96}, {{73}, {85}, {13}, {208, 209}, {329}, {341}}},
      {{98}, {{66}, {13}, {208, 209}}},
      {{267, 272}, {{129}}},
      {{268, 273}, {{146}}},
      {{269, 274}, {{77, 78}, {333, 334}}},
      {{275}, {{154}}},
  };
  for (const Entry& entry : kTable) {
    if (std::find(entry.models.begin(), entry.models.end(), modelCode) == entry.models.end()) {
      continue;
    }
    if (channel < 0 || static_cast<size_t>(channel) >= entry.channels.size()) return {};
    return entry.channels[static_cast<size_t>(channel)];
  }
  return {};
}

void ApiDevice::checkVersion() {
  const std::string& agent = prm_.userAgent;
  const size_t slash = agent.find('/');
  if (slash == std::string::npos) throw ldx::Exception(codes::kFirmwareNoSlash, 0);
  const std::string version = agent.substr(slash + 1);
  if (version.empty()) throw ldx::Exception(codes::kFirmwareNoVersion, 0);

  // Only this series is gated. "Unit/R.01.00.14" gives build "14", which is below 15 and is
  // refused, while "Unit/R.01.00.15", "Unit/R.02.00.3" and "Unit/R.01.00.1a" pass.
  constexpr std::string_view kOldSeries = "R.01.00.";
  if (!version.starts_with(kOldSeries)) return;
  const std::string_view build = std::string_view(version).substr(kOldSeries.size());
  if (build.empty() || !std::all_of(build.begin(), build.end(), [](char c) {
        return c >= '0' && c <= '9';
      })) {
    return;
  }
  // Long digit runs only grow: anything that does not fit is far above 15.
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(build.data(), build.data() + build.size(), value);
  if (ec != std::errc() || value >= 15) return;
  (void)end;
  // The status is set before the throw, so it already reads 4 when the exception leaves.
  status_ = kBadRequest;
  // Leading zeros make the version as long as the header line allows.
  const std::u16string format = getText("LdxKestrel.err.500702", 1);
  throw ldx::ApiErrorException(
      codes::kFirmwareTooOld,
      korvex::FormatW(format, platform::Utf8ToUtf16(korvex::Excerpt(version))));
}

uint32_t ApiDevice::getDeviceID() {
  const db::Arg arg{connection(), stopFlag(), codes::kDeviceId};
  // A known base unit is only read; the write transaction of the
  // find-or-create is taken for a new one alone.
  if (const uint32_t id = db::DeviceID::get(arg, prm_.serial, false); id != 0) return id;
  return db::DeviceID::get(arg, prm_.serial, true);
}

ApiDevice::SettingsBinary ApiDevice::getSettingsBinary(uint32_t deviceId, int32_t sysCnt,
                                                       int32_t regCnt) {
  sqlite3* const conn = connection();
  if (conn == nullptr) throw ldx::Exception(codes::kSettingsNoDatabase, 0);
  SettingsBinary binary;
  db::SelectQuery query;
  query.sql =
      "SELECT device_id, type, counter, setting_bin, receive_date, setting_date, firm_version "
      "FROM t_kestrelb_setting WHERE device_id = ? AND "
      "((type = 0 AND counter = ?) OR (type = 1 AND counter = ?)) ORDER BY type ASC";
  query.code = codes::kSettingsSelect;
  query.binder = [&](sqlite3_stmt* stmt) {
    db::check(conn, sqlite3_bind_int64(stmt, 1, deviceId), codes::kSettingsSelect, 0);
    db::check(conn, sqlite3_bind_int64(stmt, 2, sysCnt), codes::kSettingsSelect, 0);
    db::check(conn, sqlite3_bind_int64(stmt, 3, regCnt), codes::kSettingsSelect, 0);
  };
  // ORDER BY type delivers the system row before the registration row, and a second row of the
  // same kind would append its bytes to the first. When no row matches, both vectors come back
  // empty without error.
  query.onRow = [&binary](sqlite3_stmt* stmt) {
    const int type = sqlite3_column_int(stmt, 1);
    if (type != 0 && type != 1) return;
    const bool system = type == 0;
    // The NULL test comes first because a NULL value and a zero-length blob both report no bytes;
    // testing the type first keeps the two failure codes apart.
    if (sqlite3_column_type(stmt, 3) == SQLITE_NULL) {
      throw ldx::Exception(system ? codes::kSettingsSystemNull : codes::kSettingsRegistrationNull,
                           0);
    }
    const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(stmt, 3));
    const int length = sqlite3_column_bytes(stmt, 3);
    if (length <= 0) {
      throw ldx::Exception(system ? codes::kSettingsSystemEmpty : codes::kSettingsRegistrationEmpty,
                           0);
    }
    std::vector<uint8_t>& out = system ? binary.system : binary.registration;
    out.insert(out.end(), bytes, bytes + length);
  };
  db::ExecSelect(query, conn, stopFlag());
  return binary;
}

bool ApiDevice::needPostSettings(uint32_t deviceId) {
  const auto counter = Stuff::getBaseUnitCounter(connection(), stopFlag(), deviceId);
  // No stored rows, or either counter differing, asks for a post. Stored highest sys 5 and reg 3
  // against posted 5 and 4 gives true; posted 5 and 3 gives false.
  return !counter || counter->maxRegCnt != prm_.regCnt || counter->maxSysCnt != prm_.sysCnt;
}

std::shared_ptr<KestrelBWSettings> ApiDevice::buildSettings(const SettingsBinary& binary) {
  // The system bytes are copied first and the registration bytes appended, so one read sees the
  // system frames before the registration frames.
  std::vector<uint8_t> frames = binary.system;
  frames.insert(frames.end(), binary.registration.begin(), binary.registration.end());
  KestrelBWSettingsFactory factory;
  factory.read(frames.data(), static_cast<int32_t>(frames.size()));
  return factory.getResult();
}

std::shared_ptr<korvex::com::KestrelB::RegInfoV2Header> ApiDevice::getStoredRegInfo(
    uint32_t deviceId, int32_t regCnt) {
  // The system counter 0 only shapes the query; regInfoOf drops whatever system bytes it returns.
  return regInfoOf(getSettingsBinary(deviceId, 0, regCnt));
}

std::shared_ptr<korvex::com::KestrelB::RegInfoV2Header> ApiDevice::regInfoOf(
    const SettingsBinary& binary) {
  // Only the registration bytes are passed on, so the tree is built without the system settings; a
  // null settings object or header gives null.
  SettingsBinary registration;
  registration.registration = binary.registration;
  const auto settings = buildSettings(registration);
  return settings ? settings->getRegInfoHeader() : nullptr;
}

void ApiDevice::syncDevices(uint32_t baseUnitId, std::vector<uint32_t> serials) {
  // An empty list returns before any statement runs.
  if (serials.empty()) return;
  sqlite3* const conn = connection();
  const auto known = db::DeviceID::getIDs({conn, stopFlag(), codes::kSyncExisting}, serials);
  std::set<uint32_t> remaining;
  for (uint32_t serial : serials) {
    if (!known.contains(serial)) remaining.insert(serial);
  }
  // Serials that already have a device row are dropped and duplicates merge in the set. When none
  // remain, no settings are read and no transaction is opened.
  if (remaining.empty()) return;

  std::shared_ptr<KestrelBWSettings> settings;
  // Any failure of the ldx::Exception family while reading or building the stored settings,
  // cancels included, becomes kSyncStoredSettings with the original code as its sub-code.
  try {
    settings = buildSettings(getSettingsBinary(baseUnitId, prm_.sysCnt, prm_.regCnt));
  } catch (const ldx::Exception& e) {
    throw ldx::Exception(codes::kSyncStoredSettings, e.code);
  }
  if (!settings) throw ldx::Exception(codes::kSyncNoSettings, 0);

  // The transaction opens only after the settings are read, so it covers the device writes alone.
  // When the settings have no registration header, it commits with nothing written.
  db::Transaction transaction(conn);
  const auto header = settings->getRegInfoHeader();
  const auto virtualGroups = settings->getGroups();
  if (header) {
    for (const auto& group : header->groups()) {
      if (!group) throw ldx::Exception(codes::kSyncNoGroup, 0);
      for (const auto& unit : group->remoteUnits()) {
        if (!unit) throw ldx::Exception(codes::kSyncNoUnit, 0);
        // Units whose serial is not among the missing ones are skipped. A missing serial that is
        // absent from the tree is left unregistered without error.
        if (!remaining.contains(unit->serial())) continue;
        RegistrationContext context;
        context.startTime = prm_.startTime;
        context.baseUnitId = baseUnitId;
        context.settings = settings;
        context.groupName = group->name();
        // A non-empty name from the settings' virtual groups replaces the registration group's
        // name for this unit.
        if (std::string virtualName = FindGroupName(virtualGroups, unit->serial());
            !virtualName.empty()) {
          context.groupName = std::move(virtualName);
        }
        context.unit = unit;
        registerRemoteUnit(conn, stopFlag(), codes::kSyncRegister, context);
      }
    }
  }
  transaction.Commit();
}

void ApiDevice::registerRemoteUnit(sqlite3* conn, const db::CancelFlag* cancel, int32_t code,
                                   const RegistrationContext& context) {
  // The checks run in this order, so the first missing input decides the sub-code; a startTime of
  // 0 counts as missing.
  if (conn == nullptr) throw ldx::Exception(code, codes::kRegisterNoDatabase);
  if (context.startTime == 0) throw ldx::Exception(code, codes::kRegisterNoStartTime);
  if (context.baseUnitId == 0) throw ldx::Exception(code, codes::kRegisterNoBaseUnit);
  if (!context.settings) throw ldx::Exception(code, codes::kRegisterNoTimeSettings);
  if (!context.unit) throw ldx::Exception(code, codes::kRegisterNoUnit);
  // The same rows a settings post writes for a unit new to its base unit.
  try {
    SettingsUpdateDB storage;
    storage.connection = conn;
    storage.cancel = cancel;
    storage.receiveDate = context.startTime;
    storage.newInfo = std::make_shared<SettingsBaseUnitInfo>();
    storage.newInfo->deviceId = context.baseUnitId;
    storage.newInfo->settings = context.settings;

    SettingsRemoteUnitInfo entry;
    entry.setRemoteUnit(context.unit, context.settings->getTimeDiffInfo());
    // Find-or-create: the remote unit gets a device row here if it has none.
    entry.deviceId = db::DeviceID::get({conn, cancel, code}, entry.serial, true);
    entry.parentId = context.baseUnitId;
    entry.groupName = context.groupName;
    // Every channel is marked as changed, one flag per channel the unit reports.
    entry.chChanged.assign(static_cast<size_t>(entry.getChannelCount()), true);
    storage.storeRemoteUnit(entry);
  } catch (const ldx::DatabaseException& e) {
    if (e.code == code) throw;
    throw ldx::DatabaseException(code, e.code, e.message.c_str());
  } catch (const ldx::CancelException& e) {
    throw ldx::CancelException(code, e.code);
  } catch (const ldx::Exception& e) {
    if (e.code == code) throw;
    throw ldx::Exception(code, e.code);
  }
}

void ApiGetOperationRequest::doRun() {
  const uint32_t deviceId = getDeviceID();
  // getDeviceID creates a row for an unknown base unit, so 0 here means the find-or-create itself
  // gave no id.
  if (deviceId == 0) throw ldx::Exception(korvex::kestrel::kOperationNoDevice, 0);
  nextCommand_ = needPostSettings(deviceId) ? RequestType::kPostSettings : RequestType::kNone;
}

void ApiGetOperationRequest::setSuccess() {
  status_ = kSuccess;
  // The body is cleared and the content kind reset, so the reply carries its answer only in the
  // header lines, where nextCommand_ becomes X-Korvex-Next-Command.
  contentKind_ = 0;
  body_.clear();
  // The trace reads the next command's type name, or "none", then " : " and this request's type
  // name.
  const RequestType next = nextCommand_.value_or(RequestType::kNone);
  trace_ = (next == RequestType::kNone ? std::u16string(u"none") : RequestTypeName(next)) +
           std::u16string(u" : ") + typeName();
}
