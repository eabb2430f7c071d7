/*
 * Test helpers that turn a database into text. Query renders any SELECT, and RenderSchema and
 * RenderMasterRows build on it with fixed queries so that whole states compare as strings.
 * UserVersion opens a file and reads its stored version.
 */
#include "UpdateLdDb/jobs/tests/db_render.h"

#include <gtest/gtest.h>

#include <memory>

#include "UpdateLdDb/jobs/user_version.h"

namespace updldb_test {

std::string Query(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
    // Returns an empty string after recording the failure, so the caller's comparison still runs
    // and the test goes on.
    return {};
  }
  std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> stmt(raw, sqlite3_finalize);
  std::string out;
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    for (int i = 0; i < sqlite3_column_count(stmt.get()); ++i) {
      if (i > 0) out += '|';
      const auto* text = sqlite3_column_text(stmt.get(), i);
      // sqlite3_column_text gives null for an SQL NULL, which is rendered as the word NULL.
      out += text == nullptr ? "NULL" : reinterpret_cast<const char*>(text);
    }
    out += '\n';
  }
  if (rc != SQLITE_DONE) ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
  return out;
}

std::string RenderSchema(sqlite3* db) {
  std::string out;
  const std::string tables = Query(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
  std::size_t start = 0;
  // Walks the newline-ended lines that Query returned; each line is one table name, since the
  // query has a single column.
  for (std::size_t end; (end = tables.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string table = tables.substr(start, end - start);
    out += "table " + table + "\n";
    out += Query(db, "SELECT '  ' || name, type, \"notnull\", quote(dflt_value), pk FROM pragma_table_info('" +
                         table + "')");
    // key = 1 keeps only the indexed columns and drops the extra entries that xinfo also lists;
    // ordering by seqno keeps the index's column order.
    out += Query(db,
                 "SELECT '  index ' || l.name, l.\"unique\", l.origin, "
                 "(SELECT group_concat(name || CASE \"desc\" WHEN 1 THEN ' DESC' ELSE ' ASC' END, ',') "
                 " FROM (SELECT * FROM pragma_index_xinfo(l.name) WHERE key = 1 ORDER BY seqno)) "
                 "FROM pragma_index_list('" + table + "') AS l ORDER BY l.name");
  }
  // Views and triggers follow the tables; the indexes were already listed under their tables.
  out += Query(db, "SELECT type, name FROM sqlite_master WHERE type NOT IN ('table', 'index') ORDER BY name");
  return out;
}

std::string RenderMasterRows(sqlite3* db) {
  // The key range came with version 7.
  const bool has_keys = Query(db, "SELECT 1 FROM pragma_table_info('m_product') WHERE name = 'key_from'") == "1\n";
  return Query(db, std::string("SELECT 'product', model_code, dest_code, name") +
                       (has_keys ? ", key_from, key_to" : "") + " FROM m_product ORDER BY model_code, dest_code") +
         Query(db, "SELECT 'unit', id, quote(unit), description FROM m_unit_type ORDER BY id") +
         Query(db, "SELECT 'invalid', id, lang, name, description FROM m_invalid_data ORDER BY id, lang") +
         Query(db, "SELECT 'warning', id, lang, quote(name), quote(description) FROM m_warning_type "
                   "ORDER BY id, lang") +
         Query(db, "SELECT 'destination', id, name FROM m_destination ORDER BY id");
}

int UserVersion(const std::string& path) {
  ldx::Database::Handle handle = Open(path);
  if (!handle) {
    ADD_FAILURE() << "cannot open " << path;
    // A failed open gives -1 after the failure has been recorded.
    return -1;
  }
  return ldx::Database::GetUserVersion(handle.get());
}

}  // namespace updldb_test
