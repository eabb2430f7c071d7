// The JSON arguments of a data API call, parsed once from the request body,
// with typed getters that look a member up by a dotted key ("a.b") and
// raise ldx::ApiArgumentException with the caller's code when it is
// unusable:
//   sub-code 1 "'<key>' is not found."      a required member is missing
//   sub-code 2 "'<key>' value is invalid."  wrong JSON type or value
//   sub-code 3 "'API argument' type is invalid." (201401) no JSON object
//   sub-code 4 the JSON reader's syntax-error text (201400): picojson's,
//              or a number beyond a double, or a nest too deep
// Every getter returns true with `out` set when the member is usable, false
// with `out` unchanged when it is missing and not required.
//
// One object per request, on its thread.
#pragma once

#include <picojson.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace comapi {

class ApiArgument {
 public:
  // An empty body is an empty object. Throws as described above.
  explicit ApiArgument(std::string_view body);
  virtual ~ApiArgument() = default;

  bool getBool(std::string_view key, bool& out, int32_t code) const;
  // A number with no fraction from 0 to 4294967295.
  bool getUInt(std::string_view key, uint32_t& out, int32_t code) const;
  // A number with no fraction in the signed 32-bit range.
  bool getInt(std::string_view key, int32_t& out, int32_t code) const;
  // A non-empty string of hexadecimal digits, read as a number; values
  // beyond 32 bits saturate to 4294967295.
  bool getSerial(std::string_view key, uint32_t& out, bool required, int32_t code) const;
  bool getString(std::string_view key, std::string& out, int32_t code) const;

  // The member under `key` as it was parsed, or null; valid while this
  // object lives. For members of a shape the getters do not read.
  const picojson::value* find(std::string_view key) const;

  // A serial's text: one or more hexadecimal digits, read as a number
  // saturating at 4294967295. False for any other text.
  static bool ParseSerial(const std::string& text, uint32_t& out);
  // Throws the sub-code 2 error "'<name>' value is invalid." with `code`,
  // for members and list elements ("serial[0]") the getters do not read.
  [[noreturn]] static void ThrowInvalid(int32_t code, std::string_view name);

 private:
  picojson::value root_;
};

}  // namespace comapi
