#include "HttpLodesMng/core/scheduled_backup.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <thread>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/fs.h"
#include "platform/staged_folder.h"

namespace lodesmng {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kDay = 86400;
constexpr int64_t kMinLeadSeconds = 10;
constexpr int kPagesPerStep = 256;

void PutInt32(char* at, int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) at[i] = static_cast<char>(static_cast<uint8_t>(v >> (8 * i)));
}

int32_t GetInt32(const char* at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(at[i])) << (8 * i);
  return static_cast<int32_t>(v);
}

// Seconds west of UTC of local standard time.
int64_t StandardBias() {
  tzset();
  return static_cast<int64_t>(timezone);
}

// The fields of `t` in local standard time.
std::tm StandardTime(int64_t t) {
  const time_t local = static_cast<time_t>(t - StandardBias());
  std::tm fields{};
  gmtime_r(&local, &fields);
  return fields;
}

bool IsStampName(const std::string& name) {
  static const std::regex stamp("[0-9]{8}_[0-9]{6}");
  return std::regex_match(name, stamp);
}

// Opens a read transaction on `db` and takes its snapshot at once. A
// connection that keeps readers out (an exclusive lock) is waited out until
// the cancel flag is set; `error` is then kCancelled.
constexpr char kCancelled[] = "cancelled";
bool BeginRead(sqlite3* db, const BackupProgress& progress, std::string* error) {
  sqlite3_busy_timeout(db, 100);
  for (;;) {
    const int rc =
        sqlite3_exec(db, "BEGIN; SELECT count(*) FROM sqlite_schema;", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) return true;
    const std::string message = sqlite3_errmsg(db);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) {
      *error = message;
      return false;
    }
    if (progress.cancel) {
      *error = kCancelled;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Creates the empty file `target` with the permission bits of `source`: a
// copy of the database is readable by no one its original keeps out.
bool CreateLike(const std::string& source, const std::string& target) {
  struct stat info {};
  if (::stat(source.c_str(), &info) != 0) return false;
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        info.st_mode & 0777);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// The online backup of `source` into a new file `target`: "" when done, else
// why not (kCancelled when the cancel flag stopped it). All its steps read
// one snapshot, inside one read transaction of the source: a commit of
// another process neither restarts the copy nor tears it, and in WAL mode
// that writer goes on meanwhile.
std::string CopyDatabase(const std::string& source, const std::string& target,
                         BackupProgress& progress) {
  sqlite3* from = nullptr;
  sqlite3* to = nullptr;
  std::string error;
  if (sqlite3_open_v2(source.c_str(), &from, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    error = "cannot open " + source + ": " + sqlite3_errmsg(from);
  } else if (!CreateLike(source, target)) {
    error = "cannot create " + target + ": " + std::strerror(errno);
  } else if (sqlite3_open_v2(target.c_str(), &to, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                             nullptr) != SQLITE_OK) {
    error = "cannot create " + target + ": " + sqlite3_errmsg(to);
  } else if (!BeginRead(from, progress, &error)) {
    // `error` says why
  } else if (sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main");
             backup == nullptr) {
    error = sqlite3_errmsg(to);
  } else {
    int rc = SQLITE_OK;
    while (!progress.cancel) {
      rc = sqlite3_backup_step(backup, kPagesPerStep);
      progress.total = sqlite3_backup_pagecount(backup);
      progress.done = progress.total - sqlite3_backup_remaining(backup);
      if (rc == SQLITE_DONE) break;
      if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      } else if (rc != SQLITE_OK) {
        break;
      }
    }
    const bool cancelled = rc != SQLITE_DONE && progress.cancel;
    sqlite3_backup_finish(backup);
    sqlite3_exec(from, "COMMIT", nullptr, nullptr, nullptr);
    if (cancelled) error = kCancelled;
    else if (rc != SQLITE_DONE) error = sqlite3_errstr(rc);
  }
  sqlite3_close(from);
  if (sqlite3_close(to) != SQLITE_OK && error.empty()) error = "cannot close " + target;
  return error;
}

}  // namespace

int LoadBackupSettings(const std::string& path, BackupSettingsRecord& record) {
  record = {};
  char bytes[kBackupSettingsSize];
  std::ifstream in(path, std::ios::binary);
  if (!in.read(bytes, sizeof(bytes))) return -1;
  record.enabled = GetInt32(bytes);
  record.folder.assign(bytes + 4, strnlen(bytes + 4, kBackupFolderBytes - 1));
  record.generations = GetInt32(bytes + 260);
  record.weekdays = static_cast<uint8_t>(bytes[264]);
  record.start = GetInt32(bytes + 268);
  record.timeout = GetInt32(bytes + 272);
  return 0;
}

int SaveBackupSettings(const std::string& path, const BackupSettingsRecord& record) {
  char bytes[kBackupSettingsSize] = {};
  PutInt32(bytes, record.enabled);
  std::memcpy(bytes + 4, record.folder.data(), std::min(record.folder.size(), kBackupFolderBytes - 1));
  PutInt32(bytes + 260, record.generations);
  bytes[264] = static_cast<char>(record.weekdays);
  PutInt32(bytes + 268, record.start);
  PutInt32(bytes + 272, record.timeout);
  const platform::AtomicWriteResult written = platform::WriteFileAtomically(
      path, std::span(reinterpret_cast<const uint8_t*>(bytes), sizeof(bytes)), 0600);
  return written.ok() ? 0 : -1;
}

bool EnsureBackupSettings(const std::string& data_folder) {
  const std::string path = data_folder + "/" + kBackupSettingsFile;
  std::error_code ec;
  if (fs::exists(path, ec)) return true;
  BackupSettingsRecord record;
  record.enabled = 1;
  record.folder = data_folder + "/Database/Backup/AutoBackup";
  record.generations = 5;
  record.weekdays = 1 << 3;  // Wednesday
  record.start = 2 * 3600;
  platform::CreateDirectories(record.folder, 0700);
  return SaveBackupSettings(path, record) == 0;
}

int ValidateBackupSettings(const BackupSettingsRecord& record) {
  // A longer folder would be cut in the file, enabled or not.
  if (record.folder.size() >= kBackupFolderBytes) return kStrBackupFolderInvalid;
  if (!record.enabled) return 0;
  if (record.folder.empty()) return kStrBackupFolderInvalid;
  if ((record.weekdays & 0x7F) == 0) return kStrBackupNoWeekday;
  return 0;
}

int64_t NextBackupTime(int today, int d, int64_t now, int32_t start) {
  if (d < today) return 0;
  const int64_t v = now + static_cast<int64_t>(d - today) * kDay;
  const int64_t r = ((v - StandardBias()) % kDay + kDay) % kDay;
  const int64_t t = v - r + start;
  if (d > today) return t;
  return t >= now + kMinLeadSeconds ? t : 0;
}

int64_t NextBackupTimeOf(const BackupSettingsRecord& record, int64_t now) {
  if (!record.enabled) return 0;
  const int today = StandardTime(now).tm_wday + 1;
  for (int d = 1; d <= 14; ++d) {
    if ((record.weekdays & (1 << ((d - 1) % 7))) == 0) continue;
    if (const int64_t t = NextBackupTime(today, d, now, record.start); t != 0) return t;
  }
  return 0;
}

std::string BackupDuration(int64_t seconds) {
  return std::to_string(seconds / 60) + "m" + std::to_string(seconds % 60) + "s";
}

void DeleteOldBackups(const std::string& folder, int generations) {
  std::error_code ec;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    // symlink_status: a link is never taken for the folder it points to.
    if (entry.symlink_status(ec).type() != fs::file_type::directory) continue;
    const std::string name = entry.path().filename().string();
    if (IsStampName(name)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  const size_t keep = static_cast<size_t>(std::max(generations, 1));
  for (size_t i = 0; i + keep < names.size(); ++i) {
    fs::remove_all(fs::path(folder) / names[i], ec);  // removes links, never their targets
  }
}

int BackupProgress::Percent() const {
  const int64_t size = total;
  return size <= 0 ? 0 : static_cast<int>(std::min<int64_t>(done * 100 / size, 100));
}

int RunBackup(const BackupSettingsRecord& record, const std::string& data_folder,
              BackupProgress& progress, const ManagerTexts& texts,
              const std::function<void(int level, const std::string& text)>& log) {
  if (!record.enabled) return 1;
  log(0, texts.Text(kStrBackupStarted));
  const auto started = std::chrono::steady_clock::now();
  const std::tm local = StandardTime(static_cast<int64_t>(std::time(nullptr)));
  char name[32];
  std::strftime(name, sizeof(name), "%Y%m%d_%H%M%S", &local);
  const fs::path stamp = fs::path(record.folder) / name;

  std::string error;
  platform::CreateDirectories(record.folder, 0700);
  // What a run killed while it copied left behind; its maker has ended.
  platform::StagedFolder::RemoveAbandoned(record.folder, IsStampName);
  std::unique_ptr<platform::StagedFolder> staged;
  struct stat existing {};
  int failure = 0;
  if (::lstat(stamp.c_str(), &existing) == 0) {
    // An existing folder of that name belongs to another copy: never reuse
    // it, and say so before copying, not after.
    error = "cannot create " + stamp.string() + ": " + std::strerror(EEXIST);
  } else if (staged = platform::StagedFolder::Make(record.folder, name, &failure);
             staged == nullptr) {
    error = "cannot create " + stamp.string() + ": " + std::strerror(failure);
  } else {
    // The copy gets its stamp name only whole: the backup ended and its
    // connection closed, which deleted its journal with the last commit.
    error = CopyDatabase(data_folder + "/Database/Lodestar.db3", staged->path() + "/Lodestar.db3",
                         progress);
    if (error.empty()) {
      if (const int moved = staged->MoveIntoPlace(); moved != 0) {
        error = "cannot create " + stamp.string() + ": " + std::strerror(moved);
      }
    }
  }
  if (!error.empty()) {
    staged.reset();  // nothing of a failed run is left once it is reported
    log(1, texts.Text(kStrBackupFailed));
    log(1, error == kCancelled ? texts.Text(kStrBackupTimeout) : error);
    return 0;
  }
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
          .count();
  log(0, texts.Format(kStrBackupDone, platform::Utf8ToUtf16(BackupDuration(seconds))));
  DeleteOldBackups(record.folder, record.Generations());
  return 1;
}

}  // namespace lodesmng
