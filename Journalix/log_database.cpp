#include "Journalix/log_database.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "Journalix/backup_copy.h"
#include "Journalix/error_codes.h"
#include "ldx/core/database.h"
#include "ldx/core/exception.h"
#include "ldx/core/format.h"

namespace journalix {
namespace {

namespace fs = std::filesystem;

constexpr char kBaseName[] = "LdxLog";
constexpr char kFileExtension[] = "db3";
constexpr char kArchiveExtension[] = "zip";

constexpr char kCreateScript[] =
    "CREATE TABLE log_table ("
    "id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,"
    "unixtime NUMERIC NOT NULL,"
    "localtime TEXT NOT NULL,"
    "tag TEXT NOT NULL,"
    "subject TEXT NOT NULL,"
    "data BLOB"
    ");"
    "CREATE INDEX idx_log_table_unixtime ON log_table (unixtime ASC);"
    "CREATE INDEX idx_log_table_tag ON log_table (tag ASC);"
    "CREATE INDEX idx_log_table_subject ON log_table (subject ASC);";

[[noreturn]] void Throw(sqlite3* db, int code, int rc) {
  ldx::Database::ThrowError(db, code, 0, rc);
}

std::error_code LastError() { return std::error_code(errno, std::generic_category()); }

// The number of a store's own numbered name "LdxLog_<digits>.<extension>",
// 0 for any other name. Throws 3045 for a number beyond 32 bits.
int64_t NumberOf(const std::string& name, std::string_view extension) {
  const std::string prefix = std::string(kBaseName) + "_";
  const auto dot = name.rfind('.');
  if (name.rfind(prefix, 0) != 0 || dot == std::string::npos) return 0;
  if (std::string_view(name).substr(dot + 1) != extension) return 0;
  const std::string digits = name.substr(prefix.size(), dot - prefix.size());
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
  int64_t number = 0;
  const auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (err != std::errc() || number >= INT32_MAX) throw ldx::Exception(kBackupNumberTooLarge, 0);
  return number;
}

// The folder's numbered files of one extension, lowest number first.
std::vector<std::pair<int64_t, std::string>> Numbered(const std::string& folder,
                                                      std::string_view extension) {
  std::vector<std::pair<int64_t, std::string>> numbered;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const int64_t number = NumberOf(entry.path().filename().string(), extension);
    if (number > 0) numbered.emplace_back(number, entry.path().string());
  }
  std::sort(numbered.begin(), numbered.end());
  return numbered;
}

std::vector<std::string> PathsOf(std::vector<std::pair<int64_t, std::string>> numbered) {
  std::vector<std::string> paths;
  paths.reserve(numbered.size());
  for (auto& [number, path] : numbered) paths.push_back(std::move(path));
  return paths;
}

}  // namespace

LogDatabase::LogDatabase() = default;

LogDatabase::~LogDatabase() { Close(); }

std::string LogDatabase::CurrentPath() const {
  return current_dir + "/" + kBaseName + "Current." + kFileExtension;
}

void LogDatabase::Close() {
  sqlite3_finalize(insert_);
  insert_ = nullptr;
  if (db_ != nullptr) (void)sqlite3_close_v2(db_);  // nothing to do about a failed close
  db_ = nullptr;
}

void LogDatabase::Open(const std::string& path) {
  if (db_ != nullptr) throw ldx::Exception(kAlreadyOpen, 0);
  // Create the file ourselves so it is private from its first byte; SQLite
  // gives its journal the same mode.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    throw FileError(kOpenFailed,
                    "the log file " + path + " cannot be opened: " + LastError().message());
  }
  ::close(fd);
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    sqlite3_close(db);
    throw ldx::Exception(kOpenFailed, 0);
  }
  db_ = db;
  sqlite3_busy_timeout(db_, ldx::Database::kBusyTimeoutMs);
  try {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(
        db_, "SELECT * FROM sqlite_master WHERE type='table' AND name='log_table'", -1, &stmt,
        nullptr);
    if (rc != SQLITE_OK) Throw(db_, kTableExistsQuery, rc);
    rc = sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) Throw(db_, kTableExistsQuery, rc);
    if (rc == SQLITE_DONE) CreateTable();

    rc = sqlite3_prepare_v2(db_, "select count(id) from log_table;", -1, &stmt, nullptr);
    if (rc != SQLITE_OK) Throw(db_, kCountFailed, rc);
    rc = sqlite3_step(stmt);
    if (rc != SQLITE_ROW) {
      sqlite3_finalize(stmt);
      Throw(db_, kCountFailed, rc);
    }
    row_count_ = sqlite3_column_int(stmt, 0);
    sqlite3_finalize(stmt);
  } catch (...) {
    Close();
    throw;
  }
}

