/*
 * Converts between SQLite parameters or result columns and the value kinds of Column, one overload
 * per kind. Callers such as ReadCell and BindCell pick the overload from the cell's value type.
 */
#include "ldx/plugin/db/column.h"

namespace ldx {
namespace Database {
namespace detail {

int BindValue(sqlite3_stmt* stmt, int index, int32_t value) {
  return sqlite3_bind_int(stmt, index, value);
}

int BindValue(sqlite3_stmt* stmt, int index, uint32_t value) {
  // Zero-extended: an id of 2^31 or more is stored as the positive number.
  return sqlite3_bind_int64(stmt, index, static_cast<sqlite3_int64>(value));
}

int BindValue(sqlite3_stmt* stmt, int index, int64_t value) {
  return sqlite3_bind_int64(stmt, index, value);
}

int BindValue(sqlite3_stmt* stmt, int index, const std::string& value) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the string may die after the bind. The
  // explicit size keeps embedded zero bytes, although ReadValue stops at the first one.
  return sqlite3_bind_text64(stmt, index, value.data(), value.size(), SQLITE_TRANSIENT,
                             SQLITE_UTF8);
}

int BindValue(sqlite3_stmt* stmt, int index, const Bytes& value) {
  // The record columns are NOT NULL: an empty vector must stay a blob.
  if (value.empty()) return sqlite3_bind_zeroblob(stmt, index, 0);
  // This is a transient copy too, so the vector need not outlive the statement.
  return sqlite3_bind_blob64(stmt, index, value.data(), value.size(), SQLITE_TRANSIENT);
}

void ReadValue(sqlite3_stmt* stmt, int column, int32_t& value) {
  value = sqlite3_column_int(stmt, column);
}

void ReadValue(sqlite3_stmt* stmt, int column, uint32_t& value) {
  // Only the low 32 bits are kept, so a stored -1 reads as 0xFFFFFFFF.
  value = static_cast<uint32_t>(sqlite3_column_int64(stmt, column));
}

void ReadValue(sqlite3_stmt* stmt, int column, int64_t& value) {
  value = sqlite3_column_int64(stmt, column);
}

void ReadValue(sqlite3_stmt* stmt, int column, std::string& value) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  // sqlite3_column_text returns null for a NULL column, which reads as an empty string.
  if (text == nullptr) {
    value.clear();
  } else {
    value.assign(text);  // up to the first zero byte
  }
}

void ReadValue(sqlite3_stmt* stmt, int column, Bytes& value) {
  const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(stmt, column));
  const int size = sqlite3_column_bytes(stmt, column);
  // A zero-length blob can come back as a null pointer, so both checks lead to an empty vector.
  if (data == nullptr || size <= 0) {
    value.clear();
  } else {
    value.assign(data, data + size);
  }
}

std::string ColumnText(sqlite3_stmt* stmt, int column) {
  std::string text;
  ReadValue(stmt, column, text);
  return text;
}

}  // namespace detail
}  // namespace Database
}  // namespace ldx
