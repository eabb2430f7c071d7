// The device filter of the latest-state queries: serials (bound as their
// "%08X" texts) and device names and group names as substrings, matched as
// they stand ('%', '_' and '\' are escaped). Several names, or several
// groups, are alternatives; the three filters combine with AND, and an
// empty list filters nothing. The statement must join t_device as device
// and t_device_property as lp.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ldx {
namespace Database {

struct DeviceFilter {
  const std::vector<uint32_t>& serials;
  const std::vector<std::string>& names;
  const std::vector<std::string>& groups;

  // Appends the " AND ..." clauses, one "?" per value.
  void appendWhere(std::string& sql) const;
  // Binds the values from parameter 1 on, in the order of appendWhere.
  // Throws DatabaseException(code, the parameter's number) when a bind fails.
  void bind(sqlite3* db, sqlite3_stmt* stmt, int32_t code) const;
};

}  // namespace Database
}  // namespace ldx
