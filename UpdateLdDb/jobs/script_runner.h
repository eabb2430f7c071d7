// How the updater's jobs run their SQL scripts: a script is cut at every
// ';' and each piece runs as one statement, so that a job can report
// progress and stop between statements; a check script's first statement
// answers 1 when the database holds what the step should have left.
// Internal to the jobs. Stateless; a connection is used by one thread.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "ldx/core/database.h"

namespace updldb {
namespace detail {

// The pieces of `script` between its ';' separators, every piece kept (empty
// ones and the text after the last ';' included); none for an empty script.
std::vector<std::string> SplitStatements(const std::string& script);

// Runs the whole of `sql` (any number of statements) in one call. Throws
// ldx::DatabaseException(error_code) naming SQLite's result and message.
void ExecScript(sqlite3* db, const std::string& sql, int error_code);

// Runs each piece with one ';' added, in order. After piece i succeeds,
// calls after_statement(i + 1, pieces.size()), which may throw to stop. A
// failed piece throws ldx::DatabaseException(error_code).
void ExecStatements(sqlite3* db, const std::vector<std::string>& pieces, int error_code,
                    const std::function<void(std::size_t done, std::size_t total)>& after_statement);

// Judges `check_script` on `db` by its first statement alone: true when the
// first column of the last row it returns, read as an integer (NULL as 0),
// is 1. Throws ldx::Exception verify_base + 1 (empty script), + 2 (no
// statement) and ldx::DatabaseException verify_base + 3 (the statement
// failed).
bool CheckPasses(sqlite3* db, const std::string& check_script, int verify_base);

// Opens `path` and judges `check_script` by its first statement alone: the
// check passes when the first column of the last row it returns, read as an
// integer (NULL as 0), is 1. Throws ldx::Exception verify_base + 0 (cannot
// open), + 1 (empty script), + 2 (no statement), + 4 (the check failed) and
// ldx::DatabaseException verify_base + 3 (the statement failed). Returns the
// open connection for further checks.
ldx::Database::Handle RunCheck(const std::u16string& path, const std::string& check_script,
                               int verify_base);

}  // namespace detail
}  // namespace updldb
