/*
 * Stores one settings post of a base unit. run checks the arguments and makes the stored forms
 * that are due before it opens a transaction. Inside it, run writes the two settings kinds, the
 * base unit's latest-state row and the remote-unit rows, and commits only when every step
 * succeeded. Both settings kinds go through StoreSetting, which renews the dates of the row whose
 * counter is unchanged or inserts a new row when the counter rose. Each kind passes its own error
 * codes and a callback that yields its frames; the callback reuses the forms cached by run and
 * makes them afresh only when a step is called on its own.
 */
#include "LdxKestrel/settings/settings_update_db.h"

#include <functional>

#include "LdxKestrel/settings/error_codes.h"
#include "LdxKestrel/settings/t_kestrelb_setting.h"
#include "LdxKestrel/settings/update_settings_date.h"
#include "ldx/core/exception.h"

namespace codes = korvex::settings;

namespace {

// Every failure raised in this file carries detail 0, so a test sees it as "<code>,0".
[[noreturn]] void Fail(int32_t code) { throw ldx::Exception(code, 0); }

// The codes of one settings kind.
struct KindCodes {
  // The four codes let the system and registration kinds share StoreSetting while each fails with
  // its own codes.
  int32_t noNewInfo;
  int32_t noSettings;
  int32_t counterBelow;
  int32_t dateUpdate;
};

// Values of the type column of t_kestrelb_setting: 0 for the system frames, 1 for the registration
// frame.
constexpr int32_t kSystemType = 0;
constexpr int32_t kRegistrationType = 1;
constexpr KindCodes kSystemCodes{codes::kSystemNoNewInfo, codes::kSystemNoSettings,
                                 codes::kSystemCounterBelow, codes::kSystemDateUpdate};
constexpr KindCodes kRegistrationCodes{
    codes::kRegistrationNoNewInfo, codes::kRegistrationNoSettings, codes::kRegistrationCounterBelow,
    codes::kRegistrationDateUpdate};

}  // namespace

void SettingsUpdateDB::run() {
  checkArg();
  // Both caches are cleared first, so forms made by an earlier run on the same object never reach
  // this run's rows.
  systemFrames_.reset();
  registrationFrame_.reset();
  // The stored forms are made before BEGIN: a form that cannot be made (a
  // registration image too long for its frame) writes nothing at all.
  if (newInfo->systemCounter > oldInfo->systemCounter) {
    // The frames are needed only when a counter went up: an equal counter only renews the dates of
    // the stored row.
    systemFrames_ = newInfo->settings->getSystemFrames();
  }
  if (newInfo->registrationCounter > oldInfo->registrationCounter) {
    registrationFrame_ = newInfo->settings->getRegistrationFrame();
  }

  // The transaction is opened outside the try, so a failure to open it is never followed by a
  // Rollback.
  ldx::Database::Transaction transaction(connection);
  try {
    storeSystemSetting();
    storeRegistrationSetting();
    storeBaseUnitLatestInfo();
    // The comparison runs after the base unit's rows are written. When neither registration has a
    // remote unit, the remote-unit storage is skipped.
    std::vector<SettingsRemoteUnitInfo> entries = compareRemoteUnits();
    if (!entries.empty()) storeRemoteUnits(entries);
    transaction.Commit();
  } catch (const ldx::Exception&) {
    transaction.Rollback();  // a failed ROLLBACK is thrown (1202) in place of the error
    throw;
  }
}

