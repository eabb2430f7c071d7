// Every error code the database layer raises, in one place.
//
// Row-typed statements (the INSERT of a table and the reading of its rows)
// number their failures by table: code = 10,000,000 + TT x 10,000 + SS, an
// eight-digit number beginning with 10, where TT names the table and SS the
// step; n is the number of bound columns of the table's INSERT (also where a
// program only reads the table). Their sub-code is always 0:
//
//   SS        step                                         exception
//   3         INSERT prepare failed                        DatabaseException
//   4         INSERT reset failed                          DatabaseException
//   3 + 2k    bound column k (1..n) unset                  Exception
//   4 + 2k    binding column k failed                      DatabaseException
//   5 + 2n    cancel flag seen while the INSERT was busy   CancelException
//   6 + 2n    INSERT finalize failed (also a failed step)  DatabaseException
//   7 + 2n    SELECT prepare failed                        DatabaseException
//   8 + 2n    cancel flag seen before a result row         CancelException
//   9 + 2n    SELECT step ended with an error              DatabaseException
//   10 + 2n   SELECT finalize failed                       DatabaseException
//
// The query classes raise their caller's code (Arg::code) with the sub-codes
// named below; a few statements own fixed codes with sub-code 0.
#pragma once

#include <cstdint>

namespace ldx {
namespace Database {

// The code block of one table.
struct TableCode {
  int32_t tt;  // table number
  int32_t n;   // bound columns of the table's INSERT