void LogDatabase::CreateTable() {
  int rc = sqlite3_exec(db_, kCreateScript, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) Throw(db_, kCreateTableFailed, rc);
  const std::string pragma = korvex::Format("PRAGMA user_version = %d", kSchemaVersion);
  rc = sqlite3_exec(db_, pragma.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) Throw(db_, kSetUserVersion, rc);
}

void LogDatabase::OpenCurrent() {
  if (db_ == nullptr) Open(CurrentPath());
  if (db_ == nullptr) throw ldx::Exception(kNoConnection, 0);
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &stmt, nullptr);
  if (rc != SQLITE_OK) Throw(db_, kGetUserVersion, rc);
  rc = sqlite3_step(stmt);
  const int version = rc == SQLITE_ROW ? sqlite3_column_int(stmt, 0) : -1;
  sqlite3_finalize(stmt);
  if (rc != SQLITE_ROW) Throw(db_, kGetUserVersion, rc);
  // An older file is never written to: it is numbered like a full one.
  if (version >= kSchemaVersion) return;
  if (const std::optional<MoveFailure> failed = Rotate()) {
    Close();
    throw FileError(kMoveFailed, "the log file " + CurrentPath() +
                                     " of an older version cannot be renamed to " +
                                     fs::path(failed->numbered).filename().string() + ": " +
                                     failed->error.message());
  }
}

void LogDatabase::Insert(const Row& row) {
  int rc;
  // One statement serves every insert into the open file; it is finalized
  // when the file is closed.
  if (insert_ == nullptr) {
    rc = sqlite3_prepare_v2(
        db_, "INSERT INTO log_table (unixtime, localtime, tag, subject, data) VALUES (?,?,?,?,?);",
        -1, &insert_, nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_finalize(insert_);
      insert_ = nullptr;
      Throw(db_, kInsertPrepare, rc);
    }
  }
  if ((rc = sqlite3_reset(insert_)) != SQLITE_OK) Throw(db_, kInsertReset, rc);

  const int64_t now = ::time(nullptr);
  if ((rc = sqlite3_bind_int64(insert_, 1, now)) != SQLITE_OK) Throw(db_, kInsertBindTime, rc);
  if (now != local_time_of_) {
    local_time_text_ = LocalStandardTimeText(now);
    local_time_of_ = now;
  }
  rc = sqlite3_bind_text(insert_, 2, local_time_text_.c_str(), -1, SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) Throw(db_, kInsertBindLocalTime, rc);
  rc = sqlite3_bind_text(insert_, 3, row.tag.data(), static_cast<int>(row.tag.size()),
                         SQLITE_STATIC);
  if (rc != SQLITE_OK) Throw(db_, kInsertBindTag, rc);
  rc = sqlite3_bind_text(insert_, 4, row.subject.data(), static_cast<int>(row.subject.size()),
                         SQLITE_STATIC);
  if (rc != SQLITE_OK) Throw(db_, kInsertBindSubject, rc);
  rc = row.data.empty() ? sqlite3_bind_null(insert_, 5)
                        : sqlite3_bind_blob(insert_, 5, row.data.data(),
                                            static_cast<int>(row.data.size()), SQLITE_STATIC);
  if (rc != SQLITE_OK) Throw(db_, kInsertBindData, rc);

  while ((rc = sqlite3_step(insert_)) == SQLITE_BUSY) {
  }
  // Resetting releases the bound bytes (bound without a copy) and reports
  // the step's error.
  const int reset = sqlite3_reset(insert_);
  if (rc != SQLITE_DONE) Throw(db_, kInsertStep, reset != SQLITE_OK ? reset : rc);
}

