// Codes of the chart queries and APIs (ldx::Exception codes, sub-code 0
// unless a comment says other).
#pragma once

#include <cstdint>

namespace comapi::chart_error {

// Record cut (dropBefore).
inline constexpr int32_t kCutNegativeInterval = 202700;
inline constexpr int32_t kCutBeforeFirst = 202701;
inline constexpr int32_t kCutOffGrid = 202702;
inline constexpr int32_t kCutShortBytes = 202703;
inline constexpr int32_t kCutNoPositions = 202705;
inline constexpr int32_t kCutFirstMissing = 202706;
inline constexpr int32_t kCutFirstAfterLast = 202707;
inline constexpr int32_t kCutBytesNoMultiple = 202708;
// Record check (validate).
inline constexpr int32_t kEmptyWithFirst = 202710;
inline constexpr int32_t kEmptyWithLast = 202712;
inline constexpr int32_t kSampleSizeNotPositive = 202713;
inline constexpr int32_t kBytesNoMultiple = 202714;
inline constexpr int32_t kRegularIntervalBelow1 = 202715;
inline constexpr int32_t kRegularLastOffGrid = 202716;
inline constexpr int32_t kIrregularSampleTooSmall = 202720;
inline constexpr int32_t kIrregularShort = 202721;
inline constexpr int32_t kIrregularFirstTime = 202722;
inline constexpr int32_t kIrregularLastTime = 202723;
inline constexpr int32_t kFirstAfterLast = 202724;
// Record build.
inline constexpr int32_t kBuildNegativeFirst = 202740;
inline constexpr int32_t kBuildNegativeLast = 202741;
inline constexpr int32_t kBuildNegativeInterval = 202742;
inline constexpr int32_t kBuildSampleSize = 202743;
inline constexpr int32_t kBuildNegativeType = 202744;

// Continuation key.
inline constexpr int32_t kKeyNoSerial = 202100;
inline constexpr int32_t kKeyNoModel = 202101;
inline constexpr int32_t kKeyNoEntries = 202102;
inline constexpr int32_t kKeyFirstContinued = 202103;
inline constexpr int32_t kKeyLaterContinued = 202104;   // sub-code: the entry's id
inline constexpr int32_t kKeyIdsNotAscending = 202105;  // sub-code: the entry's id
inline constexpr int32_t kKeyChannelDiffers = 202106;   // sub-code: the entry's id
inline constexpr int32_t kKeyIntervalDiffers = 202107;  // sub-code: the entry's id
inline constexpr int32_t kKeyJointDisagrees = 202108;   // sub-code: the entry's id
inline constexpr int32_t kKeyOverlap = 202109;          // sub-code: the entry's id
inline constexpr int32_t kKeyEncode = 202120;

// Chart list API.
inline constexpr int32_t kListNoHeader = 203000;
inline constexpr int32_t kListNoBody = 203001;
inline constexpr int32_t kListAfterArguments = 203002;
inline constexpr int32_t kListAfterMerged = 203003;
inline constexpr int32_t kListAfterRuns = 203004;
inline constexpr int32_t kListAfterCurrent = 203005;
inline constexpr int32_t kArgMerge = 203100;
inline constexpr int32_t kArgSerialsNotArray = 203101;
inline constexpr int32_t kArgSerialsElement = 203102;
inline constexpr int32_t kArgFirstLocal = 203103;
inline constexpr int32_t kArgLastLocal = 203104;
inline constexpr int32_t kArgLocalOrder = 203105;
inline constexpr int32_t kArgFirst = 203106;
inline constexpr int32_t kArgFirstWithLocal = 203107;
inline constexpr int32_t kArgLast = 203108;
inline constexpr int32_t kArgLastWithLocal = 203109;
inline constexpr int32_t kArgOrder = 203110;
inline constexpr int32_t kArgTypeNotString = 203111;
inline constexpr int32_t kArgTypeUnknown = 203112;
inline constexpr int32_t kArgMergePrimitive = 203113;

// Chart value API (ChartValueApi).
inline constexpr int32_t kValueNoHeader = 204000;
inline constexpr int32_t kValueNoBody = 204001;
inline constexpr int32_t kValueAfterArguments = 204002;  // timeout / cancel
inline constexpr int32_t kValueBeforeQuery = 204003;     // timeout / cancel
inline constexpr int32_t kValueBeforeValues = 204004;    // timeout / cancel
inline constexpr int32_t kValueBeforeReply = 204005;     // timeout / cancel, or no room
inline constexpr int32_t kValueCurrentNoSerial = 204020;  // current values asked for by key
// The device look-up of the current values (sub-codes: DeviceID::get's).
inline constexpr int32_t kValueCurrentDevice = 204021;
// Arguments: a missing or invalid member ("'<name>' value is invalid.",
// sub-code 2) or one that does not go with the others.
inline constexpr int32_t kValueArgSerial = 204100;
inline constexpr int32_t kValueArgKey = 204101;
inline constexpr int32_t kValueArgKeyWithSerial = 204102;
inline constexpr int32_t kValueArgKeyUnreadable = 204103;
inline constexpr int32_t kValueArgNoSerialOrKey = 204104;
inline constexpr int32_t kValueArgFirst = 204105;
inline constexpr int32_t kValueArgLast = 204106;
inline constexpr int32_t kValueArgFirstAfterLast = 204107;
inline constexpr int32_t kValueArgLimit = 204108;  // not an integer in the signed 32-bit range
inline constexpr int32_t kValueArgFormat = 204109;
inline constexpr int32_t kValueArgFormatUnknown = 204110;
inline constexpr int32_t kValueArgFirstLocal = 204111;
inline constexpr int32_t kValueArgLastLocal = 204112;
inline constexpr int32_t kValueArgLocalOrder = 204113;
inline constexpr int32_t kValueArgLocalWithoutSerial = 204114;
inline constexpr int32_t kValueArgFirstWithLocal = 204115;
inline constexpr int32_t kValueArgLastWithLocal = 204116;
inline constexpr int32_t kValueArgType = 204120;
inline constexpr int32_t kValueArgTypeUnknown = 204121;
// The channel list does not match the property: its names, scale
// expressions, channel types, upper or lower limits.
inline constexpr int32_t kValueChNames = 204301;
inline constexpr int32_t kValueScaleExprs = 204302;
inline constexpr int32_t kValueChTypes = 204303;
inline constexpr int32_t kValueUpperLimits = 204304;
inline constexpr int32_t kValueLowerLimits = 204305;

// Blocks of the queries, each raised beside the query named:
//   202200-202208  the chain check of the data indexes (sub-code: the index id)
//                  (chart_get_data_indexes_sql)
//   202210-202213  the data indexes: binding first / last, a division reason
//                  outside 0 to 4
//   202300-202360  the recorded-data key queries (chart_get_data_keys_sql),
//                  with 202410-202416 (a block's channel rows disagree)
//   202400-202446  the merge key queries (chart_get_merge_key_sql)
//   204200-204215  an index entry or piece with a negative or zero field
//                  (the three queries above)
//   202500-202536  the property query (chart_get_property_sql)
//   202610-202649  the value query and its span checks (chart_get_values_sql)
//   202801         a format outside 1 to 5 (chart_rawdata_formatter)
//   202410         a current value's channel number below 1, or its bytes
//                  unfit for the channel type (chart_get_current_value)
//   202900, 202901 the time-difference look-up (chart_get_current_value)

// Current list query.
inline constexpr int32_t kCurrentListBind = 203400;
inline constexpr int32_t kCurrentListQuery = 203401;
inline constexpr int32_t kCurrentRangeBindFirst = 203410;
inline constexpr int32_t kCurrentRangeBindLast = 203411;
inline constexpr int32_t kCurrentRangeQuery = 203412;

}  // namespace comapi::chart_error

