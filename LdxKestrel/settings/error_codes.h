// Error codes of the base-unit settings layer: the settings model, the
// comparison of two settings and their storage. Every code is an
// ldx::Exception with sub-code 0 unless its comment says otherwise. Throw
// sites use these names, never bare numbers.
#pragma once

#include <cstdint>

namespace korvex::settings {

// --- Settings model (KestrelBWSettings). ---
inline constexpr int32_t kSetFrameUnknownCommand = 500500;  // no command of that name
inline constexpr int32_t kSetFrameNoCommand = 500501;       // the map entry holds none
// The command could not read the frame; sub-code: the ComLibException's code.
inline constexpr int32_t kSetFrameParseFailed = 500502;
inline constexpr int32_t kValidateRegistration = 500505;  // registration not complete
inline constexpr int32_t kValidateCommand = 500506;       // a command did not succeed
inline constexpr int32_t kDiffLength = 500510;            // DIFF not 5 characters
inline constexpr int32_t kDiffSign = 500511;
inline constexpr int32_t kDiffHours = 500512;
inline constexpr int32_t kDiffMinutes = 500513;
inline constexpr int32_t kDstLength = 500520;  // DST not 26 characters
inline constexpr int32_t kDstSign = 500521;
inline constexpr int32_t kDstDigits = 500522;
inline constexpr int32_t kRegFrameIncomplete = 500530;  // no parser, or not complete
inline constexpr int32_t kRegFrameNotVersion2 = 500531;
inline constexpr int32_t kRegFrameNoHeader = 500532;
// The registration image does not fit the 16-bit length field of one frame
// (at most kMaxRegistrationImage bytes); sub-code: 0.
inline constexpr int32_t kRegFrameImageTooLong = 500533;

// --- Request pieces of the postSettings handler. ---
inline constexpr int32_t kUpdateNoNewInfo = 503025;
inline constexpr int32_t kUpdateNoOldInfo = 503026;

// --- Storage (SettingsUpdateDB). ---
inline constexpr int32_t kCheckNoConnection = 503300;
inline constexpr int32_t kCheckNoReceiveDate = 503301;
inline constexpr int32_t kCheckNoOldInfo = 503302;
inline constexpr int32_t kCheckNoNewInfo = 503303;
inline constexpr int32_t kCheckSerialsDiffer = 503304;
inline constexpr int32_t kCheckDeviceIdsDiffer = 503305;
inline constexpr int32_t kCheckSystemCounterBelow = 503306;
inline constexpr int32_t kCheckRegistrationCounterBelow = 503307;
inline constexpr int32_t kCheckSystemCounterZero = 503308;
inline constexpr int32_t kCheckRegistrationCounterZero = 503309;
inline constexpr int32_t kCheckNoSettings = 503310;

// Codes handed to the statements of the device rows.
inline constexpr int32_t kChPropertyGet = 503320;
inline constexpr int32_t kLatestInfoHas = 503322;
inline constexpr int32_t kNoProduct = 503324;
inline constexpr int32_t kEmptyModelName = 503325;
inline constexpr int32_t kDeviceIds = 503326;
inline constexpr int32_t kLatestWarning = 503327;
inline constexpr int32_t kWarnInfoWithoutEntry = 503328;
inline constexpr int32_t kWarnInfoNullEntry = 503329;

// updateLatestDeviceInfo preconditions and binds.
inline constexpr int32_t kLatestUpdateNoDeviceId = 503330;
inline constexpr int32_t kLatestUpdateNoSettingsDate = 503331;
inline constexpr int32_t kLatestUpdateNoAccessDate = 503332;
inline constexpr int32_t kLatestUpdateBatterySet = 503333;
inline constexpr int32_t kLatestUpdateRssiSet = 503334;
inline constexpr int32_t kLatestUpdateLocationSet = 503335;
inline constexpr int32_t kLatestUpdateExContactSet = 503336;
inline constexpr int32_t kLatestUpdateRecStatusSet = 503337;
inline constexpr int32_t kLatestUpdateLastDataSet = 503338;
inline constexpr int32_t kLatestUpdateSettingsIdSet = 503339;
inline constexpr int32_t kLatestBindDevicePropertyId = 503341;
inline constexpr int32_t kLatestBindWarningStatus = 503343;
inline constexpr int32_t kLatestBindHasWarningSetting = 503345;
inline constexpr int32_t kLatestBindSettingsDateUnset = 503346;
inline constexpr int32_t kLatestBindSettingsDate = 503347;
inline constexpr int32_t kLatestBindAccessDateUnset = 503348;
inline constexpr int32_t kLatestBindAccessDate = 503349;
inline constexpr int32_t kLatestBindDeviceIdUnset = 503350;
inline constexpr int32_t kLatestBindDeviceId = 503351;

// storeSystemSetting (type 0) and storeRegistrationSetting (type 1); the
// date-update code carries sub-code -1 (no connection) or -2..-6 (binds).
inline constexpr int32_t kSystemNoNewInfo = 503360;
inline constexpr int32_t kSystemNoSettings = 503361;
inline constexpr int32_t kSystemCounterBelow = 503362;
inline constexpr int32_t kSystemDateUpdate = 503363;
inline constexpr int32_t kRegistrationNoNewInfo = 503365;
inline constexpr int32_t kRegistrationNoSettings = 503366;
inline constexpr int32_t kRegistrationCounterBelow = 503367;
inline constexpr int32_t kRegistrationDateUpdate = 503368;

inline constexpr int32_t kBaseLatestNoNewInfo = 503370;
inline constexpr int32_t kBaseLatestNoSettings = 503371;
inline constexpr int32_t kChannelsAddedNoWarnInfo = 503375;
inline constexpr int32_t kInsertChannelBelowOne = 503380;
inline constexpr int32_t kChannelBeyondFlags = 503381;

// updateLatestDeviceInfoCh preconditions and its statement's code.
inline constexpr int32_t kChUpdateNoDeviceId = 503382;
inline constexpr int32_t kChUpdateNoCh = 503383;
inline constexpr int32_t kChUpdateNothingToWrite = 503384;
inline constexpr int32_t kChUpdateHasValueSet = 503385;
inline constexpr int32_t kChUpdateRecFirstSet = 503386;
inline constexpr int32_t kChUpdateRecLastSet = 503387;
inline constexpr int32_t kChUpdateRecRawSet = 503388;
inline constexpr int32_t kChUpdateHasCurrentSet = 503389;
inline constexpr int32_t kChUpdateStateSet = 503390;
inline constexpr int32_t kChUpdateCurrentFirstSet = 503391;
inline constexpr int32_t kChUpdateCurrentLastSet = 503392;
inline constexpr int32_t kChUpdateCurrentRawSet = 503393;
inline constexpr int32_t kChUpdateStatement = 503394;

// --- Comparison. ---
inline constexpr int32_t kChangedPropertyNoNewInfo = 503400;
inline constexpr int32_t kChangedPropertyNoNewSettings = 503401;
inline constexpr int32_t kChangedPropertyNoOldInfo = 503402;
inline constexpr int32_t kChangedPropertyNoOldSettings = 503403;
inline constexpr int32_t kChangedWarningNoNewInfo = 503405;
inline constexpr int32_t kChangedWarningNoNewSettings = 503406;
inline constexpr int32_t kChangedWarningNoOldInfo = 503407;
inline constexpr int32_t kChangedWarningNoOldSettings = 503408;
inline constexpr int32_t kCompareNoOldHeader = 503410;
inline constexpr int32_t kCompareNoNewHeader = 503411;
inline constexpr int32_t kCompareNoOldTime = 503412;
inline constexpr int32_t kCompareNoNewTime = 503413;
inline constexpr int32_t kCompareOldUnitLost = 503414;
inline constexpr int32_t kSetRemoteUnitNoRecord = 503450;
inline constexpr int32_t kSetRemoteUnitNoTime = 503451;
inline constexpr int32_t kChannelCount = 503455;
inline constexpr int32_t kMakePropertyNoRecord = 503460;
inline constexpr int32_t kMakePropertyNoTime = 503461;
inline constexpr int32_t kComparePairSerials = 503500;
inline constexpr int32_t kCompareOldChannelCount = 503504;
inline constexpr int32_t kCompareNewChannelCount = 503505;
inline constexpr int32_t kCompareChannelCount = 503509;

// IsChannelSettingChanged, per model rule.
inline constexpr int32_t kPipitASerials = 507000;
inline constexpr int32_t kPipitAChannel1 = 507001;   // one-channel model, channel not 1
inline constexpr int32_t kPipitAChannel12 = 507002;  // two-channel model, channel not 1 or 2
inline constexpr int32_t kPipitAModel = 507003;
inline constexpr int32_t kPipitESerials = 507010;
inline constexpr int32_t kPipitEChannel1 = 507011;
inline constexpr int32_t kPipitEChannel12 = 507012;
inline constexpr int32_t kPipitEModel = 507013;
inline constexpr int32_t kPipitMSerials = 507020;
inline constexpr int32_t kPipitMChannel = 507021;
inline constexpr int32_t kPipitMModel = 507022;
inline constexpr int32_t kPipitNSerials = 507030;
inline constexpr int32_t kPipitNChannel = 507031;
inline constexpr int32_t kPipitNModel = 507032;
inline constexpr int32_t kPipitPSerials = 507040;
inline constexpr int32_t kPipitPModel = 507041;
inline constexpr int32_t kPipitPChannel = 507042;
inline constexpr int32_t kChannelRecordSerials = 507050;
inline constexpr int32_t kChannelRecordTypes = 507051;
inline constexpr int32_t kOldNotPipitA = 507052;
inline constexpr int32_t kNewNotPipitA = 507053;
inline constexpr int32_t kOldNotPipitE = 507054;
inline constexpr int32_t kNewNotPipitE = 507055;
inline constexpr int32_t kOldNotPipitM = 507056;
inline constexpr int32_t kNewNotPipitM = 507057;
inline constexpr int32_t kOldNotPipitN = 507058;
inline constexpr int32_t kNewNotPipitN = 507059;
inline constexpr int32_t kOldNotPipitP = 507060;
inline constexpr int32_t kNewNotPipitP = 507061;
inline constexpr int32_t kUnknownRecordType = 507069;

}  // namespace korvex::settings
