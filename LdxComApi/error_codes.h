// Codes of the client API plug-in (ldx::Exception codes). Replies carry them
// in their "errors" member and the device-information answer as "result",
// negated; the load codes are what the library's load returns to the router.
#pragma once

#include <cstdint>

namespace comapi::error {

// A C++ failure of no other kind reached a boundary (the load, Run).
inline constexpr int32_t kUnexpected = 99999;
// Code of the error body of a broken internal check.
inline constexpr int32_t kSeriousError = 1300;

// Load: the settings of this library.
inline constexpr int32_t kChartValueTimeoutNotNumber = 201300;
inline constexpr int32_t kChartValueTimeoutRange = 201301;   // outside 1 to 600
inline constexpr int32_t kChartValueLimitMissing = 201302;   // missing or not a number
inline constexpr int32_t kChartValueLimitTooSmall = 201303;  // below 1000

// Arguments in the request body.
inline constexpr int32_t kArgumentSyntax = 201400;     // sub-code 4
inline constexpr int32_t kArgumentNotObject = 201401;  // sub-code 3

// Environment API.
inline constexpr int32_t kEnvNoHeader = 201200;
inline constexpr int32_t kEnvNoBody = 201201;
inline constexpr int32_t kEnvApplicationNameMissing = 201205;
inline constexpr int32_t kEnvApplicationNameEmpty = 201206;
inline constexpr int32_t kEnvApplicationVersionMissing = 201207;
inline constexpr int32_t kEnvApplicationVersionEmpty = 201208;
inline constexpr int32_t kEnvUnknownCompany = 201210;   // sub-code: the mode
inline constexpr int32_t kEnvUnknownLanguage = 201211;  // sub-code: the mode
inline constexpr int32_t kEnvUserVersion = 1205;        // PRAGMA user_version failed

// Device-information command API.
inline constexpr int32_t kDevInfoUnknownCommand = 201000;
inline constexpr int32_t kDevInfoBadConversion = 201001;  // "dldata"
inline constexpr int32_t kDevInfoBadTempUnit = 201002;
inline constexpr int32_t kDevInfoBadConversionForDevInfo = 201011;
inline constexpr int32_t kDevInfoNoFilter = 201012;
inline constexpr int32_t kDevInfoBadSerial = 201013;
inline constexpr int32_t kDevInfoBadWarn = 201014;
inline constexpr int32_t kDevInfoNoHeaderEnd = 201060;
inline constexpr int32_t kDevInfoNoOpeningBrace = 201061;
inline constexpr int32_t kDevInfoNoClosingBrace = 201062;
inline constexpr int32_t kDevInfoQuery = 201070;

// Command JSON parser: parse() returns these negated.
inline constexpr int32_t kParserNoObject = 201100;
inline constexpr int32_t kParserKeyExpected = 201101;
inline constexpr int32_t kParserKeyBounds = 201102;
inline constexpr int32_t kParserInKey = 201103;
inline constexpr int32_t kParserColonExpected = 201104;
inline constexpr int32_t kParserBareValueBeforeComma = 201105;
inline constexpr int32_t kParserBareValueBeforeBrace = 201106;
inline constexpr int32_t kParserAfterColon = 201107;
inline constexpr int32_t kParserStringBounds = 201108;
inline constexpr int32_t kParserInString = 201109;
inline constexpr int32_t kParserArrayBounds = 201110;
inline constexpr int32_t kParserAfterValue = 201111;
inline constexpr int32_t kParserUnclosed = 201120;
// Objects nested deeper than the parser follows, so that hostile input
// cannot exhaust the stack.
inline constexpr int32_t kParserTooDeep = 201121;

}  // namespace comapi::error
