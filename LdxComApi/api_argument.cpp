/*
 * Wraps a request body parsed as JSON and reads typed members from it. The constructor turns an
 * empty body into an empty object and rejects bad JSON or a root that is not an object, so every
 * getter can assume an object. A getter returns false for an absent key. For a good value it fills
 * `out` and returns true; otherwise it throws ApiArgumentException with the caller's code and an
 * invalid-value sub-code.
 */
#include "LdxComApi/api_argument.h"

#include <cmath>

#include "LdxComApi/error_codes.h"
#include "ldx/core/json_helpers.h"
#include "ldx/core/json_reader.h"
#include "ldx/plugin/base/errors.h"
#include "platform/utf.h"

namespace comapi {
namespace {

// The message quotes the key, for example: 'limit' value is invalid.
[[noreturn]] void Throw(int32_t code, int32_t sub_code, std::string_view key, const char* text) {
  throw ldx::ApiArgumentException(
      code, sub_code, u"'" + platform::Utf8ToUtf16(key) + u"' " + platform::Utf8ToUtf16(text));
}

}  // namespace

ApiArgument::ApiArgument(std::string_view body) {
  // An empty body is treated as {}, so every member counts as absent.
  if (body.empty()) {
    root_ = picojson::value(picojson::object());
    return;
  }
  const std::string error = korvex::JsonParseWhole(root_, body);
  if (!error.empty()) {
    throw ldx::ApiArgumentException(error::kArgumentSyntax, ldx::kApiArgumentSyntaxError,
                                    platform::Utf8ToUtf16(error));
  }
  if (!root_.is<picojson::object>()) {
    Throw(error::kArgumentNotObject, ldx::kApiArgumentInvalidType, "API argument",
          "type is invalid.");
  }
}

void ApiArgument::ThrowInvalid(int32_t code, std::string_view name) {
  Throw(code, ldx::kApiArgumentInvalidValue, name, "value is invalid.");
}

const picojson::value* ApiArgument::find(std::string_view key) const {
  return korvex::JsonPathFind(root_.get<picojson::object>(), key);
}

bool ApiArgument::getBool(std::string_view key, bool& out, int32_t code) const {
  const picojson::value* value = find(key);
  if (value == nullptr) return false;
  if (!value->is<bool>()) Throw(code, ldx::kApiArgumentInvalidValue, key, "value is invalid.");
  out = value->get<bool>();
  return true;
}

bool ApiArgument::getUInt(std::string_view key, uint32_t& out, int32_t code) const {
  const picojson::value* value = find(key);
  if (value == nullptr) return false;
  // Accepts only whole numbers from 0 to 4294967295: 3.5, -1 and 4294967296 all throw. A value
  // that is not a number gets -1 only so that it fails.
  const double number = value->is<double>() ? value->get<double>() : -1.0;
  if (!value->is<double>() || std::fmod(number, 1.0) != 0.0 || number < 0.0 ||
      number > 4294967295.0) {
    Throw(code, ldx::kApiArgumentInvalidValue, key, "value is invalid.");
  }
  out = static_cast<uint32_t>(number);
  return true;
}

bool ApiArgument::getInt(std::string_view key, int32_t& out, int32_t code) const {
  // JsonGetInt's result decides: found returns true, missing returns false, and any other result
  // throws.
  switch (korvex::JsonGetInt(root_.get<picojson::object>(), key, out)) {
    case korvex::kJsonFound:
      return true;
    case korvex::kJsonMissing:
      return false;
    default:
      Throw(code, ldx::kApiArgumentInvalidValue, key, "value is invalid.");
  }
}

bool ApiArgument::getSerial(std::string_view key, uint32_t& out, bool required,
                            int32_t code) const {
  const picojson::value* value = find(key);
  if (value == nullptr) {
    // An absent key throws kApiArgumentNotFound only when `required` is set.
    if (required) Throw(code, ldx::kApiArgumentNotFound, key, "is not found.");
    return false;
  }
  if (!value->is<std::string>())
    Throw(code, ldx::kApiArgumentInvalidValue, key, "value is invalid.");
  if (!ParseSerial(value->get<std::string>(), out)) {
    Throw(code, ldx::kApiArgumentInvalidValue, key, "value is invalid.");
  }
  return true;
}

// Accepts hex digits of any length in either case; empty text or any other character fails. For
// example, "1A" gives 26.
bool ApiArgument::ParseSerial(const std::string& text, uint32_t& out) {
  if (text.empty()) return false;
  uint64_t number = 0;
  for (const char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return false;
    }
    // Saturates: a serial never has more than 32 bits.
    number = std::min<uint64_t>(number * 16 + static_cast<uint64_t>(digit), 0xFFFFFFFFull);
  }
  // A value beyond 32 bits saturates instead of failing: "100000000" gives 4294967295.
  out = static_cast<uint32_t>(number);
  return true;
}

bool ApiArgument::getString(std::string_view key, std::string& out, int32_t code) const {
  const picojson::value* value = find(key);
  if (value == nullptr) return false;
  if (!value->is<std::string>())
    Throw(code, ldx::kApiArgumentInvalidValue, key, "value is invalid.");
  out = value->get<std::string>();
  return true;
}

}  // namespace comapi
