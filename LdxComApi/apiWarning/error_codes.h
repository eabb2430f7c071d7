// Codes of the warning-history API (ldx::Exception codes). Several codes
// serve two or three causes; the sub-code tells them apart (0 for the
// checkpoints and the run's own checks, 1 or 2 for arguments, the query's
// sub-codes for a failed query).
#pragma once

#include <cstdint>

namespace comapi::warning_error {

inline constexpr int32_t kNoHeader = 205201;  // sub-code 0
inline constexpr int32_t kNoBody = 205202;    // sub-code 0

// The serial segment of the path (sub-code 2).
inline constexpr int32_t kUrlSerialLength = 201531;
inline constexpr int32_t kUrlSerialNotHex = 201532;
inline constexpr int32_t kUrlSerialZero = 201533;

// Arguments (sub-code 1 missing, 2 invalid).
inline constexpr int32_t kArgSerial = 205201;
inline constexpr int32_t kArgFirstLocal = 205202;
inline constexpr int32_t kArgLastLocal = 205203;
inline constexpr int32_t kArgLocalOrder = 205204;
inline constexpr int32_t kArgFirstOrFrom = 205205;
inline constexpr int32_t kArgFirstWithLocal = 205206;
inline constexpr int32_t kArgLastOrTo = 205207;
inline constexpr int32_t kArgLastWithLocal = 205208;
inline constexpr int32_t kArgLimit = 205209;

// Checkpoints (sub-code 0).
inline constexpr int32_t kAfterArguments = 205203;
inline constexpr int32_t kAfterDevice = 205205;
inline constexpr int32_t kAfterWarnings = 205208;

// Queries.
inline constexpr int32_t kDeviceQuery = 205204;
inline constexpr int32_t kCountQuery = 205206;
inline constexpr int32_t kWarningQuery = 205207;
// Sub-codes of the warning queries.
inline constexpr int32_t kCountNoConnection = -100;
inline constexpr int32_t kFirstAfterLast = -11;
inline constexpr int32_t kFromAboveTo = -12;
inline constexpr int32_t kBindDevice = -30;
inline constexpr int32_t kBindFrom = -31;
inline constexpr int32_t kBindTo = -32;
inline constexpr int32_t kBindFirst = -33;
inline constexpr int32_t kBindLast = -34;
inline constexpr int32_t kBindLimit = -35;

// A warning list that does not hold together (sub-code 0).
inline constexpr int32_t kNullDeviceProperty = 205300;
inline constexpr int32_t kNullChProperty = 205301;
inline constexpr int32_t kNullWarning = 205302;
inline constexpr int32_t kNullInList = 205310;
inline constexpr int32_t kDeviceIndexSize = 205311;
inline constexpr int32_t kChIndexSize = 205312;
inline constexpr int32_t kDeviceIndexMissing = 205320;
inline constexpr int32_t kChIndexMissing = 205321;
inline constexpr int32_t kChannelWithoutProperty = 205322;

}  // namespace comapi::warning_error
