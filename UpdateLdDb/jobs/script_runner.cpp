/*
 * Runs the jobs' SQL. A script is split at ';' and its pieces run one by one, with a callback
 * after each. A check script is judged by the integer its first statement returns. RunCheck opens
 * the database and then calls CheckPasses, and each failure becomes an offset from the step's
 * verify base.
 */
#include "UpdateLdDb/jobs/script_runner.h"

#include <memory>

#include "UpdateLdDb/jobs/error_codes.h"
#include "ldx/core/exception.h"
#include "ldx/plugin/base/text_split.h"

namespace updldb {
namespace detail {

std::vector<std::string> SplitStatements(const std::string& script) {
  return korvex::Split(script.c_str(), ';');
}

void ExecScript(sqlite3* db, const std::string& sql, int error_code) {
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) ldx::Database::ThrowError(db, error_code, 0, rc);
}

void ExecStatements(sqlite3* db, const std::vector<std::string>& pieces, int error_code,
                    const std::function<void(std::size_t, std::size_t)>& after_statement) {
  std::string statement;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // One buffer is reused for every piece, and the ';' that the split removed is put back so each
    // piece is a whole statement.
    statement.assign(pieces[i]).push_back(';');
    ExecScript(db, statement, error_code);
    // The callback runs only after a success, so `done` counts finished statements; with 4 pieces
    // it sees 1/4, 2/4, 3/4 and 4/4.
    after_statement(i + 1, pieces.size());
  }
}

bool CheckPasses(sqlite3* db, const std::string& check_script, int verify_base) {
  if (check_script.empty()) throw ldx::Exception(verify_base + kCheckScriptEmptyOffset, 0);
  const std::vector<std::string> pieces = SplitStatements(check_script);
  if (pieces.empty()) throw ldx::Exception(verify_base + kCheckScriptNoStatementOffset, 0);

  // Only the first statement counts, run as written (no ';' added).
  const int failed = verify_base + kCheckStatementFailedOffset;
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db, pieces.front().c_str(), -1, &raw, nullptr);
  if (rc != SQLITE_OK) ldx::Database::ThrowError(db, failed, 0, rc);
  // The guard finalizes the statement on every exit, including when ThrowError throws during
  // stepping.
  std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> stmt(raw, sqlite3_finalize);
  bool passed = false;
  if (stmt) {  // null for a piece of only blanks and comments
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) passed = sqlite3_column_int(stmt.get(), 0) == 1;
    if (rc != SQLITE_DONE) ldx::Database::ThrowError(db, failed, 0, rc);
  }
  return passed;
}

ldx::Database::Handle RunCheck(const std::u16string& path, const std::string& check_script,
                               int verify_base) {
  ldx::Database::Handle handle(path.c_str());
  if (!handle) throw ldx::Exception(verify_base + kVerifyOpenFailedOffset, 0);
  if (!CheckPasses(handle.get(), check_script, verify_base)) {
    throw ldx::Exception(verify_base + kCheckFailedOffset, 0);
  }
  return handle;
}

}  // namespace detail
}  // namespace updldb
