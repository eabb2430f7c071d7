// The reader of the device-information command documents: flattens one JSON
// object with nested objects into a table of key texts and value texts. Not
// a general JSON parser:
// - a member of a nested object is keyed <outer key> '"' <name>;
// - a string value is kept with its two quotes, escapes uninterpreted, and
//   may not hold any of : , { } [ ];
// - an array is kept as the unparsed text between its brackets;
// - a bare value must be an integer (digits, one leading "-", blanks
//   between them kept);
// - the first of two equal keys wins; keys and values end at a NUL byte.
// Faults are negative codes (error_codes.h, -201100 to -201121).
//
// One object per command, on one thread.
#pragma once

#include <cstddef>
#include <map>
#include <string>

namespace comapi {

class CJsonParser {
 public:
  // Objects nested deeper than this fail with -201121.
  static constexpr int kMaxDepth = 32;

  // Parses the object that starts at the first non-blank byte of
  // text[0, length) with keys under `prefix` ("" at the top). Returns the
  // position of its closing brace (> 0), or a negative code; members read
  // before a fault stay in the table.
  int parse(const char* text, size_t length, const std::string& prefix);

  // The value stored under `key`, or "" when there is none.
  std::string get(const std::string& key) const;

 private:
  int parseObject(const char* text, size_t length, const std::string& prefix, int depth);
  void store(const std::string& key, std::string value);

  std::map<std::string, std::string> values_;
};

}  // namespace comapi
