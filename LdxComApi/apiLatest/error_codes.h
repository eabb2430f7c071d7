// Codes of the latest-information API (ldx::Exception codes, sub-code 0
// unless a comment says other).
#pragma once

#include <cstdint>

namespace comapi::latest_error {

inline constexpr int32_t kNoHeader = 201600;
inline constexpr int32_t kNoBody = 201601;
// Checkpoints (a cancelled or late run).
inline constexpr int32_t kAfterArguments = 201602;
inline constexpr int32_t kAfterBaseUnits = 201604;
inline constexpr int32_t kAfterLoggers = 201606;
// Queries: the sub-code tells the step (-1 no connection, 2 prepare,
// 3 reset, 5 step, 6 finalize, or the number of a parameter whose bind
// failed).
inline constexpr int32_t kBaseUnitQuery = 201603;
inline constexpr int32_t kLoggerQuery = 201605;

// Arguments (sub-code 2).
inline constexpr int32_t kArgFormatNotString = 205100;
inline constexpr int32_t kArgFormatUnknown = 205101;
inline constexpr int32_t kArgSerialNotArray = 205102;
inline constexpr int32_t kArgSerialElement = 205103;
inline constexpr int32_t kArgModelNotArray = 205104;
inline constexpr int32_t kArgModelElement = 205105;
inline constexpr int32_t kArgGroupNotArray = 205106;
inline constexpr int32_t kArgGroupElement = 205107;
inline constexpr int32_t kArgNameNotArray = 205108;
inline constexpr int32_t kArgNameElement = 205109;
inline constexpr int32_t kArgWarning = 205110;
inline constexpr int32_t kArgBaseUnit = 205111;

}  // namespace comapi::latest_error
