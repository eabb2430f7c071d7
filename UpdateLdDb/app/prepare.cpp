#include "UpdateLdDb/app/prepare.h"

#include <sqlite3.h>

#include "UpdateLdDb/app/db_backup.h"
#include "UpdateLdDb/app/texts.h"
#include "UpdateLdDb/jobs/db_update.h"
#include "UpdateLdDb/jobs/user_version.h"
#include "ldx/core/database.h"
#include "ldx/core/exception.h"
#include "ldx/core/host_paths.h"
#include "platform/fs.h"
#include "platform/utf.h"

namespace updldb {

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
