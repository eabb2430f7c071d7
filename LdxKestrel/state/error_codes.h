// Error codes of the state posts (postState) of the base units. Every code is
// an ldx::Exception with sub-code 0 unless its comment says otherwise.
#pragma once

#include <cstdint>

namespace korvex::state {

// --- Body (StateBodyParser). ---
// A frame is no valid EMONR answer; sub-code: the command library's code.
inline constexpr int32_t kFrameNotEmonr = 503202;

// --- Request. ---
inline constexpr int32_t kCheckAfterBody = 508000;  // timeout / stop
inline constexpr int32_t kNoDeviceId = 508001;
inline constexpr int32_t kNeedPostSettings = 508002;
inline constexpr int32_t kNoRegInfo = 508003;
inline constexpr int32_t kCheckBeforeStore = 508004;  // timeout / stop
inline constexpr int32_t kSerialsGroupMissing = 508010;
inline constexpr int32_t kSerialsUnitMissing = 508011;
inline constexpr int32_t kLatestNoConnection = 507400;
inline constexpr int32_t kLatestBindFirst = 507401;
inline constexpr int32_t kLatestBindSecond = 507402;

// --- Store. ---
inline constexpr int32_t kStoreNoConnection = 508140;
inline constexpr int32_t kStoreNoRequestTime = 508141;
inline constexpr int32_t kRssiCountMismatch = 508142;
inline constexpr int32_t kBatteryCountMismatch = 508143;
inline constexpr int32_t kUnitMapMismatch = 508144;
inline constexpr int32_t kUnitSerialMismatch = 508145;
inline constexpr int32_t kUnitWithoutId = 508146;
// Group identifier text.
inline constexpr int32_t kGroupIdLength = 508101;
inline constexpr int32_t kGroupIdNotHex = 508102;
inline constexpr int32_t kStoredGroupIdLength = 508105;
inline constexpr int32_t kStoredGroupIdNotHex = 508106;
// Repeater chain and radio index.
inline constexpr int32_t kChainBeyondRepeaters = 508110;
inline constexpr int32_t kChainLoops = 508111;
inline constexpr int32_t kRssiUnit256 = 508113;
inline constexpr int32_t kRssiIndexBeyond = 508114;
inline constexpr int32_t kBatteryUnit256 = 508115;
inline constexpr int32_t kBatteryIndexBeyond = 508116;
// Change test of a group.
inline constexpr int32_t kNoPreviousRegInfo = 508120;
inline constexpr int32_t kGroupNotInPrevious = 508121;
inline constexpr int32_t kNoCurrentRegInfo = 508122;
inline constexpr int32_t kGroupNotInCurrent = 508123;
// Battery values.
inline constexpr int32_t kBatteryNoRegInfo = 508130;
inline constexpr int32_t kBatteryNoCommands = 508131;
inline constexpr int32_t kBatteryGroupCount = 508132;
inline constexpr int32_t kBatteryUnitNotPosted = 508134;
// Radio values.
inline constexpr int32_t kRssiNoRegInfo = 508135;
inline constexpr int32_t kRssiNoCommands = 508136;
inline constexpr int32_t kRssiGroupCount = 508137;
inline constexpr int32_t kRssiUnitNotPosted = 508138;
// EMONR rows.
inline constexpr int32_t kEmonrNoConnection = 508150;
inline constexpr int32_t kEmonrNoCommands = 508151;
inline constexpr int32_t kEmonrNoRegInfo = 508152;
inline constexpr int32_t kEmonrUnchangedWithoutCounter = 508153;
inline constexpr int32_t kGroupNumberOutOfRange = 508160;
inline constexpr int32_t kGroupBlockMissing = 508161;
// Remote-unit ids.
inline constexpr int32_t kIdsNoRegInfo = 508165;
inline constexpr int32_t kIdsGroupMissing = 508166;
inline constexpr int32_t kIdsUnitMissing = 508167;
inline constexpr int32_t kIdsLookup = 508168;  // code of the query
inline constexpr int32_t kIdsCountMismatch = 508169;
// Rows.
inline constexpr int32_t kBatteryLatest = 508170;  // code of the query
inline constexpr int32_t kRssiRowsNoConnection = 508171;
inline constexpr int32_t kBatteryRowsNoConnection = 508172;
inline constexpr int32_t kBatteryRowWithoutId = 508173;
inline constexpr int32_t kLatestInfoUpdate = 508175;  // code of the statement

}  // namespace korvex::state
