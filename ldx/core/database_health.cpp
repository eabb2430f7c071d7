#include "ldx/core/database_health.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>
#include <vector>

#include "ldx/core/database.h"

namespace ldx {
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

// The first bytes of every SQLite 3 database file.
constexpr char kSqliteHeader[] = "SQLite format 3";  // and its NUL: 16 bytes

// The tables every schema version has under the same name, from the first
// (version 0) on: the updater's backups of an older version hold them too.
// Another program's database, or an empty one, lacks them.
constexpr const char* kEveryVersionsTables[] = {
    "t_ch_property",   "t_ex_contact",   "t_location",  "t_recdata",
    "t_recdata_index", "t_rssi",         "t_battery",   "t_warning",
    "m_destination",   "m_warning_type", "m_unit_type", "m_invalid_data",
};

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

// What running `sql` up to its first row met: SQLITE_OK when it ran, with a
// row or without, else the failure's code and SQLite's words for it.
struct Run {
  int code = SQLITE_OK;
  std::string words;
};

Run FirstRow(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  Run run;
  run.code = sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
  if (run.code == SQLITE_OK) run.code = sqlite3_step(statement);
  if (run.code == SQLITE_ROW || run.code == SQLITE_DONE) {
    run.code = SQLITE_OK;
  } else {
    run.words = sqlite3_errmsg(db);
  }
  sqlite3_finalize(statement);
  return run;
}

// Whether SQLite runs `sql` along its b-tree only, without a sorter: an
// ORDER BY that the b-tree's order does not give would read all of it.
bool WalksItsTree(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &statement, nullptr) !=
      SQLITE_OK) {
    sqlite3_finalize(statement);
    return false;
  }
  bool walks = true;
  while (walks && sqlite3_step(statement) == SQLITE_ROW) {
    const auto* detail = reinterpret_cast<const char*>(sqlite3_column_text(statement, 3));
    walks = detail == nullptr || std::strstr(detail, "TEMP B-TREE") == nullptr;
  }
  sqlite3_finalize(statement);
  return walks;
}

