// The settings store of a network logger: one loaded settings block written
// in one write transaction. Registers a new logger, finds or creates its
// device and channel properties, records a changed battery level, adds a
// t_finch_setting row when the settings differ from the newest stored ones,
// and brings the latest-state rows up to date.
//
// One object per upload, on the request's thread; statements get no cancel
// flag, so the store is never cut short once it has begun.
#pragma once

#include <sqlite3.h>

#include <cstdint>

#include "LdxFinchw/c4_data.h"
#include "LdxFinchw/run_base.h"
#include "ldx/plugin/db/t_finch_setting.h"

namespace LdxFinchw {

class C4RunUpdateDatabase {
 public:
  // Writes `data` for the run of `prm`. Throws the ldx::Exception of the
  // step that failed, after rolling everything back.
  void Run(sqlite3* db, const RunPrm& prm, const IC4Data& data);

  // The t_finch_setting row of `data` (every cell but id, created_at and
  // updated_at): what is inserted and what the newest row is compared with.
  static ldx::Database::t_finch_setting::Row SettingsRow(uint32_t deviceId, int64_t runTime,
                                                         const IC4Data& data);

 private:
  uint32_t GetDevicePropertyID(const IC4Data& data);
  uint32_t GetChPropertyID(const IC4Data& data, int ch);
  bool UpdateBattery(const IC4Data& data);
  bool UpdateSettings(const IC4Data& data);
  uint32_t GetSettingsID(const ldx::Database::t_finch_setting::Row& row);
  void UpdateLatestLogger(const IC4Data& data);
  void UpdateLatestLoggerCh(const IC4Data& data, int ch);

  sqlite3* db_ = nullptr;
  int64_t runTime_ = 0;
  uint32_t deviceId_ = 0;
  uint32_t batteryId_ = 0;
  uint32_t devicePropertyId_ = 0;
  uint32_t chPropertyId_[2] = {0, 0};
};

}  // namespace LdxFinchw
