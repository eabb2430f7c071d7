/*
 * Resolves dotted keys through nested picojson objects and reads the value found as one checked
 * type. JsonPathFind walks one segment at a time. The Get template adds the type test on top of
 * it. Each public getter is Get plus a copy for strings and bools, or fraction and range checks
 * for ints. Pointer outputs alias the caller's document.
 */
#include "ldx/core/json_helpers.h"

#include <cmath>

namespace korvex {

const picojson::value* JsonPathFind(const picojson::object& object, std::string_view key) {
  const picojson::object* current = &object;
  for (;;) {
    const size_t dot = key.find('.');
    const std::string_view name = key.substr(0, dot);
    const auto it = current->find(std::string(name));
    if (it == current->end()) return nullptr;
    // With no dot left this is the last segment, so the member is returned whatever its type. For
    // "a.b", the loop first descends into "a", then returns "b" here.
    if (dot == std::string_view::npos) return &it->second;
    if (!it->second.is<picojson::object>()) return nullptr;
    current = &it->second.get<picojson::object>();
    // Drops the consumed name and its dot, so "a.b.c" becomes "b.c" for the next round.
    key.remove_prefix(dot + 1);
  }
}

namespace {

// Looks `key` up and checks its type; sets `found` only on kJsonFound.
template <class T>
int Get(const picojson::object& object, std::string_view key, const T*& found) {
  const picojson::value* value = JsonPathFind(object, key);
  if (value == nullptr) return kJsonMissing;
  if (!value->is<T>()) return kJsonWrongType;
  found = &value->get<T>();
  return kJsonFound;
}

}  // namespace

int JsonGetInt(const picojson::object& object, std::string_view key, int32_t& out) {
  const double* number = nullptr;
  const int rc = Get(object, key, number);
  if (rc != kJsonFound) return rc;
  // picojson refuses to hold NaN; were one there, fmod would give NaN and fail.
  if (std::fmod(*number, 1.0) != 0.0) return kJsonWrongType;
  // The test is written negated so that a NaN, which fails both comparisons, is rejected as well.
  // The bounds are the exact int32 limits: 2147483647.0 passes and 2147483648.0 does not.
  if (!(*number >= -2147483648.0 && *number <= 2147483647.0)) return kJsonWrongType;
  // The cast is well defined because the value is already known to be whole and in range.
  out = static_cast<int32_t>(*number);
  return kJsonFound;
}

int JsonGetString(const picojson::object& object, std::string_view key, std::string& out) {
  const std::string* text = nullptr;
  const int rc = Get(object, key, text);
  if (rc == kJsonFound) out = *text;
  return rc;
}

int JsonGetBool(const picojson::object& object, std::string_view key, bool& out) {
  const bool* flag = nullptr;
  const int rc = Get(object, key, flag);
  if (rc == kJsonFound) out = *flag;
  return rc;
}

int JsonGetObject(const picojson::object& object, std::string_view key, const picojson::object*& out) {
  return Get(object, key, out);
}

int JsonGetArray(const picojson::object& object, std::string_view key, const picojson::array*& out) {
  return Get(object, key, out);
}

bool IsDigits(const char* text) {
  // An empty text counts as no digits, so "" is not accepted as a number.
  if (text == nullptr || *text == '\0') return false;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return false;
  }
  return true;
}

}  // namespace korvex
