// Helpers of the base-unit data tests on top of the base-unit server
// fixture: the rows a settings post writes, and serials as stored.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/kestrel_server_fixture.h"

namespace system_test {

using httplodes_test::HttpResponse;
using kestrel_testing::KestrelRequest;
namespace fs = std::filesystem;

class KestrelDataTest : public KestrelServerTest {
 protected:
  // The rows of `sql` as lines (the data tests compare whole tables).
  std::string Dump(const std::string& sql) const {
    sqlite3* db = nullptr;
    sqlite3_open_v2(database_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    std::string out = testing_support::DumpLines(db, sql);
    sqlite3_close(db);
    return out;
  }

  std::string Settings() const {
    return Dump("SELECT type, counter FROM t_kestrelb_setting ORDER BY type, counter");
  }
  std::string Devices() const { return Dump("SELECT serial FROM t_device ORDER BY id"); }
  // Everything a settings post writes, for "nothing written" checks.
  std::string Written() const {
    return Dump(
        "SELECT (SELECT count(*) FROM t_device), (SELECT count(*) FROM t_kestrelb_setting), "
        "(SELECT count(*) FROM t_device_property), (SELECT count(*) FROM t_latest_device_info), "
        "(SELECT count(*) FROM t_latest_device_info_ch), (SELECT count(*) FROM t_ch_property), "
        "(SELECT group_concat(name) FROM t_device_property)");
  }
};

// A serial as t_device keeps it.
inline std::string Serial(uint32_t serial) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", serial);
  return text;
}

// What follows each `head` in `log` up to the end of its line, in order
// (the counts a store's trace line gives after its request name).
inline std::vector<std::string> LinesAfter(const std::string& log, const std::string& head) {
  std::vector<std::string> lines;
  for (size_t at = log.find(head); at != std::string::npos; at = log.find(head, at + 1)) {
    const size_t from = at + head.size();
    lines.push_back(log.substr(from, log.find('\n', from) - from));
  }
  return lines;
}

}  // namespace system_test
