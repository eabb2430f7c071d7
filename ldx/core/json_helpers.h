// Typed reads from a parsed JSON object by a dotted key ("recpient.battery"),
// each with the same small result code, and a test for all-digit texts.
//
// Values are picojson's with its default build: every number is a double,
// strings are UTF-8 bytes, objects are maps in ascending byte order of the
// keys. The getters borrow the document: JsonPathFind, JsonGetObject and
// JsonGetArray hand out pointers into it, valid while it lives and is not
// changed. All functions are pure and thread-safe on a shared const document.
#pragma once

#include <picojson.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace korvex {

// Result codes of the JsonGet* functions.
inline constexpr int kJsonFound = 0;       // found with the wanted type; output set
inline constexpr int kJsonMissing = -1;    // nothing under the key (the path cannot be followed)
inline constexpr int kJsonWrongType = -2;  // a value of another type, or an unusable number

// The value under `key` in `object`, or null. The key is split at every "."
// into member names, from the left; every name but the last must meet an
// object. An empty key is one empty name, "a..b" asks for a member "" of "a".
const picojson::value* JsonPathFind(const picojson::object& object, std::string_view key);

// Each getter leaves `out` untouched unless it returns kJsonFound. No
// conversion between types: a string "5" is no number, the number 1 no bool.
//
// JsonGetInt accepts only a number with no fraction within the signed 32-bit
// range (2.0 reads as 2; 2.5, 3e9 and NaN give kJsonWrongType).
int JsonGetInt(const picojson::object& object, std::string_view key, int32_t& out);
int JsonGetString(const picojson::object& object, std::string_view key, std::string& out);
int JsonGetBool(const picojson::object& object, std::string_view key, bool& out);
// `out` points into `object`'s document.
int JsonGetObject(const picojson::object& object, std::string_view key, const picojson::object*& out);
int JsonGetArray(const picojson::object& object, std::string_view key, const picojson::array*& out);

// True when `text` is not null, not empty, and every byte is an ASCII digit
// 0-9 (no sign, no blanks).
bool IsDigits(const char* text);

}  // namespace korvex
