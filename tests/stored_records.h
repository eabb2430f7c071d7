// Stored recorded-data records as tests compare them: "n:value", n the
// record's place in a series of fixed step, value its 2-byte raw word.
#pragma once

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace system_test {

// Adds the `count` 2-byte records of `hex` (a record blob as SQLite's hex()
// gives it), the first at place `first`.
inline void AddRecords(std::multiset<std::string>& out, int first, int count,
                       const std::string& hex) {
  for (int k = 0; k < count; ++k) {
    const int value = std::stoi(hex.substr(4 * k + 2, 2) + hex.substr(4 * k, 2), nullptr, 16);
    out.insert(std::to_string(first + k) + ":" + std::to_string(value));
  }
}

// The records of `after` that `before` did not hold, by place, joined by
// blanks.
inline std::string Added(const std::multiset<std::string>& before,
                         std::multiset<std::string> after) {
  for (const std::string& r : before) {
    const auto at = after.find(r);
    if (at != after.end()) after.erase(at);
  }
  std::vector<std::string> sorted(after.begin(), after.end());
  std::stable_sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
    return std::stoi(a) < std::stoi(b);
  });
  std::string out;
  for (const std::string& r : sorted) out += (out.empty() ? "" : " ") + r;
  return out;
}

}  // namespace system_test
