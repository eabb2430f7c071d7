// SettingsUpdateDB: the storage of one settings post of a base unit. In one
// write transaction it stores the two settings forms in t_kestrelb_setting,
// the base unit's latest-state row, and, for every remote unit the
// comparison reports, its device, property, latest-state and channel rows,
// with a warning record where a unit's warnings were switched off while a
// warning was active.
//
// The object lives on the caller's stack for one run(); it borrows the
// connection and the stop flag, which must outlive it. Runs on the request's
// thread; the stop flag (written by the request's watchdog) reaches every
// statement, so every busy wait ends with the request's deadline.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "LdxKestrel/settings/settings_base_unit_info.h"
#include "LdxKestrel/settings/settings_remote_unit_info.h"
#include "ldx/core/database.h"
#include "ldx/plugin/db/t_latest_device_info.h"
#include "ldx/plugin/db/t_latest_device_info_ch.h"

class SettingsUpdateDB {
 public:
  using Bytes = BaseUnitSettings::Bytes;

  sqlite3* connection = nullptr;                      // borrowed
  const ldx::Database::CancelFlag* cancel = nullptr;  // the request's stop flag
  int64_t receiveDate = 0;                            // UTC seconds: the request's start
  std::shared_ptr<SettingsBaseUnitInfo> oldInfo;
  std::shared_ptr<SettingsBaseUnitInfo> newInfo;

  // Checks the records, makes the stored forms that are due, then stores
  // everything in one transaction and commits it. On any failure after
  // BEGIN the transaction is rolled back and the failure passes on; the
  // checks and the stored forms fail before BEGIN, writing nothing.
  // Throws ldx::Exception (the codes of error_codes.h and of the statements),
  // ldx::DatabaseException for failed SQLite calls (1200 BEGIN, 1201
  // COMMIT), ldx::CancelException when a statement saw the stop flag.
  void run();

  // --- Steps of run, public for the request handlers' tests. ---

  // Throws ldx::Exception 503300-503310; runs no SQL.
  void checkArg() const;
  // The type-0 and type-1 rows, inserted when the new counter is above the
  // old; the dates renewed when it equals.
  void storeSystemSetting();
  void storeRegistrationSetting();

  // --- Comparison. ---

  // One entry per remote unit: the new registration's units in order, then
  // those only in the old one.
  std::vector<SettingsRemoteUnitInfo> compareRemoteUnits() const;
  // The new property row of the base unit (model filled in) when it differs
  // from the old one; null otherwise.
  std::shared_ptr<ldx::Database::t_device_property::Row> getChangedBaseUnitProperty() const;
  // The new warning switch when it differs from the old one; null otherwise.
  std::shared_ptr<bool> getChangedWarningSetting() const;

  // --- Device rows. ---

  void storeBaseUnitLatestInfo();
  void storeRemoteUnits(std::vector<SettingsRemoteUnitInfo>& entries);
  void loadWarnInfo(std::vector<SettingsRemoteUnitInfo>& entries);
  void storeRemoteUnit(SettingsRemoteUnitInfo& entry);
  void insertChannel(const SettingsRemoteUnitInfo& entry, int ch);
  std::string getModelName(uint32_t serial, int32_t variant) const;
  uint32_t getDevicePropertyId(const ldx::Database::t_device_property::Row& row) const;
  uint32_t getRemoteUnitPropertyId(const SettingsRemoteUnitInfo& entry) const;
  // Writes the set cells among device_property_id, warning_status and
  // has_warning_setting, and the two dates, into the row of device_id.
  // Throws ldx::Exception 503330-503339 for missing or forbidden cells,
  // DatabaseException 503341-503351 for binds, Database::Exec's 1280-1284.
  void updateLatestDeviceInfo(const ldx::Database::t_latest_device_info::Row& row);
  // Writes ch_property_id, warning_id and is_deleted where set.
  // Throws ldx::Exception 503382-503393, and the statement's failures with
  // code 503394.
  void updateLatestDeviceInfoCh(const ldx::Database::t_latest_device_info_ch::Row& row);

 private:
  // The stored forms due in this post, made before BEGIN.
  std::optional<Bytes> systemFrames_;
  std::optional<Bytes> registrationFrame_;
};
