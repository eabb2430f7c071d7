#include "ldx/plugin/db/device_filter.h"

#include "ldx/plugin/db/column.h"
#include "ldx/plugin/db/serial_text.h"
#include "ldx/plugin/db/statement.h"

namespace ldx {
namespace Database {
namespace {

// Appends " AND ( <column> LIKE ? ESCAPE '\' OR ... )".
void AppendLikeGroup(std::string& sql, const char* column, size_t count) {
  if (count == 0) return;
  sql += " AND ( ";
  for (size_t i = 0; i < count; ++i) {
    if (i != 0) sql += " OR ";
    sql += column;
    sql += " LIKE ? ESCAPE '\\'";
  }
  sql += " )";
}

// "%<text>%" with the pattern characters of `text` escaped, so a filter
// matches only names that hold it as it stands.
std::string ContainsPattern(const std::string& text) {
  std::string pattern = "%";
  for (const char c : text) {
    if (c == '\\' || c == '%' || c == '_') pattern += '\\';
    pattern += c;
  }
  pattern += '%';
  return pattern;
}

}  // namespace

void DeviceFilter::appendWhere(std::string& sql) const {
  if (!serials.empty()) {
    sql += " AND device.serial IN (";
    for (size_t i = 0; i < serials.size(); ++i) sql += "?,";
    sql.back() = ')';
  }
  AppendLikeGroup(sql, "lp.name", names.size());
  AppendLikeGroup(sql, "group_name", groups.size());
}

void DeviceFilter::bind(sqlite3* db, sqlite3_stmt* stmt, int32_t code) const {
  int index = 0;
  auto bind_text = [&](const std::string& text) {
    ++index;
    check(db, detail::BindValue(stmt, index, text), code, index);
  };
  for (uint32_t serial : serials) bind_text(SerialText(serial));
  for (const std::string& name : names) bind_text(ContainsPattern(name));
  for (const std::string& group : groups) bind_text(ContainsPattern(group));
}

}  // namespace Database
}  // namespace ldx
