/*
 * Creates and fills a new database. Execute makes the folder and a private file, then runs the
 * base script and the master script in one transaction, stores the schema version and commits.
 * Verify reopens the file through the check script and compares the version. Undo relies on
 * created_file_, which only Execute sets.
 */
#include "UpdateLdDb/jobs/db_create_new.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <thread>

#include "UpdateLdDb/jobs/error_codes.h"
#include "UpdateLdDb/jobs/file_removal.h"
#include "UpdateLdDb/jobs/script_runner.h"
#include "UpdateLdDb/jobs/user_version.h"
#include "ldx/core/database.h"
#include "ldx/core/exception.h"
#include "ldx/plugin/base/directory_name.h"
#include "platform/fs.h"
#include "platform/utf.h"

namespace {
// The version written by Execute and required by Verify.
constexpr int kNewDatabaseVersion = ldx::Database::kSchemaVersion;
}  // namespace

DbCreateNew::DbCreateNew(std::u16string database_path, std::string base_script,
                         std::string master_script, std::string check_script)
    : DbBase(std::move(database_path), std::move(master_script), std::move(check_script)),
      base_script_(std::move(base_script)) {}

void DbCreateNew::Pause() const {
  // A pause of zero or less skips the sleep.
  if (statement_pause_.count() > 0) std::this_thread::sleep_for(statement_pause_);
}

void DbCreateNew::Execute() {
  // The data folder holds mail addresses and device data: folders made for
  // it are the owner's alone, and so is the database.
  const std::u16string folder = korvex::GetDirectoryName(database_path());
  // An empty folder means the path has no directory part. The job then fails before any file is
  // touched.
  if (folder.empty() || !platform::CreateDirectories(platform::Utf16ToUtf8(folder), 0700)) {
    throw ldx::Exception(updldb::kCreateFolderFailed, 0);
  }

  const std::filesystem::path file = updldb::detail::NativePath(database_path());
  if (discard_existing_file_) updldb::detail::RemoveDatabaseFile(file);
  // Undo may delete only what this run brought into being.
  std::error_code ec;
  // A file that already exists, or a failed existence check, counts as not created, so Undo leaves
  // it alone.
  created_file_ = !std::filesystem::exists(file, ec) && !ec;
  // Made here rather than by SQLite, so that it is private from its first
  // byte; SQLite gives its journals the mode of the database.
  if (created_file_) {
    // O_EXCL fails if a file appeared since the check, and O_NOFOLLOW refuses a final symbolic
    // link. The descriptor closes at once because SQLite opens the file itself.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw ldx::Exception(updldb::kCreateOpenFailed, errno);
    ::close(fd);
  }

  ldx::Database::Handle handle(database_path().c_str());
  if (!handle) throw ldx::Exception(updldb::kCreateOpenFailed, 0);
  sqlite3* db = handle.get();

  ldx::Database::Transaction transaction(db);
  updldb::detail::ExecScript(db, base_script_, updldb::kCreateBaseScriptFailed);
  Pause();
  ThrowIfCancelled();

  if (script().empty()) throw ldx::Exception(updldb::kCreateMasterScriptEmpty, 0);
  updldb::detail::ExecStatements(
      db, updldb::detail::SplitStatements(script()), updldb::kCreateMasterStatementFailed,
      [this](std::size_t done, std::size_t total) {
        // Percent of statements done; for example, 3 of 12 gives 25.
        set_progress(static_cast<double>(done) * 100.0 / static_cast<double>(total));
        Pause();
        ThrowIfCancelled();
      });

  ldx::Database::SetUserVersion(db, kNewDatabaseVersion);
  transaction.Commit();
}

void DbCreateNew::Verify() {
  ldx::Database::Handle handle =
      updldb::detail::RunCheck(database_path(), check_script(), updldb::kCreateVerifyOpenFailed);
  if (ldx::Database::GetUserVersion(handle.get()) != kNewDatabaseVersion) {
    throw ldx::Exception(updldb::kCreateVersionNot8, 0);
  }
  set_progress(100.0);
}

void DbCreateNew::Undo() noexcept {
  if (!created_file_) return;
  updldb::detail::RemoveDatabaseFile(updldb::detail::NativePath(database_path()));
  // Clearing the flag turns a second Undo into a no-op.
  created_file_ = false;
}