// The conditions are checked in a fixed order, so the first one that fails decides the code. A
// counter may stay equal but never fall, and neither new counter may be 0. No SQL runs here.
void SettingsUpdateDB::checkArg() const {
  if (connection == nullptr) Fail(codes::kCheckNoConnection);
  if (receiveDate == 0) Fail(codes::kCheckNoReceiveDate);
  if (!oldInfo) Fail(codes::kCheckNoOldInfo);
  if (!newInfo) Fail(codes::kCheckNoNewInfo);
  if (newInfo->serial != oldInfo->serial) Fail(codes::kCheckSerialsDiffer);
  if (newInfo->deviceId != oldInfo->deviceId) Fail(codes::kCheckDeviceIdsDiffer);
  if (newInfo->systemCounter < oldInfo->systemCounter) Fail(codes::kCheckSystemCounterBelow);
  if (newInfo->registrationCounter < oldInfo->registrationCounter) {
    Fail(codes::kCheckRegistrationCounterBelow);
  }
  if (newInfo->systemCounter == 0) Fail(codes::kCheckSystemCounterZero);
  if (newInfo->registrationCounter == 0) Fail(codes::kCheckRegistrationCounterZero);
  if (!newInfo->settings) Fail(codes::kCheckNoSettings);
}

namespace {

// Stores one settings kind: renews the dates of the stored row when the
// counter is unchanged, inserts a row when it went up.
void StoreSetting(const SettingsUpdateDB& db, int32_t type, const KindCodes& kind, uint32_t counter,
                  uint32_t oldCounter, const std::function<SettingsUpdateDB::Bytes()>& frames) {
  // Both branches take the setting date from the new settings, never from the old record.
  const BaseUnitSettings& settings = *db.newInfo->settings;
  const int64_t settingDate = settings.getUtc();
  if (counter == oldCounter) {
    Stuff::UpdateSettingsDate::Arg arg;
    arg.connection = db.connection;
    arg.cancel = db.cancel;
    arg.code = kind.dateUpdate;
    arg.deviceId = db.newInfo->deviceId;
    arg.type = type;
    arg.counter = counter;
    arg.receiveDate = db.receiveDate;
    arg.settingDate = settingDate;
    Stuff::UpdateSettingsDate::run(arg);
    return;
  }
  // run's checkArg already refuses a falling counter; this guard covers the step when it is called
  // by itself.
  if (counter < oldCounter) Fail(kind.counterBelow);
  ldx::Database::t_kestrelb_setting::Row row;
  row.device_id = db.newInfo->deviceId;
  row.type = type;
  row.counter = counter;
  row.receive_date = db.receiveDate;
  row.setting_date = settingDate;
  // frames() is called only on the insert path, so renewing dates never builds frames.
  row.setting_bin = frames();
  row.firm_version = settings.getFirmVersion();
  ldx::Database::InsertKestrelBSetting::Exec(db.connection, db.cancel, row);
}

}  // namespace

void SettingsUpdateDB::storeSystemSetting() {
  // These checks repeat checkArg's for callers that run this step directly. With oldInfo null the
  // old counter counts as 0, so any nonzero counter inserts a row.
  if (!newInfo) Fail(kSystemCodes.noNewInfo);
  if (!newInfo->settings) Fail(kSystemCodes.noSettings);
  StoreSetting(*this, kSystemType, kSystemCodes, newInfo->systemCounter,
               oldInfo ? oldInfo->systemCounter : 0, [this] {
                 // When run made no cached form, the frames are made here, inside the transaction,
                 // and a failure rolls the transaction back.
                 return systemFrames_ ? *systemFrames_ : newInfo->settings->getSystemFrames();
               });
}

void SettingsUpdateDB::storeRegistrationSetting() {
  if (!newInfo) Fail(kRegistrationCodes.noNewInfo);
  if (!newInfo->settings) Fail(kRegistrationCodes.noSettings);
  StoreSetting(*this, kRegistrationType, kRegistrationCodes, newInfo->registrationCounter,
               oldInfo ? oldInfo->registrationCounter : 0, [this] {
                 // A registration image too long for one frame (500533 in the tests) raised here,
                 // inside the transaction, rolls back everything written so far.
                 return registrationFrame_ ? *registrationFrame_
                                           : newInfo->settings->getRegistrationFrame();
               });
}
