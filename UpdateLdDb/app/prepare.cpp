#include "UpdateLdDb/app/prepare.h"

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "UpdateLdDb/app/db_backup.h"
#include "UpdateLdDb/app/texts.h"
#include "UpdateLdDb/jobs/db_update.h"
#include "UpdateLdDb/jobs/user_version.h"
#include "ldx/core/database.h"
#include "ldx/core/database_health.h"
#include "ldx/core/exception.h"
#include "ldx/core/host_paths.h"
#include "platform/fs.h"
#include "platform/utf.h"

namespace updldb {
namespace {

// How often a running check looks at the abort request.
constexpr std::chrono::milliseconds kAbortPollInterval{50};

// Interrupts the statement running on `db` while `*abort` is set, until it
// goes away. A progress handler would not do: SQLite calls none inside the
// walk of the b-trees, one instruction that takes most of a quick_check's
// time, whereas it looks for an interrupt at every page. The interrupt is
// repeated, since one that comes before the statement starts is dropped.
class AbortWatch {
 public:
  AbortWatch(sqlite3* db, const std::atomic<bool>* abort) {
    if (abort == nullptr) return;
    thread_ = std::thread([this, db, abort] {
      std::unique_lock<std::mutex> lock(mu_);
      while (!done_) {
        if (abort->load()) sqlite3_interrupt(db);
        done_changed_.wait_for(lock, kAbortPollInterval);
      }
    });
  }
  ~AbortWatch() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      done_ = true;
    }
    done_changed_.notify_one();
    if (thread_.joinable()) thread_.join();
  }
  AbortWatch(const AbortWatch&) = delete;
  AbortWatch& operator=(const AbortWatch&) = delete;

 private:
  std::mutex mu_;
  std::condition_variable done_changed_;
  bool done_ = false;  // guarded by mu_
  std::thread thread_;
};

// The first thing quick_check names in its first row: the row opens with a
// heading for the database ("*** in database main ***") on a line of its own.
std::string FirstFinding(std::string_view text) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    if (!line.empty() && !line.starts_with("*** ")) return std::string(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return std::string(text);
}

}  // namespace

PrepareInfo Prepare(const std::u16string& database_path, std::time_t now) {
  PrepareInfo info;
  info.database_path = database_path;
  info.backup_path = MakeBackupPath(database_path, now);
  info.user_version = -1;

  const std::string native = platform::Utf16ToUtf8(database_path);
  if (database_path.empty() || !platform::Exists(native)) {
    info.result = PrepareResult::kFileMissing;
    return info;
  }
  // Without the create flag: a file that vanished meanwhile is not made.
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(native.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
  ldx::Database::Handle handle(raw);
  if (rc != SQLITE_OK) {
    info.result = PrepareResult::kReadError;
    return info;
  }
  sqlite3_busy_timeout(handle.get(), ldx::Database::kBusyTimeoutMs);
  try {
    info.user_version = ldx::Database::GetUserVersion(handle.get());
    // A version-8 database made before version 8 gained its later indexes
    // is brought up to them; its version stays 8.
    const bool complete = info.user_version != 8 || DbIndexes08::Present(handle.get());
    info.result = info.user_version < 8 || !complete ? PrepareResult::kNeedsUpdate
                                                     : PrepareResult::kNewest;
  } catch (const ldx::Exception&) {
    info.result = PrepareResult::kReadError;
  }
  return info;
}

DamageCheck CheckForDamage(const std::u16string& database_path, const std::atomic<bool>* abort) {
  if (abort != nullptr && abort->load()) return {DamageCheckResult::kCancelled, {}};
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(platform::Utf16ToUtf8(database_path).c_str(), &raw,
                           SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr);
  ldx::Database::Handle handle(raw);
  if (rc == SQLITE_OK) {
    // Another connection's -wal is left for the backup's checkpoint, or, when
    // the file is damaged, for the operator to move away with it.
    sqlite3_db_config(handle.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_busy_timeout(handle.get(), ldx::Database::kBusyTimeoutMs);
  }
  const AbortWatch watch(handle.get(), rc == SQLITE_OK ? abort : nullptr);
  sqlite3_stmt* raw_statement = nullptr;
  if (rc == SQLITE_OK) {
    rc = sqlite3_prepare_v2(handle.get(), "PRAGMA quick_check", -1, &raw_statement, nullptr);
  }
  const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw_statement,
                                                                        sqlite3_finalize);
  if (rc == SQLITE_OK) rc = sqlite3_step(statement.get());
  if (rc == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0));
    const std::string_view result = text != nullptr ? text : "";
    if (result == "ok") return {DamageCheckResult::kWhole, {}};
    return {DamageCheckResult::kDamaged, FirstFinding(result)};
  }
  if ((rc & 0xff) == SQLITE_INTERRUPT) return {DamageCheckResult::kCancelled, {}};
  std::string words = handle ? sqlite3_errmsg(handle.get()) : sqlite3_errstr(rc);
  return {ldx::DamageWords(rc) != nullptr ? DamageCheckResult::kDamaged
                                          : DamageCheckResult::kUnreadable,
          std::move(words)};
}

std::u16string DocumentsFolder() {
  const std::string folder = ldx::DocumentsFolder();
  if (folder.empty() || !platform::CreateDirectories(folder)) return {};
  return platform::Utf8ToUtf16(folder);
}

std::u16string DefaultDatabasePath() {
  if (DocumentsFolder().empty()) return {};
  return platform::Utf8ToUtf16(ldx::DatabasePath(ldx::DefaultDataFolder()));
}

}  // namespace updldb
