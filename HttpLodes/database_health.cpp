#include "HttpLodes/database_health.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>
#include <vector>

#include "ldx/core/database.h"

namespace httplodes {
namespace {

namespace fs = std::filesystem;

// BackupSettings.dat, the manager's schedule: 1024 bytes, the backup folder
// NUL-terminated from byte 4, at most 255 bytes.
constexpr char kBackupSettingsFile[] = "BackupSettings.dat";
constexpr size_t kBackupSettingsSize = 1024;
constexpr size_t kBackupFolderOffset = 4;
constexpr size_t kBackupFolderBytes = 255;
// The manager's backups are always named so, whatever the database's name.
constexpr char kManagerCopyName[] = "Lodestar.db3";

// The newest backups named in the line; the count of the others follows.
constexpr size_t kBackupsNamed = 3;

struct Backup {
  std::string stamp;  // its time, digits only: names of both kinds sort alike
  std::string path;
};

// Whether `name` is a time stamp as `pattern` gives it ('9' a digit, any
// other character itself).
bool IsStamp(const std::string& name, std::string_view pattern) {
  if (name.size() != pattern.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (pattern[i] == '9' ? name[i] < '0' || name[i] > '9' : name[i] != pattern[i]) return false;
  }
  return true;
}

// The files `file` of the time-stamp folders `pattern` in `folder`.
void CollectBackups(const fs::path& folder, std::string_view pattern, const std::string& file,
                    std::vector<Backup>* backups) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!IsStamp(name, pattern)) continue;
    const fs::path copy = it->path() / file;
    std::error_code ignored;
    if (!fs::is_regular_file(copy, ignored)) continue;
    std::string stamp = name;
    stamp.erase(std::remove(stamp.begin(), stamp.end(), '_'), stamp.end());
    backups->push_back({std::move(stamp), copy.string()});
  }
}

// The folder of the manager's scheduled backups for the database folder
// `database_folder`: the one its schedule names, else its default.
fs::path ManagerBackupFolder(const fs::path& database_folder) {
  const fs::path data_folder = database_folder.parent_path();
  char bytes[kBackupSettingsSize] = {};
  std::ifstream settings(data_folder / kBackupSettingsFile, std::ios::binary);
  if (settings.read(bytes, sizeof bytes)) {
    const std::string folder(bytes + kBackupFolderOffset,
                             strnlen(bytes + kBackupFolderOffset, kBackupFolderBytes));
    if (!folder.empty()) return folder;
  }
  return database_folder / "Backup" / "AutoBackup";
}

}  // namespace

const char* DamageWords(int code) {
  switch (code & 0xff) {
    case SQLITE_CORRUPT:
      return "database disk image is malformed";
    case SQLITE_NOTADB:
      return "file is not a database";
    default:
      return nullptr;
  }
}

std::string DamagedDatabase(const std::string& path, const std::string& finding) {
  const fs::path database(path);
  const fs::path updater_folder = database.parent_path() / "Backup";
  const fs::path manager_folder = ManagerBackupFolder(database.parent_path());
  std::vector<Backup> backups;
  CollectBackups(updater_folder, "99999999999999", database.filename().string(), &backups);
  CollectBackups(manager_folder, "99999999_999999", kManagerCopyName, &backups);
  std::sort(backups.begin(), backups.end(), [](const Backup& a, const Backup& b) {
    return a.stamp != b.stamp ? a.stamp > b.stamp : a.path < b.path;
  });

  std::string line = "database " + path + " is damaged (" + finding + "): stop the server, " +
                     "move it and its -wal and -shm away, and copy a backup to " + path;
  if (backups.empty()) {
    return line + "; no backup found: the updater's go to " + updater_folder.string() +
           "/<time stamp>/, the manager's scheduled ones to " + manager_folder.string() +
           "/<time stamp>/";
  }
  line += "; backups, newest first: ";
  for (size_t i = 0; i < backups.size() && i < kBackupsNamed; ++i) {
    line += (i == 0 ? "" : ", ") + backups[i].path;
  }
  if (backups.size() > kBackupsNamed) {
    line += " (and " + std::to_string(backups.size() - kBackupsNamed) + " older)";
  }
  return line;
}

std::string WholeFileDamage(const std::string& path) {
  sqlite3* db = nullptr;
  // Read-only, and no checkpoint at the close: a reader of a database in
  // WAL mode reads what the -wal holds, and the -wal stays as it was.
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  std::string found;
  if (rc == SQLITE_OK) {
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_busy_timeout(db, ldx::Database::kBusyTimeoutMs);
    sqlite3_stmt* statement = nullptr;
    // quick_check, not integrity_check: it reads every page once and finds
    // what a cut file or overwritten pages leave (pages that are no b-tree
    // page, cells out of place, pages lost or used twice). integrity_check
    // would add a look-up in every index for every row, to match them: it
    // finds no damage of the file that the pages do not show already, and
    // costs more the less the indexes follow the rows' order. One finding is
    // enough to say the file is damaged.
    rc = sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &statement, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
      std::string result = text != nullptr ? text : "";
      if (result != "ok") {
        // "*** in database main ***" heads the findings of an attached
        // database's check too: only the finding counts.
        constexpr std::string_view kHead = "*** in database main ***\n";
        if (result.starts_with(kHead)) result.erase(0, kHead.size());
        std::replace(result.begin(), result.end(), '\n', ' ');
        found = "SQLite's quick_check: " + result;
      }
    } else if (DamageWords(rc) != nullptr) {
      found = sqlite3_errmsg(db);
    }
    sqlite3_finalize(statement);
  } else if (DamageWords(rc) != nullptr) {
    found = DamageWords(rc);
  }
  sqlite3_close(db);
  return found;
}

}  // namespace httplodes
