/*
 * Formats the variant and the serial into a fixed SELECT and runs it through ExecSelect with the
 * object's own connection, cancel flag and code. The serial appears three times as a hexadecimal
 * literal, so SQLite itself extracts the product key and destination fields. Each returned row
 * replaces the result kept so far.
 */
#include "ldx/plugin/db/product.h"

#include "ldx/core/format.h"
#include "ldx/plugin/db/error_codes.h"
#include "ldx/plugin/db/exec_select.h"
#include "ldx/plugin/db/statement.h"

namespace ldx {
namespace Database {

namespace {

// The serial is pasted as a hexadecimal integer literal and the variant as a
// decimal one: both are numbers this program formats, never request text.
constexpr const char* kSql =
    "SELECT     model_code, \t dest_code,     CASE %d"
    "        WHEN 1 THEN name || '-TC'"
    "        WHEN 2 THEN name || '-Pt'"
    "        WHEN 3 THEN name || '-V'"
    "        WHEN 4 THEN name || '-mA'"
    "        WHEN 5 THEN name || '-P'"
    "        WHEN 6 THEN name || '-Lx'"
    "        ELSE name    END as model_name,\t key_from, \t key_to  FROM     m_product  WHERE "
    "    key_from <= ((%s >> 16) & 0xFF ) AND     key_to >= ((%s >> 16) & 0xFF ) AND "
    "    dest_code =(%s >> 28) & 0x0F; ";

}  // namespace

std::shared_ptr<Product::Result> Product::get() const {
  if (connection == nullptr) Throw(code, kProductNoConnection);
  // Eight zero-padded digits: serial 0x12345678 gives "0x12345678", whose key field is 0x34 and
  // whose destination is 1.
  const std::string literal = korvex::Format("0x%08X", serial);
  const std::string sql =
      korvex::Format(kSql, variant, literal.c_str(), literal.c_str(), literal.c_str());
  std::shared_ptr<Result> result;
  SelectQuery query;
  query.reuse = true;
  query.sql = sql.c_str();
  query.code = kProductSelectCode;
  // Columns 3 and 4 (key_from, key_to) are not read, and a null name leaves model_name empty.
  query.onRow = [&result](sqlite3_stmt* stmt) {
    auto row = std::make_shared<Result>();
    row->model_code = sqlite3_column_int(stmt, 0);
    row->dest_code = sqlite3_column_int(stmt, 1);
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 2));
    if (name != nullptr) row->model_name = name;
    result = std::move(row);
  };
  ExecSelect(query, connection, cancel);
  return result;
}

}  // namespace Database
}  // namespace ldx