// `name` as an SQL identifier.
std::string Quoted(const std::string& name) {
  std::string quoted = "\"";
  for (const char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// The clause " WHERE …" of the partial index that `create` makes, "" when
// none shows: INDEXED BY a partial index answers only queries whose WHERE
// implies its own. A clause read wrong fails to prepare, and is no damage.
std::string PartialIndexClause(const std::string& create) {
  std::string upper = create;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  const size_t at = upper.rfind("WHERE");
  if (at == std::string::npos || at == 0 ||
      !std::isspace(static_cast<unsigned char>(upper[at - 1]))) {
    return "";
  }
  return " " + create.substr(at);
}

// " ORDER BY …" that walks the index `index` backwards, from its last
// entry; "" when one of its keys is an expression, which no ORDER BY names
// plainly.
std::string BackwardsOrder(sqlite3* db, const std::string& index) {
  sqlite3_stmt* statement = nullptr;
  std::string order;
  if (sqlite3_prepare_v2(db, ("PRAGMA main.index_xinfo(" + Quoted(index) + ")").c_str(), -1,
                         &statement, nullptr) == SQLITE_OK) {
    // seqno, cid, name, desc, coll, key
    while (sqlite3_step(statement) == SQLITE_ROW) {
      if (sqlite3_column_int(statement, 5) == 0) continue;  // the row's key, not the index's
      const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(statement, 2));
      const auto* collation = reinterpret_cast<const char*>(sqlite3_column_text(statement, 4));
      if (sqlite3_column_int(statement, 1) < 0 || name == nullptr || collation == nullptr) {
        order.clear();
        break;
      }
      order += std::string(order.empty() ? " ORDER BY " : ", ") + Quoted(name) + " COLLATE " +
               Quoted(collation) + (sqlite3_column_int(statement, 3) != 0 ? " ASC" : " DESC");
    }
  }
  sqlite3_finalize(statement);
  return order;
}

// FrameDamage on the open connection `db`.
std::string FrameDamageOf(sqlite3* db) {
  // The first statement reads the header (SQLite finds a file shorter than
  // the page count there says, counting the pages the -wal holds: a file
  // read on its own would be cut short while a checkpoint is unfinished)
  // and the whole schema, which it parses.
  struct Tree {
    std::string type, name, table, create;
  };
  std::vector<Tree> trees;
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare_v2(db,
                              "SELECT type, name, tbl_name, sql FROM main.sqlite_schema "
                              "WHERE type IN ('table', 'index') AND rootpage > 0 ORDER BY rootpage",
                              -1, &statement, nullptr);
  auto text = [&statement](int column) {
    const auto* value = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return std::string(value != nullptr ? value : "");
  };
  while (rc == SQLITE_OK && (rc = sqlite3_step(statement)) == SQLITE_ROW) {
    rc = SQLITE_OK;
    trees.push_back({text(0), text(1), text(2), text(3)});
  }
  std::string found =
      rc != SQLITE_DONE && DamageWords(rc) != nullptr ? std::string(sqlite3_errmsg(db)) : "";
  sqlite3_finalize(statement);
  if (rc != SQLITE_DONE) return found;

  // Each table and index from its root down to its first entry and to its
  // last: a few pages each, whatever the file's size. A statement that
  // cannot run for another reason than damage (a table of a module this
  // build lacks, a key SQLite cannot walk backwards) leaves its end unread.
  for (const Tree& tree : trees) {
    const bool index = tree.type == "index";
    const std::string from = "SELECT 1 FROM main." + Quoted(tree.table) +
                             (index ? " INDEXED BY " + Quoted(tree.name) : " NOT INDEXED");
    std::string where;
    Run first = FirstRow(db, from + " LIMIT 1");
    if (index && first.code == SQLITE_ERROR) {
      where = PartialIndexClause(tree.create);
      if (!where.empty()) first = FirstRow(db, from + where + " LIMIT 1");
    }
    const std::string what = (index ? "index " : "table ") + tree.name;
    if (DamageWords(first.code) != nullptr) {
      return first.words + ", met at the first entry of " + what;
    }
    if (first.code != SQLITE_OK) continue;
    // A table without rowid has none to order by, and one with a column
    // named so would be sorted: either is left at its first entry.
    const std::string order = index ? BackwardsOrder(db, tree.name) : " ORDER BY rowid DESC";
    const std::string last = from + where + order + " LIMIT 1";
    if (order.empty() || !WalksItsTree(db, last)) continue;
    if (const Run run = FirstRow(db, last); DamageWords(run.code) != nullptr) {
      return run.words + ", met at the last entry of " + what;
    }
  }
  return "";
}

// `path` as an SQLite URI that opens it immutable: read as it lies, with no
// -wal or -shm made beside it (a backup has none, and a read-only open of a
// file in WAL mode would leave both there).
std::string ImmutableUri(const std::string& path) {
  std::string uri = "file:";
  for (const char c : path) {
    if (c == '%' || c == '?' || c == '#') {
      static constexpr char kHex[] = "0123456789ABCDEF";
      uri += '%';
      uri += kHex[static_cast<unsigned char>(c) >> 4];
      uri += kHex[static_cast<unsigned char>(c) & 0xF];
    } else {
      uri += c;
    }
  }
  return uri + "?immutable=1";
}

// Whether the open database `db` has every table of kEveryVersionsTables.
bool HasEveryVersionsTables(sqlite3* db) {
  std::string sql = "SELECT count(*) FROM main.sqlite_schema WHERE type = 'table' AND name IN (";
  for (const char* table : kEveryVersionsTables) {
    sql += std::string(sql.back() == '(' ? "'" : ", '") + table + "'";
  }
  sql += ")";
  sqlite3_stmt* statement = nullptr;
  bool has = sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
             sqlite3_step(statement) == SQLITE_ROW &&
             sqlite3_column_int64(statement, 0) ==
                 static_cast<sqlite3_int64>(std::size(kEveryVersionsTables));
  sqlite3_finalize(statement);
  return has;
}

// Whether the backup `path` holds this system's database, its frame whole.
// An empty file, or an SQLite file with no tables or another program's,
// opens as a database too, and put in place would leave the server an
// empty one.
bool HoldsWholeDatabase(const std::string& path) {
  if (ReadFileHeader(path, nullptr) != FileHeader::kSqlite) return false;
  sqlite3* db = nullptr;
  bool holds = sqlite3_open_v2(ImmutableUri(path).c_str(), &db,
                               SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) == SQLITE_OK;
  holds = holds && HasEveryVersionsTables(db) && FrameDamageOf(db).empty();
  sqlite3_close(db);
  return holds;
}

}  // namespace