  constexpr int32_t block() const { return 10'000'000 + tt * 10'000; }
  constexpr int32_t insertPrepare() const { return block() + 3; }
  constexpr int32_t insertReset() const { return block() + 4; }
  // REQUIRES: 1 <= k <= n.
  constexpr int32_t columnUnset(int k) const { return block() + 3 + 2 * k; }
  constexpr int32_t columnBind(int k) const { return block() + 4 + 2 * k; }
  constexpr int32_t insertCancelledWhileBusy() const { return block() + 5 + 2 * n; }
  constexpr int32_t insertFinalize() const { return block() + 6 + 2 * n; }
  constexpr int32_t selectPrepare() const { return block() + 7 + 2 * n; }
  constexpr int32_t selectCancelled() const { return block() + 8 + 2 * n; }
  constexpr int32_t selectStep() const { return block() + 9 + 2 * n; }
  constexpr int32_t selectFinalize() const { return block() + 10 + 2 * n; }
};

inline constexpr TableCode kDeviceTable{1, 6};
inline constexpr TableCode kLatestDeviceInfoTable{2, 13};
inline constexpr TableCode kLatestDeviceInfoChTable{3, 15};
inline constexpr TableCode kBatteryTable{6, 6};
inline constexpr TableCode kRssiTable{7, 5};
inline constexpr TableCode kCurrentTable{8, 12};
inline constexpr TableCode kCurrentChTable{9, 6};
inline constexpr TableCode kRecdataIndexTable{10, 6};
inline constexpr TableCode kRecdataTable{11, 10};
inline constexpr TableCode kWarningTable{12, 14};
inline constexpr TableCode kDevicePropertyTable{13, 9};
inline constexpr TableCode kChPropertyTable{14, 11};
inline constexpr TableCode kSendmailTable{15, 11};
inline constexpr TableCode kFinchSettingTable{51, 64};
inline constexpr TableCode kKestrelBSettingTable{52, 7};
inline constexpr TableCode kKestrelBLogTable{53, 8};
inline constexpr TableCode kKestrelBEmonrTable{54, 7};

// ExecSelect: its code is the query's, or this one when the query gives 0.
inline constexpr int32_t kExecSelectDefaultCode = 1290;
// ExecSelect sub-codes.
inline constexpr int32_t kSelectNoRowHandler = 1;
inline constexpr int32_t kSelectPrepareFailed = 2;
inline constexpr int32_t kSelectResetFailed = 3;
inline constexpr int32_t kSelectCancelled = 4;
inline constexpr int32_t kSelectStepFailed = 5;
inline constexpr int32_t kSelectFinalizeFailed = 6;

// Sub-codes shared by the list queries (with the caller's code).
inline constexpr int32_t kNoConnection = -1;

// DeviceID (caller's code).
inline constexpr int32_t kDeviceIdNoConnection = 6130;
inline constexpr int32_t kDeviceIdBindFailed = 6131;
inline constexpr int32_t kDeviceIdDuplicate = 6132;
inline constexpr int32_t kDeviceIdRowWithoutId = 6133;
inline constexpr int32_t kDeviceIdsNoConnection = 6135;
inline constexpr int32_t kDeviceIdsEmptyList = 6136;
inline constexpr int32_t kDeviceIdsBindFailed = 6137;
inline constexpr int32_t kRegisterNoConnection = 6140;
inline constexpr int32_t kRegisterNoProduct = 6141;
// A fixed code (sub-code 0): the serial's model type code names no device kind.
inline constexpr int32_t kRegisterUnknownModel = 6145;

// Product (member code for the precondition; fixed code for the statement).
inline constexpr int32_t kProductNoConnection = 6160;
inline constexpr int32_t kProductSelectCode = 6161;

// ChProperty::get (caller's code). Cell k (1..11) of the lookup: unset
// -(8 + 2k), bind failed -(9 + 2k).
inline constexpr int32_t kChPropertyRowWithoutId = -3;
constexpr int32_t ChPropertyCellUnset(int k) { return -(8 + 2 * k); }
constexpr int32_t ChPropertyCellBind(int k) { return -(9 + 2 * k); }

// LatestDeviceInfo (caller's code).
inline constexpr int32_t kLatestInfoBadDeviceId = -2;  // select bind, has: negative id
inline constexpr int32_t kLatestInfoDeviceIdSet = -2;  // update: device_id cell set
inline constexpr int32_t kLatestInfoHasBindFailed = -3;
// UPDATE bind failures, by cell.
inline constexpr int32_t kLatestInfoBindDevicePropertyId = -11;
inline constexpr int32_t kLatestInfoBindBatteryId = -13;
inline constexpr int32_t kLatestInfoBindRssiId = -14;
inline constexpr int32_t kLatestInfoBindLocationId = -16;
inline constexpr int32_t kLatestInfoBindExContactId = -18;
inline constexpr int32_t kLatestInfoBindRecStatus = -20;
inline constexpr int32_t kLatestInfoBindWarningStatus = -22;
inline constexpr int32_t kLatestInfoBindHasWarningSetting = -24;
inline constexpr int32_t kLatestInfoBindLastDataDate = -26;
inline constexpr int32_t kLatestInfoBindLastSettingsDate = -28;
inline constexpr int32_t kLatestInfoBindSettingsId = -30;
inline constexpr int32_t kLatestInfoBindLastAccessDate = -32;
inline constexpr int32_t kLatestInfoBindWhereDeviceId = -33;

// Battery::getLatest and Stuff::GetRemoteUnitIDs::run (caller's code).
inline constexpr int32_t kListEmpty = -2;
inline constexpr int32_t kListBindFailed = -3;
inline constexpr int32_t kRemoteUnitIdsFailed = -4;

// LatestWarning::get (caller's code): channels of a device not numbered 1, 2, 3...
inline constexpr int32_t kLatestWarningChannelGap = -11;

// DeviceProperty::get (caller's code). Lookup cell k (1..9): unset 6208 + 2k,
// bind failed 6209 + 2k.
inline constexpr int32_t kDevicePropertyNoConnection = 6200;
inline constexpr int32_t kDevicePropertyNoRow = 6201;
inline constexpr int32_t kDevicePropertyDuplicate = 6202;
inline constexpr int32_t kDevicePropertyRowWithoutId = 6203;
constexpr int32_t DevicePropertyCellUnset(int k) { return 6208 + 2 * k; }
constexpr int32_t DevicePropertyCellBind(int k) { return 6209 + 2 * k; }
inline constexpr int32_t kDevicePropertyInsertNoConnection = 6230;
inline constexpr int32_t kDevicePropertyInsertNoRow = 6231;
// Insert precondition, cell k (1..9): 6231 + k.
constexpr int32_t DevicePropertyInsertCellUnset(int k) { return 6231 + k; }

// Recorded-data statements (fixed codes, sub-code 0).
inline constexpr int32_t kUpdateRecdataNoConnection = 6000;
inline constexpr int32_t kUpdateRecdataBadLastDataTime = 6001;
inline constexpr int32_t kUpdateRecdataBadCount = 6002;
inline constexpr int32_t kUpdateRecdataNoRecord = 6003;
inline constexpr int32_t kUpdateRecdataEmptyRecord = 6004;
inline constexpr int32_t kUpdateRecdataBadLastDataId = 6005;
inline constexpr int32_t kUpdateRecdataBadIndexId = 6006;
inline constexpr int32_t kUpdateRecdataBadCh = 6007;
// Bind failures of parameters 1..6: 6011 + parameter.
constexpr int32_t UpdateRecdataBind(int parameter) { return 6011 + parameter; }
inline constexpr int32_t kUpdateRecdataIndexNoConnection = 6040;
inline constexpr int32_t kUpdateRecdataIndexBadId = 6041;
inline constexpr int32_t kUpdateRecdataIndexBadLastDataTime = 6042;
inline constexpr int32_t kUpdateRecdataIndexPrepare = 6051;
inline constexpr int32_t kUpdateRecdataIndexReset = 6052;
inline constexpr int32_t kUpdateRecdataIndexBindTime = 6053;
inline constexpr int32_t kUpdateRecdataIndexBindId = 6054;
inline constexpr int32_t kUpdateRecdataIndexCancelled = 6055;
inline constexpr int32_t kUpdateRecdataIndexFinalize = 6056;
inline constexpr int32_t kNewestIndexNoConnection = 6090;
inline constexpr int32_t kNewestIndexBadDeviceId = 6091;
inline constexpr int32_t kNewestIndexBindFailed = 6092;
inline constexpr int32_t kNewestIndexSeveralRows = 6093;

// KestrelBLog::getLatest (fixed codes, sub-code 0).
inline constexpr int32_t kKestrelBLogNoConnection = 6400;
inline constexpr int32_t kKestrelBLogBindFailed = 6402;

// RepairSensorWarning (the class's code, except the value-kind guard).
inline constexpr int32_t kRepairSerialBindBase = 100;  // + position of the serial
inline constexpr int32_t kRepairFlagCountMismatch = 300;
inline constexpr int32_t kRepairBadValueKind = 310;  // a fixed code, sub-code 0
inline constexpr int32_t kRepairUnusableChannelType = 320;
inline constexpr int32_t kRepairNoEventTime = 330;
inline constexpr int32_t kRepairNoDeviceId = 331;
inline constexpr int32_t kRepairNoDevicePropertyId = 332;
inline constexpr int32_t kRepairBadChannelPosition = 333;
inline constexpr int32_t kRepairNoChPropertyId = 334;
inline constexpr int32_t kRepairChUpdateNoDeviceId = 350;
inline constexpr int32_t kRepairChUpdateBadChannel = 351;
inline constexpr int32_t kRepairChUpdateNoWarningId = 352;
inline constexpr int32_t kRepairChUpdateBindWarningId = 353;
inline constexpr int32_t kRepairChUpdateBindDeviceId = 354;
inline constexpr int32_t kRepairChUpdateBindCh = 355;
inline constexpr int32_t kRepairInfoUpdateNoDeviceId = 360;
inline constexpr int32_t kRepairInfoUpdateBadStatus = 361;
inline constexpr int32_t kRepairInfoUpdateBindStatus = 362;
inline constexpr int32_t kRepairInfoUpdateBindDeviceId = 363;

}  // namespace Database
}  // namespace ldx