std::optional<LogDatabase::MoveFailure> LogDatabase::Rotate() {
  Close();
  const std::string current = CurrentPath();
  MoveFailure failure;
  std::string numbered;
  // A file is never renamed apart from its journal: a batch that failed on
  // a full disk would be in it, and written again into the next file.
  failure.error = SettleJournal(current);
  {
    std::lock_guard<std::mutex> lock(number_mu_);
    failure.numbered = GetNewBackupFilePath();
    // A rename is all a rotation costs: to the backup folder where it is on
    // this file system and takes it, else under the same number beside the
    // current file, from where the archiver's thread moves it on.
    if (!failure.error) {
      std::error_code closed;
      // A backup disk's mount point with no disk on it takes nothing: what
      // went into the folder below would be hidden once the disk is back.
      const BackupFolder folder = BackupFolder::Open(backup_dir, closed, backup_mount_point);
      if (!closed && !RenameNew(current, folder, fs::path(failure.numbered).filename().string())) {
        numbered = failure.numbered;
      } else if (!(failure.error = RenameNew(current, WaitingPathOf(failure.numbered)))) {
        numbered = WaitingPathOf(failure.numbered);
      }
    }
    if (!numbered.empty()) {
      last_number_ = NumberOf(fs::path(numbered).filename().string(), kFileExtension);
    }
  }
  if (!numbered.empty() && rotated) rotated(numbered);
  Open(current);
  if (numbered.empty()) return failure;
  return std::nullopt;
}

std::error_code LogDatabase::SettleJournal(const std::string& path) const {
  const std::string journal = path + "-journal";
  struct stat st;
  if (::lstat(journal.c_str(), &st) != 0) return {};
  // SQLite rolls a hot journal back when the file is next read.
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, ldx::Database::kBusyTimeoutMs);
    (void)sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
  }
  sqlite3_close(db);
  // What is left is hot only when its first byte is not 0, as SQLite
  // judges it; one that is not (a writer killed as it began its journal)
  // holds nothing and would only make the next file look hot.
  const int fd = ::open(journal.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {};
  char first = 0;
  const ssize_t n = ::pread(fd, &first, 1, 0);
  ::close(fd);
  if (n == 1 && first != 0) return std::make_error_code(std::errc::device_or_resource_busy);
  if (::unlink(journal.c_str()) != 0 && errno != ENOENT) return LastError();
  return {};
}

namespace {

// What a hidden name of the store's own in the backup folder is: the copy
// of a numbered file under way (".LdxLog_0002.db3.partial-XXXXXX"), the
// folder of an archive under way (".LdxLog_0002.zip.partial-XXXXXX"), or
// another's name, which is never touched.
enum class Hidden { kNone, kCopy, kArchive };
Hidden HiddenKind(const std::string& name) {
  const std::string prefix = std::string(".") + kBaseName + "_";
  const size_t suffix = name.rfind(kCopyMarker);
  if (name.rfind(prefix, 0) != 0 || suffix == std::string::npos ||
      name.size() != suffix + std::strlen(kCopyMarker) + 6) {
    return Hidden::kNone;
  }
  const std::string numbered = name.substr(1, suffix - 1);
  try {
    if (NumberOf(numbered, kArchiveExtension) > 0) return Hidden::kArchive;
    if (NumberOf(numbered, kFileExtension) > 0) return Hidden::kCopy;
  } catch (const ldx::Exception&) {
    // Not a number the store makes.
  }
  return Hidden::kNone;
}

}  // namespace

std::vector<std::string> HiddenCopies(int dir, bool archives) {
  std::vector<std::string> hidden;
  for (std::string& name : NamesIn(dir)) {
    const Hidden kind = HiddenKind(name);
    if (kind == Hidden::kCopy || (archives && kind == Hidden::kArchive)) {
      hidden.push_back(std::move(name));
    }
  }
  return hidden;
}