FileHeader ReadFileHeader(const std::string& path, int* error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (error != nullptr) *error = errno;
    return FileHeader::kUnreadable;
  }
  char header[sizeof kSqliteHeader] = {};
  size_t got = 0;
  while (got < sizeof header) {
    const ssize_t n = read(fd, header + got, sizeof header - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (error != nullptr) *error = errno;
      close(fd);
      return FileHeader::kUnreadable;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  if (got == 0) return FileHeader::kEmpty;
  return got == sizeof header && std::memcmp(header, kSqliteHeader, sizeof header) == 0
             ? FileHeader::kSqlite
             : FileHeader::kOther;
}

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

  // SQLite keeps the -wal and -shm beside the file a link leads to: a
  // backup copied through the link, with the log beside the link's name
  // removed, would get the live log replayed over it at the next start.
  // Links to the folders above lead to the same file and the same log.
  std::string file = path;
  std::string named = path;
  std::error_code ec;
  if (fs::is_symlink(database, ec)) {
    const fs::path target = fs::canonical(database, ec);
    if (!ec) {
      file = target.string();
      named += " (a link to " + file + ")";
    }
  }
  std::string line = "database " + named + " is damaged (" + finding + "): stop the server, move " +
                     (file == path ? "it" : file) +
                     " and its -wal and -shm away, and copy a backup to " + file;
  if (backups.empty()) {
    return line + "; no backup found: the updater's go to " + updater_folder.string() +
           "/<time stamp>/, the manager's scheduled ones to " + manager_folder.string() +
           "/<time stamp>/";
  }
  // A copy cut short, or damaged itself, would only be put in place to fail
  // again, and an empty one to serve nothing: the newest that hold the
  // database whole are named, the older ones counted unread.
  std::vector<std::string> whole;
  size_t looked = 0;
  while (looked < backups.size() && whole.size() < kBackupsNamed) {
    const std::string& copy = backups[looked++].path;
    if (HoldsWholeDatabase(copy)) whole.push_back(copy);
  }
  if (whole.empty()) {
    return line + "; no backup that holds a whole database found: the updater's go to " +
           updater_folder.string() + "/<time stamp>/, the manager's scheduled ones to " +
           manager_folder.string() + "/<time stamp>/";
  }
  line += "; backups, newest first: ";
  for (size_t i = 0; i < whole.size(); ++i) line += (i == 0 ? "" : ", ") + whole[i];
  if (looked < backups.size()) {
    line += " (and " + std::to_string(backups.size() - looked) + " older)";
  }
  return line;
}

std::string FrameDamage(const std::string& path) {
  sqlite3* db = nullptr;
  // Read-only, and no checkpoint at the close: a reader of a database in
  // WAL mode reads what the -wal holds, and the -wal stays as it was.
  const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  std::string found;
  if (rc == SQLITE_OK) {
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_busy_timeout(db, ldx::Database::kBusyTimeoutMs);
    found = FrameDamageOf(db);
  } else if (DamageWords(rc) != nullptr) {
    found = DamageWords(rc);
  }
  sqlite3_close(db);
  return found;
}

}  // namespace ldx
