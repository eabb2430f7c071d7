// Codes of the warning command (command 5) of the network loggers: the
// dispatch, the body of the FinchA loggers, its derivation against the
// stored latest state and its transaction. Every one is the code of an
// ldx::Exception with sub-code 0, except kC5BodyParse, which carries the XML
// reader's code as sub-code.
#pragma once

#include <cstdint>

namespace c5 {

// Dispatch.
inline constexpr int32_t kNoDevice = 101200;           // path A: the body holds no device
inline constexpr int32_t kPathACheckPoint = 101201;    // path A: cancelled or past the deadline
inline constexpr int32_t kNeedSettings = 101202;       // the logger must post its settings first
inline constexpr int32_t kUnknownModel = 101203;       // the serial's model belongs to no path
inline constexpr int32_t kTooManyDevices = 101204;     // path A: more than one device element
inline constexpr int32_t kNoRootElement = 101210;      // path B: the body has no root element
inline constexpr int32_t kPathBCheckPoint = 101213;    // path B: cancelled or past the deadline
inline constexpr int32_t kNoLatestLogger = 101214;     // path B: the logger has no latest rows
inline constexpr int32_t kLatestLoggerQuery = 101215;  // path B: the logger query failed
inline constexpr int32_t kNoLocalTime = 101218;        // the local time zone cannot be read

// Path-A processor.
inline constexpr int32_t kDeviceIdLookup = 9999;  // sub-code: the lookup's
inline constexpr int32_t kPropertyWithoutId = 101304;
inline constexpr int32_t kThirdChannel = 101305;  // a channel property beyond position 1
inline constexpr int32_t kChPropertyWithoutId = 101307;
inline constexpr int32_t kBatteryWithoutId = 101310;
inline constexpr int32_t kRecoveryOfUnknownKind = 101312;
inline constexpr int32_t kEndOfUnknownKind = 101313;
inline constexpr int32_t kBatteryRecoveryWithoutWarning = 101316;
inline constexpr int32_t kChannelWarningIncomplete = 101330;       // no previous row
inline constexpr int32_t kChannelWarningIncompleteAgain = 101331;  // a previous row
inline constexpr int32_t kBatteryWarningWithoutTime = 101332;
inline constexpr int32_t kBatteryWarningWithoutTimeAgain = 101333;
inline constexpr int32_t kMailBodyNotWritten = 101335;
inline constexpr int32_t kLatestDeviceStatement = 101350;   // prepare; + 1 reset, + 2 and + 3
                                                            // binds, + 4 cancel, + 5 finalize
inline constexpr int32_t kLatestChannelStatement = 101360;  // prepare; + 1 reset, + 2 to + 5
                                                            // binds, + 6 cancel, + 7 finalize

// Path-A body: pre-check.
inline constexpr int32_t kPreNoFileEnd = 101370;
inline constexpr int32_t kPreNoPrmsEnd = 101371;
inline constexpr int32_t kPreNoChannel = 101372;
inline constexpr int32_t kPreChannelsUnclosed = 101373;
inline constexpr int32_t kPreNoDeviceEnd = 101374;

// Path-A body: reading. Groups of codes follow each other: missing, then the
// faults of the text.
inline constexpr int32_t kAParse = 101600;  // sub-code: the XML reader's code
inline constexpr int32_t kARootNotFile = 101601;
inline constexpr int32_t kAFormatMissing = 101602;
inline constexpr int32_t kAFormatNotWarning = 101603;
inline constexpr int32_t kAVersionMissing = 101604;
inline constexpr int32_t kAPrmsMissing = 101610;
inline constexpr int32_t kACreatedTimeMissing = 101611;  // + 1 empty, + 2 not digits
inline constexpr int32_t kATimeDiffMissing = 101614;     // + 1 empty, + 2 not signed digits
inline constexpr int32_t kAStdBiasMissing = 101617;
inline constexpr int32_t kADstBiasMissing = 101620;
inline constexpr int32_t kADeviceSerialMissing = 101631;
inline constexpr int32_t kADeviceModelMissing = 101632;
inline constexpr int32_t kADeviceNameMissing = 101633;
inline constexpr int32_t kABattStateMissing = 101640;   // + 1 not digits, + 2 above 2,
                                                        // + 3 unix_time missing, + 4 not digits,
                                                        // + 5 value missing, + 6 not digits,
                                                        // + 7 above 5
inline constexpr int32_t kAExtPsStateMissing = 101650;  // + 1 not digits, + 2 above 2,
                                                        // + 3 unix_time missing, + 4 not digits
inline constexpr int32_t kAInputStateMissing = 101660;  // as ext_ps
inline constexpr int32_t kACommStateMissing = 101700;   // as ext_ps
inline constexpr int32_t kAChNumMissing = 101670;
inline constexpr int32_t kAChNumNotDigits = 101671;
inline constexpr int32_t kAChNumNotPositive = 101672;
inline constexpr int32_t kAChStateMissing = 101673;
inline constexpr int32_t kAChStateNotDigits = 101674;
inline constexpr int32_t kAChStateAbove6 = 101675;
inline constexpr int32_t kAChNameMissing = 101676;
inline constexpr int32_t kAChTimeMissing = 101677;
inline constexpr int32_t kAChTimeNotDigits = 101678;
inline constexpr int32_t kAChIdMissing = 101679;
inline constexpr int32_t kAChIdNotDigits = 101680;
inline constexpr int32_t kAChIdAbove255 = 101681;
inline constexpr int32_t kAChValueMissing = 101682;
inline constexpr int32_t kAChValueNotDecimal = 101683;
inline constexpr int32_t kAChUnitMissing = 101684;
inline constexpr int32_t kAChUpperMissing = 101685;
inline constexpr int32_t kAChUpperNotDecimal = 101686;
inline constexpr int32_t kAChUpperEmptyInWarning = 101687;
inline constexpr int32_t kAChLowerMissing = 101688;
inline constexpr int32_t kAChLowerNotDecimal = 101689;
inline constexpr int32_t kAChLowerEmptyInWarning = 101690;

// Path-B body: parsing and reading.
inline constexpr int32_t kBodyNull = 102300;
inline constexpr int32_t kBodyNegativeLength = 102301;
inline constexpr int32_t kBodyParse = 102302;  // sub-code: the XML reader's code
inline constexpr int32_t kRootNotFile = 102305;
inline constexpr int32_t kFormatMissing = 102310;
inline constexpr int32_t kFormatNotWarning = 102311;
inline constexpr int32_t kVersionMissing = 102312;
inline constexpr int32_t kPrmsMissing = 102313;
inline constexpr int32_t kDeviceCount = 102314;
// created_time, time_diff, std_bias, dst_bias: missing, empty, not digits.
inline constexpr int32_t kCreatedTimeMissing = 102320;
inline constexpr int32_t kTimeDiffMissing = 102323;
inline constexpr int32_t kStdBiasMissing = 102326;
inline constexpr int32_t kDstBiasMissing = 102329;
inline constexpr int32_t kSerialMissing = 102340;
inline constexpr int32_t kSerialNotHex = 102341;
inline constexpr int32_t kModelMissing = 102342;
inline constexpr int32_t kModelEmpty = 102343;
inline constexpr int32_t kNameMissing = 102344;
inline constexpr int32_t kGroupMissing = 102345;
inline constexpr int32_t kBattMissing = 102346;
inline constexpr int32_t kChannelCount = 102347;
inline constexpr int32_t kBattStateMissing = 102350;
inline constexpr int32_t kBattStateNotDigits = 102351;
inline constexpr int32_t kBattStateUnknown = 102352;
inline constexpr int32_t kBattTimeMissing = 102353;
inline constexpr int32_t kBattTimeNotDigits = 102354;
inline constexpr int32_t kBattValueMissing = 102355;
inline constexpr int32_t kBattValueNotDigits = 102356;
inline constexpr int32_t kChNumMissing = 102360;
inline constexpr int32_t kChNumNotDigits = 102361;
inline constexpr int32_t kChStateMissing = 102362;
inline constexpr int32_t kChStateNotDigits = 102363;
inline constexpr int32_t kChStateUnknown = 102364;
inline constexpr int32_t kChNameMissing = 102365;
inline constexpr int32_t kChTimeMissing = 102366;
inline constexpr int32_t kChTimeNotDigits = 102367;
inline constexpr int32_t kChIdMissing = 102368;
inline constexpr int32_t kChIdNotDigits = 102369;
inline constexpr int32_t kChValueMissing = 102370;
inline constexpr int32_t kChValueNotDecimal = 102371;
inline constexpr int32_t kChUnitMissing = 102372;
inline constexpr int32_t kChUpperMissing = 102373;
inline constexpr int32_t kChUpperNotDecimal = 102374;
inline constexpr int32_t kChLowerMissing = 102375;
inline constexpr int32_t kChLowerNotDecimal = 102376;

// Path-B body: checks after reading.
inline constexpr int32_t kVersionNot101 = 102500;
inline constexpr int32_t kCreatedTimeNotPositive = 102510;
inline constexpr int32_t kBiasSelect = 102511;  // "select" on neither bias element, or on both
inline constexpr int32_t kSerialZero = 102520;
inline constexpr int32_t kModelEmptyCheck = 102521;
inline constexpr int32_t kNameEmptyCheck = 102522;
inline constexpr int32_t kModelNotFinchA = 102523;
inline constexpr int32_t kChNumOutOfOrder = 102542;
inline constexpr int32_t kChNameEmpty = 102543;

// Path-B derivation against the stored latest state.
inline constexpr int32_t kLoggerSerialDiffers = 102701;
inline constexpr int32_t kLoggerChannelCount = 102702;
inline constexpr int32_t kWarningIdCount = 102703;
inline constexpr int32_t kWarningDateCount = 102704;
inline constexpr int32_t kChannelsNotNumbered = 102705;
inline constexpr int32_t kValueNotDecimal = 102710;
inline constexpr int32_t kNoRawRule = 102711;
inline constexpr int32_t kUpperNotDecimal = 102712;
inline constexpr int32_t kLowerNotDecimal = 102713;

// Path-B transaction.
inline constexpr int32_t kNoRunTime = 102900;
inline constexpr int32_t kNoLogger = 102901;
inline constexpr int32_t kNoLoggerDeviceId = 102902;
inline constexpr int32_t kProductQuery = 102910;
inline constexpr int32_t kNoProduct = 102911;
inline constexpr int32_t kDevicePropertyQuery = 102912;
inline constexpr int32_t kLatestWarningQuery = 102913;
inline constexpr int32_t kLatestWarningCount = 102914;
inline constexpr int32_t kChPropertyQuery = 102915;
inline constexpr int32_t kLatestDeviceUpdate = 102922;
inline constexpr int32_t kLatestChannelUpdate = 102923;

}  // namespace c5
