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
