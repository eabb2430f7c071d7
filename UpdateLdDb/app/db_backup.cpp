#include "UpdateLdDb/app/db_backup.h"

#include <errno.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "UpdateLdDb/app/error_codes.h"
#include "UpdateLdDb/app/file_digest.h"
#include "UpdateLdDb/jobs/error_codes.h"
#include "ldx/core/database.h"
#include "ldx/core/exception.h"
#include "ldx/core/folder.h"
#include "ldx/plugin/base/directory_name.h"
#include "platform/fs.h"
#include "platform/staged_folder.h"
#include "platform/utf.h"

namespace updldb {
namespace {

std::u16string FileName(const std::u16string& path) {
  const size_t slash = path.find_last_of(u'/');
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

std::string Native(const std::u16string& path) { return platform::Utf16ToUtf8(path); }

// Where the backups of `database_path` go, and their staged copies.
std::u16string BackupRoot(const std::u16string& database_path) {
  return korvex::GetDirectoryName(database_path) + u"/Backup";
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now; errno of a failed close, else 0.
  int Close() {
    int fd = fd_;
    fd_ = -1;
    return close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

bool WriteAll(int fd, const unsigned char* data, size_t size) {
  while (size > 0) {
    ssize_t put = write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return false;
    data += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

// Whether `name` has the form of the time-stamp folders MakeBackupPath
// names: %Y%m%d%H%M%S, fourteen digits.
bool IsStampName(const std::string& name) {
  if (name.size() != 14) return false;
  for (const char c : name) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::u16string MakeBackupPath(const std::u16string& database_path, std::time_t start_time) {
  const std::u16string backup_root = BackupRoot(database_path) + u"/";
  const std::u16string name = FileName(database_path);
  for (std::time_t t = start_time;; ++t) {
    std::tm local{};
    char stamp[64] = {};
    if (localtime_r(&t, &local) == nullptr ||
        std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local) == 0) {
      continue;
    }
    const std::u16string folder = backup_root + platform::Utf8ToUtf16(stamp);
    if (!platform::IsDirectory(Native(folder))) return folder + u"/" + name;
  }
}

void RemoveAbandonedBackups(const std::u16string& database_path) {
  if (database_path.empty()) return;
  platform::StagedFolder::RemoveAbandoned(Native(BackupRoot(database_path)), IsStampName);
}

}  // namespace updldb

DbBackup::DbBackup(std::u16string database_path, std::u16string backup_path)
    : DbBase(std::move(database_path)), backup_path_(std::move(backup_path)) {}

void DbBackup::Checkpoint() const {
  // Opened without the create flag: a database that vanished since the run
  // began is a failure here, not a new empty file.
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(updldb::Native(database_path()).c_str(), &raw,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
  ldx::Database::Handle handle(raw);
  if (rc != SQLITE_OK) throw ldx::Exception(updldb::kBackupCheckpointFailed, rc);
  sqlite3_busy_timeout(handle.get(), ldx::Database::kBusyTimeoutMs);
  // The first column says whether the checkpoint could not complete.
  int busy = 0;
  rc = sqlite3_exec(
      handle.get(), "PRAGMA wal_checkpoint(TRUNCATE)",
      [](void* out, int columns, char** values, char**) {
        if (columns > 0 && values[0] != nullptr) *static_cast<int*>(out) = std::atoi(values[0]);
        return 0;
      },
      &busy, nullptr);
  if (rc != SQLITE_OK) throw ldx::Exception(updldb::kBackupCheckpointFailed, rc);
  if (busy != 0) throw ldx::Exception(updldb::kBackupCheckpointFailed, SQLITE_BUSY);
}

std::string DbBackup::StagedCopyPath() const {
  return staged_->path() + "/" + updldb::Native(updldb::FileName(backup_path_));
}

void DbBackup::RemoveCopy() noexcept {
  // A staged copy goes with its folder; a placed one only while it is ours,
  // and then its folder, only when empty. The Backup folder always stays.
  staged_.reset();
  if (placed_) {
    if (copy_) (void)unlink(updldb::Native(backup_path_).c_str());
    (void)rmdir(updldb::Native(korvex::GetDirectoryName(backup_path_)).c_str());
  }
  placed_ = false;
  copy_.reset();
}

void DbBackup::Execute() {
  // A copy placed by an earlier run of this job is a backup; it stays.
  staged_.reset();
  placed_ = false;
  copy_.reset();
  Checkpoint();
  const std::u16string folder = korvex::GetDirectoryName(backup_path_);
  const std::string backup_root = updldb::Native(korvex::GetDirectoryName(folder));
  if (!platform::CreateDirectories(backup_root, 0700)) {
    throw ldx::Exception(updldb::kBackupFolderFailed, 0);
  }
  // The time-stamp folder must be ours, so that nothing can wait at the
  // backup path for the restore to move: one that is taken is found now
  // rather than after the copy, when the move into place would refuse it.
  struct stat taken {};
  if (lstat(updldb::Native(folder).c_str(), &taken) == 0 || errno != ENOENT) {
    throw ldx::Exception(updldb::kBackupFolderFailed, 0);
  }
  staged_ =
      platform::StagedFolder::Make(backup_root, updldb::Native(updldb::FileName(folder)), nullptr);
  if (staged_ == nullptr) throw ldx::Exception(updldb::kBackupFolderFailed, 0);
  const std::string copy_path = StagedCopyPath();

  updldb::Fd source(open(updldb::Native(database_path()).c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  if (source.get() < 0 || fstat(source.get(), &info) != 0) {
    const int error = errno;
    RemoveCopy();
    throw ldx::Exception(updldb::kBackupCopyFailed, error);
  }
  updldb::Fd copy(open(copy_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       info.st_mode & 0777));
  struct stat copy_info {};
  if (copy.get() < 0 || fstat(copy.get(), &copy_info) != 0) {
    const int error = errno;
    RemoveCopy();
    throw ldx::Exception(updldb::kBackupCopyFailed, error);
  }
  copy_ = Copy{copy_info.st_dev, copy_info.st_ino, {}};

  const uint64_t total = static_cast<uint64_t>(info.st_size);
  uint64_t done = 0;
  std::vector<unsigned char> buffer(1 << 20);
  int error = 0;
  bool cancelled = false;
  for (;;) {
    if (cancel_requested()) {
      cancelled = true;
      break;
    }
    ssize_t got = read(source.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 ||
        (got > 0 && !updldb::WriteAll(copy.get(), buffer.data(), static_cast<size_t>(got)))) {
      error = errno;
      break;
    }
    if (got == 0) break;
    done += static_cast<uint64_t>(got);
    if (total > 0)
      set_progress(static_cast<double>(done) * 100.0 / static_cast<double>(total) * 0.9);
  }
  // The copy reaches the disk with its folder's move into place, in Verify.
  const int close_error = copy.Close();
  if (error == 0) error = close_error;
  if (error != 0 || cancelled) {
    RemoveCopy();
    if (cancelled) throw ldx::CancelException(updldb::kCancelled);
    throw ldx::Exception(updldb::kBackupCopyFailed, error);
  }
}

void DbBackup::Verify() {
  try {
    const std::string database_digest = GetMD5(database_path());
    if (database_digest.empty()) throw ldx::Exception(updldb::kBackupDatabaseDigestFailed, 0);
    set_progress(95.0);
    // Execute never ran, or its copy is gone.
    if (!copy_ || staged_ == nullptr) throw ldx::Exception(updldb::kBackupCopyDigestFailed, 0);
    const std::string copy_digest = updldb::FileMd5(StagedCopyPath());
    if (copy_digest.empty()) throw ldx::Exception(updldb::kBackupCopyDigestFailed, 0);
    if (copy_digest != database_digest) throw ldx::Exception(updldb::kBackupDigestMismatch, 0);
    // The steps change the database only after this: the copy is on disk
    // under its time-stamp name, or the job has failed.
    if (const int error = staged_->MoveIntoPlace(); error != 0) {
      throw ldx::Exception(updldb::kBackupCopyFailed, error);
    }
    staged_.reset();  // placed: the folder stays
    placed_ = true;
    copy_->digest = copy_digest;
  } catch (const ldx::Exception&) {
    RemoveCopy();
    throw;
  }
  set_progress(100.0);
}

DbBackup::PutBackResult DbBackup::PutBack() noexcept {
  if (!copy_ || copy_->digest.empty()) return PutBackResult::kNoCopy;
  const std::string backup = updldb::Native(backup_path_);
  const std::string database = updldb::Native(database_path());
  {
    // The same open file is identified and digested, so what is checked is
    // what lies at the path.
    updldb::Fd file(open(backup.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (file.get() < 0 || fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_dev != copy_->device || info.st_ino != copy_->inode ||
        updldb::FdMd5(file.get()) != copy_->digest) {
      return PutBackResult::kRefused;
    }
  }
  // One rename replaces the database whole; it is never deleted first, so a
  // failed restore leaves both files as they were.
  if (rename(backup.c_str(), database.c_str()) != 0) return PutBackResult::kRefused;
  copy_.reset();
  // Journal files beside it belonged to the replaced file and must never be
  // applied to the backup. Every connection of the run is closed by now, so
  // normally there are none.
  for (const char* suffix : {"-journal", "-wal", "-shm"}) (void)unlink((database + suffix).c_str());
  RemoveCopy();
  return PutBackResult::kRestored;
}

std::string DbBackup::GetMD5(const std::u16string& path) {
  return updldb::FileMd5(updldb::Native(path));
}