std::vector<std::string> RemoveUnheldCopies(int dir, const std::vector<std::string>& names,
                                            const std::function<bool()>& stopping) {
  std::vector<std::string> left;
  for (const std::string& name : names) {
    // A copy is a regular file, an archive under way a folder: a name of
    // either kind that stands for the other is not the store's.
    const Hidden kind = HiddenKind(name);
    const bool done = kind == Hidden::kArchive ? RemoveUnheldFolder(dir, name, stopping)
                      : kind == Hidden::kCopy  ? RemoveUnheldFile(dir, name, stopping)
                                               : true;
    if (!done) left.push_back(name);
  }
  return left;
}

bool LogDatabase::BackupOnAnotherDisk() const {
  struct stat current, backup;
  return ::stat(current_dir.c_str(), &current) == 0 && ::stat(backup_dir.c_str(), &backup) == 0 &&
         current.st_dev != backup.st_dev;
}

std::vector<std::string> LogDatabase::NumberedFiles() const {
  return PathsOf(Numbered(backup_dir, kFileExtension));
}

std::vector<std::string> LogDatabase::FilesLeft(bool archiving) const {
  std::vector<std::pair<int64_t, std::string>> left;
  if (backup_dir != current_dir) left = Numbered(current_dir, kFileExtension);
  if (archiving) {
    auto numbered = Numbered(backup_dir, kFileExtension);
    left.insert(left.end(), std::make_move_iterator(numbered.begin()),
                std::make_move_iterator(numbered.end()));
    // The waiting file of a number is settled before the backup folder's
    // file of that number is archived: the two may be one file's copies.
    std::stable_sort(left.begin(), left.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  return PathsOf(std::move(left));
}

std::string LogDatabase::WaitingPathOf(const std::string& numbered_path) const {
  return current_dir + "/" + fs::path(numbered_path).filename().string();
}

std::string LogDatabase::GetNewBackupFilePath() {
  // The waiting files first: one the archiver's thread moves meanwhile is
  // in the backup folder when that is listed.
  int64_t highest = last_number_;
  if (backup_dir != current_dir) {
    for (const auto& [number, path] : Numbered(current_dir, kFileExtension)) {
      highest = std::max(highest, number);
    }
  }
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(backup_dir, ec)) {
    const std::string name = entry.path().filename().string();
    highest =
        std::max({highest, NumberOf(name, kFileExtension), NumberOf(name, kArchiveExtension)});
  }
  return backup_dir + "/" +
         korvex::Format("%s_%04d.%s", kBaseName, static_cast<int>(highest + 1), kFileExtension);
}

std::string LogDatabase::ReserveBackupFilePath() {
  std::lock_guard<std::mutex> lock(number_mu_);
  std::string path = GetNewBackupFilePath();
  last_number_ = NumberOf(fs::path(path).filename().string(), kFileExtension);
  return path;
}

bool LogDatabase::Saves(std::u16string_view tag) const {
  if (saved_tags.size() == 1 && *saved_tags.begin() == u"ALL") return true;
  return saved_tags.find(tag) != saved_tags.end();
}

std::string ArchivePathOf(const std::string& numbered_path) {
  return numbered_path.substr(0, numbered_path.rfind('.') + 1) + kArchiveExtension;
}

std::string LocalStandardTimeText(int64_t unix_seconds) {
  tzset();
  const time_t local = static_cast<time_t>(unix_seconds - ::timezone);  // timezone: seconds west
  struct tm tm;
  if (gmtime_r(&local, &tm) == nullptr) return {};
  char buf[32];
  const size_t n = strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return std::string(buf, n);
}

LogDatabase::TagSet ParseSaveTags(const std::u16string& value) {
  LogDatabase::TagSet tags;
  size_t start = 0;
  while (true) {
    const size_t comma = value.find(u',', start);
    std::u16string piece =
        value.substr(start, comma == std::u16string::npos ? std::u16string::npos : comma - start);
    const auto first = piece.find_first_not_of(u" \t");
    const auto last = piece.find_last_not_of(u" \t");
    tags.insert(first == std::u16string::npos ? std::u16string()
                                              : piece.substr(first, last - first + 1));
    if (comma == std::u16string::npos) break;
    start = comma + 1;
  }
  return tags;
}

}  // namespace journalix
