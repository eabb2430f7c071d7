// Result codes of the request parser (ldx::Exception codes, sub-code 0).
// PluginRunArgParser::parse returns them; the plug-ins raise them as their
// request's error.
#pragma once

#include <cstdint>

namespace ldx::http_error {

// Request line.
inline constexpr int32_t kNoRequestLine = 1100;      // no bytes at all
inline constexpr int32_t kNoMethodSeparator = 1101;  // the line holds no blank
inline constexpr int32_t kNoPathSeparator = 1102;    // the line holds only one blank
inline constexpr int32_t kNoVersion = 1103;          // nothing follows the second blank

// Header lines (of the request or of a multipart part).
inline constexpr int32_t kNoHeaderLine = 1120;  // no line follows the request or delimiter line
inline constexpr int32_t kHeaderWithoutColon = 1121;  // a header line without ":"
inline constexpr int32_t kDuplicateHeader = 1122;     // a name seen before in the same section

// Multipart content type.
inline constexpr int32_t kNotBoundaryParameter = 1130;  // first parameter is not "boundary"
inline constexpr int32_t kEmptyBoundary = 1131;         // "boundary" has no value

// Multipart body.
inline constexpr int32_t kNoDelimiterLine = 1140;   // the bytes end where a delimiter is expected
inline constexpr int32_t kNotDelimiterLine = 1141;  // another text where a delimiter is expected
inline constexpr int32_t kUnterminatedPart = 1142;  // a part's content has no delimiter after it

}  // namespace ldx::http_error
