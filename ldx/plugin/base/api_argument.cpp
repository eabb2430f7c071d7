/*
 * Implements ApiArgument. parse replaces the held value with a parsed JSON object, or with an
 * empty one for empty text. getUInt and getHex look a member up by dotted path and validate it.
 * The throw helpers raise ApiArgumentException with a code, a sub-code and a message that quotes
 * the name through Excerpt.
 */
#include "ldx/plugin/base/api_argument.h"

#include <cmath>

#include "ldx/core/excerpt.h"
#include "ldx/core/format.h"
#include "ldx/core/json_helpers.h"
#include "ldx/core/json_reader.h"
#include "ldx/plugin/base/code_page.h"
#include "ldx/plugin/base/error_codes.h"
#include "ldx/plugin/base/errors.h"

namespace ldx {
namespace {

// 2^32 - 1, which a double holds exactly.
constexpr double kMaxUInt32 = 4294967295.0;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A name can come from the request (a forwarded URL's scheme or host).
std::u16string Message(const char16_t* format, std::string_view name) {
  // The excerpted UTF-8 name is converted to UTF-16 and inserted at %s.
  return korvex::FormatW(format, korvex::ToWide(korvex::Excerpt(name), korvex::kCodePageUtf8));
}

}  // namespace

ApiArgument::ApiArgument() : value_(picojson::object()) {}

void ApiArgument::parse(std::string_view text) {
  if (text.empty()) {
    // An empty body drops any members from an earlier parse.
    value_ = picojson::value(picojson::object());
    return;
  }
  picojson::value parsed;
  const std::string error = korvex::JsonParseWhole(parsed, text);
  // On either throw value_ keeps its previous object, since the assignment comes last.
  if (!error.empty()) throwSyntaxError(korvex::ToWide(error, korvex::kCodePageAnsi));
  if (!parsed.is<picojson::object>()) throwInvalidType("API argument");
  value_ = std::move(parsed);
}

bool ApiArgument::getUInt(std::string_view path, uint32_t& out, int32_t code) const {
  const picojson::value* found = korvex::JsonPathFind(members(), path);
  if (found == nullptr) return false;
  if (!found->is<double>()) throwInvalidValue(code, path);
  const double d = found->get<double>();
  // The negated range test also rejects NaN. For example, 3.0 gives 3, while 3.5, -1 and
  // 4294967296 all throw.
  if (!(d >= 0.0 && d <= kMaxUInt32) || std::trunc(d) != d) throwInvalidValue(code, path);
  out = static_cast<uint32_t>(d);
  return true;
}

int ApiArgument::getHex(std::string_view path, uint32_t& out) const {
  const picojson::value* found = korvex::JsonPathFind(members(), path);
  if (found == nullptr) return kHexAbsent;
  if (!found->is<std::string>()) return kHexInvalid;
  const std::string& text = found->get<std::string>();
  if (text.empty()) return kHexInvalid;
  uint64_t value = 0;
  for (char c : text) {
    const int digit = HexDigit(c);
    if (digit < 0) return kHexInvalid;
    // Capping at 2^32 keeps value * 16 from overflowing for long digit strings. For example,
    // "1FFFFFFFF" caps at 2^32, and the line below then gives 4294967295.
    value = std::min<uint64_t>(value * 16 + static_cast<uint64_t>(digit), UINT32_MAX + uint64_t{1});
  }
  out = static_cast<uint32_t>(std::min<uint64_t>(value, UINT32_MAX));
  return kHexFound;
}

void ApiArgument::throwNotFound(int32_t code, std::string_view name) {
  // The caller chooses the code, and the sub-code is always kApiArgumentNotFound.
  throw ApiArgumentException(code, kApiArgumentNotFound, Message(u"'%s' is not found.", name));
}

void ApiArgument::throwInvalidValue(int32_t code, std::string_view name) {
  throw ApiArgumentException(code, kApiArgumentInvalidValue,
                             Message(u"'%s' value is invalid.", name));
}

void ApiArgument::throwInvalidType(std::string_view name) {
  // Unlike the two helpers above, this one uses a fixed code rather than the caller's.
  throw ApiArgumentException(api_argument_error::kInvalidType, kApiArgumentInvalidType,
                             Message(u"'%s' type is invalid.", name));
}

void ApiArgument::throwSyntaxError(std::u16string message) {
  throw ApiArgumentException(api_argument_error::kSyntaxError, kApiArgumentSyntaxError,
                             std::move(message));
}

}  // namespace ldx
