// Error codes of the warning posts (postWarnings) of the base units. Every
// code is an ldx::Exception; reading and checking failures carry the codes
// kRead / kCheck with the sub-codes below.
#pragma once

#include <cstdint>

namespace korvex::warn {

// --- Loader. ---
inline constexpr int32_t kNoBody = 504600;
inline constexpr int32_t kNegativeLength = 504601;
inline constexpr int32_t kXmlUnreadable = 504602;  // sub-code: the XML reader's result
// Raised with a sub-code from the reading block below, for example kRead with sub-code
// kVersionNot110.
inline constexpr int32_t kRead = 504603;           // sub-codes 5043xx, 5044xx
inline constexpr int32_t kCheck = 504604;          // sub-codes 5045xx

// --- Reading (sub-codes of kRead). ---
inline constexpr int32_t kRootNotFile = 504300;
inline constexpr int32_t kFormatMissing = 504301;
inline constexpr int32_t kFormatNotWarning = 504302;
inline constexpr int32_t kVersionMissing = 504303;
inline constexpr int32_t kVersionNotNumber = 504304;
// The test catalogue carries a text for this code under LdxKestrel.err.504305.
inline constexpr int32_t kVersionNot110 = 504305;
inline constexpr int32_t kTypeMissing = 504306;
inline constexpr int32_t kTypeNotDigits = 504307;
inline constexpr int32_t kTypeAbove2 = 504308;
inline constexpr int32_t kHeaderMissing = 504309;
inline constexpr int32_t kCreatedMissing = 504320;       // then 504321 .. 504327 by field
inline constexpr int32_t kBaseSerialMissing = 504340;    // then 504341 .. 504348 by field
// The comm block can use at most the twenty codes 504360 .. 504379 before kBattery begins.
inline constexpr int32_t kComm = 504360;                 // first code of the comm block
inline constexpr int32_t kBattery = 504380;              // first code of the battery block
inline constexpr int32_t kDeviceSerialMissing = 504400;  // then 504401 .. 504405
// That range spans 36 codes, 504420 through 504455.
inline constexpr int32_t kChStateMissing = 504420;       // then 504421 .. 504455

// --- Checks (sub-codes of kCheck). ---
inline constexpr int32_t kCheckNoHeader = 504501;
inline constexpr int32_t kCheckNoRemoteUnit = 504502;
inline constexpr int32_t kCheckNoComm = 504503;
inline constexpr int32_t kCheckNegativeCreated = 504506;
inline constexpr int32_t kCheckBothBiases = 504507;
inline constexpr int32_t kCheckNoBaseUnit = 504508;
inline constexpr int32_t kCheckBaseUnitModel = 504510;
inline constexpr int32_t kCheckBaseUnitModelEmpty = 504511;
inline constexpr int32_t kCheckRemoteUnitModel = 504515;
inline constexpr int32_t kCheckRemoteUnitModelEmpty = 504516;
inline constexpr int32_t kCheckRemoteUnitEmpty = 504517;
inline constexpr int32_t kCheckBatteryState = 504520;
inline constexpr int32_t kCheckBatteryTime = 504521;
inline constexpr int32_t kCheckBatteryLevel = 504522;
inline constexpr int32_t kCheckCommState = 504530;
inline constexpr int32_t kCheckCommTime = 504531;
inline constexpr int32_t kCheckCommType = 504532;
inline constexpr int32_t kCheckChStateNone = 504540;
inline constexpr int32_t kCheckChTime = 504541;
// The upper-limit checks 504543 .. 504545 and the lower-limit checks 504546 .. 504548 line up,
// each lower code being its upper code plus 3.
inline constexpr int32_t kCheckUpperLimitEmpty = 504543;
inline constexpr int32_t kCheckUpperJudgement = 504544;
inline constexpr int32_t kCheckUpperValue = 504545;
inline constexpr int32_t kCheckLowerLimitEmpty = 504546;
inline constexpr int32_t kCheckLowerJudgement = 504547;
inline constexpr int32_t kCheckLowerValue = 504548;
inline constexpr int32_t kCheckKindValue = 504549;
inline constexpr int32_t kCheckNoChTypes = 504560;
inline constexpr int32_t kCheckChType = 504561;

// --- Completion (sub-code 0). ---
inline constexpr int32_t kFixEmptyLogger = 504100;
// fix throws this when a posted serial has no logger among the loggers it is given;
// kFixEmptyLogger is thrown instead when that list holds a null logger.
inline constexpr int32_t kFixNoLogger = 504101;
// Thrown by completeCh for a posted channel number beyond the logger's channels, such as channel 3
// on a two-channel logger.
inline constexpr int32_t kFixChOutside = 504110;
// Thrown when the stored channel at the posted position carries another number, such as position 2
// stored as 4.
inline constexpr int32_t kFixChNumber = 504111;
// Thrown when that stored channel is marked deleted.
inline constexpr int32_t kFixChDeleted = 504112;
// Thrown for an ended report with warnType 1 against a stored warning type of 13.
inline constexpr int32_t kFixEndedKind = 504113;
inline constexpr int32_t kFixStoredKind = 504114;
// Thrown for a model-66 channel without limits whose stored lower limit is enabled; without that
// flag the channel is just dropped.
inline constexpr int32_t kFixLowerLimitEnabled = 504119;

// --- Request. ---
inline constexpr int32_t kCheckAbort = 504000;
// doRun throws this with sub-code 0 when getDeviceID returns 0.
inline constexpr int32_t kNoDeviceId = 504001;
// doRun throws this through NeedPostSettingsException when needPostSettings is true for the
// device.
inline constexpr int32_t kNeedPostSettings = 504002;
inline constexpr int32_t kBaseUnitRow = 504010;
inline constexpr int32_t kNoBaseUnitRow = 504011;
inline constexpr int32_t kLoggers = 504013;
// In GetLatestChWarning::get the position counts from 0, so a failed bind of the third device id
// carries sub-code 102.
inline constexpr int32_t kLatestChWarnings = 504020;  // sub-codes 10, 20, 100 + position
inline constexpr int32_t kRestoreNullLogger = 504030;
// RestoreLoggerChWarnings raises it for a logger whose channels run 1, 3: the second channel gives
// sub-code 2.
inline constexpr int32_t kRestoreChNumber = 504031;  // sub-code: the expected number
inline constexpr int32_t kRequestNoHeader = 504130;
inline constexpr int32_t kRequestNoBaseUnit = 504131;

// --- Store (sub-code 0 unless the code of a query). ---
inline constexpr int32_t kStoreNoHeader = 504016;
inline constexpr int32_t kNoActiveType = 504204;
inline constexpr int32_t kNoEndedType = 504205;
inline constexpr int32_t kStoreNoRequestTime = 504700;
inline constexpr int32_t kStoreDeviceIds = 504710;
inline constexpr int32_t kStoreDeviceCount = 504711;
inline constexpr int32_t kStoreRemoteUnitIds = 504712;
inline constexpr int32_t kStoreNoRemoteUnit = 504713;
inline constexpr int32_t kStoreNullRemoteUnit = 504714;
inline constexpr int32_t kStoreOtherSerial = 504715;
inline constexpr int32_t kStoreTwoDeviceIds = 504716;
inline constexpr int32_t kStoreTwoPropertyIds = 504717;
inline constexpr int32_t kStoreChGap = 504718;
inline constexpr int32_t kStoreChOutside = 504720;
inline constexpr int32_t kStoreChNoHeader = 504721;
inline constexpr int32_t kStoreBaseNoHeader = 504730;
inline constexpr int32_t kStoreBaseNoBaseUnit = 504731;
inline constexpr int32_t kStoreBaseUpdate = 504732;
inline constexpr int32_t kStoreNoLogger = 504735;
inline constexpr int32_t kStoreUnitUpdate = 504736;
inline constexpr int32_t kStoreChUpdate = 504740;
inline constexpr int32_t kMailNoHeader = 504750;
inline constexpr int32_t kMailNoBaseUnit = 504751;

}  // namespace korvex::warn
