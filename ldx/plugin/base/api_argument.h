// The arguments of a JSON API call: the request body parsed once as a JSON
// object, with typed access to its members by dotted path ("a.b") and one
// fixed form for every bad argument, an ldx::ApiArgumentException whose
// code the calling API chooses and whose sub-code tells the kind.
//
// Values are picojson's. An object belongs to one request and thread.
#pragma once

#include <picojson.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace ldx {

class ApiArgument {
 public:
  // Results of getHex().
  static constexpr int kHexFound = 0;
  static constexpr int kHexAbsent = -1;
  static constexpr int kHexInvalid = -2;

  // An empty object until parse().
  ApiArgument();
  virtual ~ApiArgument() = default;

  // Parses `text`, the request body. An empty text gives an empty object.
  // Throws ApiArgumentException 201400, sub-code 4, with the JSON reader's
  // message when the text is no JSON (blanks alone are none; a number beyond
  // a double and a nest too deep count as malformed), and 201401,
  // sub-code 3, naming "API argument" when it is JSON but no object.
  void parse(std::string_view text);

  // The member at `path`: false when it is absent (`out` unchanged); true
  // with `out` set when it is a number without fraction from 0 to
  // 4294967295. Throws ApiArgumentException(code, sub-code 2) naming the
  // path for any other value.
  bool getUInt(std::string_view path, uint32_t& out, int32_t code) const;

  // The member at `path` read as a hexadecimal string: kHexAbsent when it is
  // absent; kHexInvalid unless it is a non-empty string of 0-9, a-f, A-F;
  // else kHexFound with the number in `out` (a value beyond 32 bits gives
  // 4294967295). `out` changes only on kHexFound.
  int getHex(std::string_view path, uint32_t& out) const;

  const picojson::object& members() const { return value_.get<picojson::object>(); }

  // The raising functions of bad arguments; `name` is UTF-8, quoted as an
  // excerpt (ldx/core/excerpt.h) since it may come from the request.
  // "'<name>' is not found.", sub-code 1.
  [[noreturn]] static void throwNotFound(int32_t code, std::string_view name);
  // "'<name>' value is invalid.", sub-code 2.
  [[noreturn]] static void throwInvalidValue(int32_t code, std::string_view name);
  // "'<name>' type is invalid.", code 201401, sub-code 3.
  [[noreturn]] static void throwInvalidType(std::string_view name);
  // The parser's message, code 201400, sub-code 4.
  [[noreturn]] static void throwSyntaxError(std::u16string message);

 private:
  picojson::value value_;  // always an object
};

}  // namespace ldx