namespace comapi::chart_error {

// Record cursor.
inline constexpr int32_t kSpanNullBegin = 202000;
inline constexpr int32_t kSpanNullEnd = 202001;
inline constexpr int32_t kSpanEndBeforeBegin = 202002;
inline constexpr int32_t kSpanSampleSize = 202003;
inline constexpr int32_t kSpanNoMultiple = 202004;
inline constexpr int32_t kSpanCutNegativeInterval = 202005;
inline constexpr int32_t kSpanCutNothingBefore = 202007;
inline constexpr int32_t kSpanCutSampleSize = 202008;
inline constexpr int32_t kSpanCutNullBegin = 202009;
inline constexpr int32_t kChannelLimitBelow1 = 202010;
inline constexpr int32_t kCommonFirstNegative = 202011;
inline constexpr int32_t kChannelLimitNegative = 202012;
inline constexpr int32_t kClipFirstBeforeFrom = 202014;
inline constexpr int32_t kClipFirstAfterLast = 202015;
inline constexpr int32_t kClipBeginPastEnd = 202016;
inline constexpr int32_t kClipLimitFirstAfterLast = 202017;
inline constexpr int32_t kClipLimitBeginPastEnd = 202018;
inline constexpr int32_t kClipIrregularNoPointers = 202020;
inline constexpr int32_t kClipIrregularBeforeFrom = 202021;
inline constexpr int32_t kClipIrregularAfterLast = 202022;
inline constexpr int32_t kClipIrregularBeginPastEnd = 202023;
inline constexpr int32_t kSpanCutNoPointers = 202030;
inline constexpr int32_t kSpanCutLowerAtEnd = 202031;
inline constexpr int32_t kSpanCutBeginAfterEnd = 202032;
inline constexpr int32_t kSpanCutNoSample = 202035;
inline constexpr int32_t kSpanCutNoMultiple = 202036;
inline constexpr int32_t kSpanCutOneSampleTimes = 202037;
inline constexpr int32_t kSpanCutSampleTimes = 202038;

}  // namespace comapi::chart_error
