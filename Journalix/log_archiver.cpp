#include "Journalix/log_archiver.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <system_error>

#include "Journalix/backup_copy.h"
#include "Journalix/error_codes.h"
#include "Journalix/log_database.h"
#include "ldx/core/exception.h"
#include "ldx/core/format.h"
#include "platform/process.h"
#include "platform/utf.h"

namespace journalix {
namespace {

namespace fs = std::filesystem;

// How often a running archiver is asked whether the stop has come: a stop
// then ends it within this.
constexpr int kStopLookMs = 50;

std::string NameOf(const std::string& path) { return fs::path(path).filename().string(); }

std::error_code LastError() { return std::error_code(errno, std::generic_category()); }

std::u16string W(const std::string& text) { return platform::Utf8ToUtf16(text); }

// What an entry that is no regular file is, for a line.
std::u16string KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return u"a folder";
  if (S_ISLNK(mode)) return u"a symbolic link";
  if (S_ISFIFO(mode)) return u"a FIFO";
  if (S_ISSOCK(mode)) return u"a socket";
  return u"a device";
}

// Whether a listing of `7za l -slt` names a member `member` of `size`
// bytes whose CRC is `crc`. The members follow a line of dashes, one block
// of "Key = value" lines each, a blank line between two.
bool ListsMember(const std::string& listing, const std::string& member, uint64_t size,
                 uint32_t crc) {
  std::istringstream in(listing);
  std::string line;
  while (std::getline(in, line) && line.rfind("----------", 0) != 0) {
  }
  std::string path, size_text, crc_text;
  const auto matches = [&] {
    if (path != member || size_text.empty() || crc_text.empty()) return false;
    char* end = nullptr;
    const unsigned long long listed_size = std::strtoull(size_text.c_str(), &end, 10);
    if (*end != '\0' || listed_size != size) return false;
    const unsigned long listed_crc = std::strtoul(crc_text.c_str(), &end, 16);
    return *end == '\0' && listed_crc == crc;
  };
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
      if (matches()) return true;
      path.clear();
      size_text.clear();
      crc_text.clear();
      continue;
    }
    const size_t equals = line.find(" = ");
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals);
    std::string value = line.substr(equals + 3);
    if (key == "Path") path = std::move(value);
    if (key == "Size") size_text = std::move(value);
    if (key == "CRC") crc_text = std::move(value);
  }
  return matches();
}

// What tells whether the file `name` of the folder `dir` is still the one
// judged: its device and inode, its size, and the times its bytes and the
// file last changed (ns). False when it cannot be looked at.
bool IdentityOf(int dir, const std::string& name, std::array<int64_t, 5>& identity) {
  struct stat st;
  if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  const auto ns = [](const timespec& t) { return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; };
  identity = {static_cast<int64_t>(st.st_dev), static_cast<int64_t>(st.st_ino),
              static_cast<int64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim)};
  return true;
}

// The calling thread, and what it starts, take the time the requests leave.
void LowerOwnPriority() {
  const id_t thread = static_cast<id_t>(gettid());
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, thread);
  if (errno == 0) (void)setpriority(PRIO_PROCESS, thread, nice + LogArchiver::kLowerPriority);
}

}  // namespace

LogArchiver::LogArchiver(Options options)
    : options_(std::move(options)),
      moves_failing_(options_.line_spacing),
      archives_failing_(options_.line_spacing) {}

LogArchiver::LogArchiver(std::string archiver_path, Reporter reporter)
    : LogArchiver([&] {
        Options options;
        options.archiver_path = std::move(archiver_path);
        options.report = std::move(reporter);
        return options;
      }()) {}

LogArchiver::~LogArchiver() { Stop(); }

bool LogArchiver::InBackup(const std::string& path) const {
  if (options_.backup_dir.empty()) return true;
  // By its name alone: the writer asks, and must not wait for the backup
  // disk. Every path given is the backup folder's setting or the current
  // file's folder followed by a name, and a waiting file is never in the
  // backup folder. Both with a trailing separator, as lexical forms compare.
  return (fs::path(path).parent_path() / "").lexically_normal() ==
         (fs::path(options_.backup_dir) / "").lexically_normal();
}

void LogArchiver::Start(std::vector<std::string> left) {
  std::set<std::string> waiting;
  std::deque<std::string> moves, archives;
  for (std::string& path : left) {
    if (InBackup(path)) {
      archives.push_back(std::move(path));
      continue;
    }
    // Only a regular file is settled by the mover; the backup folder's file
    // of an odd entry's number is archived as any other.
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) waiting.insert(NameOf(path));
    moves.push_back(std::move(path));
  }
  // The mover hands such a file over once the waiting file of its number is
  // settled: the two may be one file.
  std::set<std::string> deferred;
  std::erase_if(archives, [&](const std::string& path) {
    if (!archiving()) return true;
    if (waiting.count(NameOf(path)) == 0) return false;
    deferred.insert(NameOf(path));
    return true;
  });
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (started_ || stopping_) return;
    started_ = true;
    // Without a mover nothing sweeps; the archiver need not wait for it.
    swept_ = options_.backup_dir.empty();
    deferred_ = std::move(deferred);
    moves_.insert(moves_.begin(), moves.begin(), moves.end());
    archives_.insert(archives_.begin(), archives.begin(), archives.end());
  }
  if (!options_.backup_dir.empty()) mover_ = std::thread([this] { MoveLoop(); });
  if (archiving()) archiver_ = std::thread([this] { ArchiveLoop(); });
}

void LogArchiver::Add(std::string path) {
  const bool in_backup = InBackup(path);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!in_backup) {
      if (stopping_) return;  // left for the next start
      moves_.push_back(std::move(path));
    } else {
      if (!archiving() || archive_stopping_ || stopping_) return;
      archives_.push_back(std::move(path));
    }
  }
  cv_.notify_all();
}

void LogArchiver::StopArchiving() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    archive_stopping_ = true;
  }
  cv_.notify_all();
  if (archiver_.joinable()) archiver_.join();
}

void LogArchiver::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    archive_stopping_ = true;
  }
  cv_.notify_all();
  if (mover_.joinable()) mover_.join();
  if (archiver_.joinable()) archiver_.join();
}

size_t LogArchiver::WaitingFiles() {
  std::lock_guard<std::mutex> lock(mu_);
  return moves_.size() + aside_.size() + stopped_;
}

size_t LogArchiver::MovableFiles() {
  std::lock_guard<std::mutex> lock(mu_);
  const auto movable = [this](const std::deque<std::string>& files) {
    return std::count_if(files.begin(), files.end(),
                         [this](const std::string& path) { return proven_.count(path) == 0; });
  };
  return static_cast<size_t>(movable(moves_) + movable(aside_));
}

void LogArchiver::Untrust(const FileId& flushed) {
  if (flushed.inode == 0) return;  // not opened: no write of it failed
  std::lock_guard<std::mutex> lock(mu_);
  untrusted_.insert(flushed);
}

bool LogArchiver::Untrusted(int dir, const std::string& name) {
  struct stat st;
  if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  std::lock_guard<std::mutex> lock(mu_);
  return untrusted_.count(IdOf(st)) != 0;
}

bool LogArchiver::ArchiveFlushStep() {
  progress_.fetch_add(1, std::memory_order_relaxed);
  return archive_stopping();
}

void LogArchiver::Unflushed(const FileId& flushed, const std::u16string& what,
                            const std::u16string& held, const std::error_code& error) {
  Untrust(flushed);
  if (FirstTime(platform::Utf16ToUtf8(what) + "\n" + "unflushed")) {
    Report(u"Journalix: " + what + u" holds " + held + u" but cannot be written to its disk: " +
           W(error.message()) +
           u"; it proves nothing while this run lasts, and the file is not removed for it");
  }
}

bool LogArchiver::stopping() {
  std::lock_guard<std::mutex> lock(mu_);
  return stopping_;
}

bool LogArchiver::archive_stopping() {
  std::lock_guard<std::mutex> lock(mu_);
  return archive_stopping_;
}

bool LogArchiver::FirstTime(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  return said_.insert(path).second;
}

void LogArchiver::MoveLoop() {
  LowerOwnPriority();
  {
    // What an earlier run left under hidden names (a copy or an archive a
    // stop cut short, a kill's), archived or not, goes here, beside the
    // writer, never in the start. It is looked for before this run makes a
    // copy or an archive folder of its own: none of those is taken for a
    // leftover in the moment between its making and its lock.
    std::error_code error;
    const BackupFolder folder =
        BackupFolder::Open(options_.backup_dir, error, options_.backup_mount_point);
    if (!error) Sweep(folder, HiddenCopies(folder.fd(), /*archives=*/true));
  }
  std::unique_lock<std::mutex> lock(mu_);
  swept_ = true;
  cv_.notify_all();
  // While a stop waits for the writer, the writer's disk may wait for the
  // room a move makes.
  const auto retry = [this] {
    return archive_stopping_ ? std::min<std::chrono::milliseconds>(options_.move_retry, kDrainRetry)
                             : options_.move_retry;
  };
  auto aside_due = std::chrono::steady_clock::time_point::max();
  while (!stopping_) {
    if (moves_failing_.due()) {
      lock.unlock();
      SayHeld(moves_failing_);
      lock.lock();
    }
    if (!unswept_.empty() && std::chrono::steady_clock::now() >= sweep_due_) {
      lock.unlock();
      SweepLeft();
      lock.lock();
    }
    if (!aside_.empty() && std::chrono::steady_clock::now() >= aside_due) {
      // Tried again before the newer ones, oldest first.
      moves_.insert(moves_.begin(), aside_.begin(), aside_.end());
      aside_.clear();
    }
    if (moves_.empty()) {
      if (!move_renames_.names.empty()) {
        lock.unlock();
        Renamed(move_renames_);
        lock.lock();
      } else if (aside_.empty() && unswept_.empty() && !moves_failing_.due()) {
        cv_.wait(lock);
      } else {
        auto until = aside_.empty()
                         ? std::chrono::steady_clock::time_point::max()
                         : std::min(aside_due, std::chrono::steady_clock::now() + retry());
        if (!unswept_.empty()) until = std::min(until, sweep_due_);
        cv_.wait_until(lock, Until(until, moves_failing_));
      }
      continue;
    }
    std::string next = moves_.front();
    lock.unlock();
    const Moved moved = Move(next);
    if (moved == Moved::kLater) Renamed(move_renames_);
    lock.lock();
    if (moved == Moved::kLater) {
      // It, and the files after it, wait for the backup folder; under the
      // number it may have taken meanwhile.
      moves_.front() = std::move(next);
      cv_.wait_until(lock, Until(std::chrono::steady_clock::now() + retry(), moves_failing_),
                     [this, draining = archive_stopping_] {
                       return stopping_ || archive_stopping_ != draining;
                     });
      continue;
    }
    moves_.pop_front();
    if (moved == Moved::kStopped) ++stopped_;
    if (moved == Moved::kPlaced) progress_.fetch_add(1, std::memory_order_relaxed);
    if (moved == Moved::kAside) {
      if (aside_.empty()) aside_due = std::chrono::steady_clock::now() + retry();
      aside_.push_back(std::move(next));
    }
  }
  lock.unlock();
  Renamed(move_renames_);
  SayHeld(moves_failing_, /*last=*/true);
}

void LogArchiver::ArchiveLoop() {
  LowerOwnPriority();
  std::unique_lock<std::mutex> lock(mu_);
  const auto ready = [this] { return archive_stopping_ || (swept_ && !archives_.empty()); };
  for (;;) {
    if (archives_failing_.due()) {
      lock.unlock();
      ArchiveHeld(/*last=*/false);
      lock.lock();
    }
    if (const auto due = archives_failing_.due()) {
      if (!cv_.wait_until(lock, *due, ready)) continue;  // its turn
    } else {
      cv_.wait(lock, ready);
    }
    if (archive_stopping_) break;
    const std::string next = archives_.front();
    lock.unlock();
    const Settled settled = SettleArchive(next);
    lock.lock();
    if (settled == Settled::kLater) {
      // Its folder is away for now (renamed, its disk unmounted): it and
      // the files after it are archived once it is back.
      cv_.wait_until(
          lock, Until(std::chrono::steady_clock::now() + options_.move_retry, archives_failing_),
          [this] { return archive_stopping_; });
      continue;
    }
    archives_.pop_front();
    if (archives_.empty()) {
      lock.unlock();
      Renamed(archive_renames_);
      lock.lock();
    }
  }
  lock.unlock();
  Renamed(archive_renames_);
  ArchiveHeld(/*last=*/true);
}

void LogArchiver::Sweep(const BackupFolder& folder, const std::vector<std::string>& names) {
  // Asked only where the kernel cannot tell whether a file's pages are on
  // the disk: no removal that may wait for them begins once the stop has
  // come.
  const std::function<bool()> stop = [this] { return stopping(); };
  for (std::string& left : RemoveUnheldCopies(folder.fd(), names, stop)) {
    unswept_.insert(std::move(left));
  }
  if (!unswept_.empty()) sweep_due_ = std::chrono::steady_clock::now() + options_.move_retry;
}

void LogArchiver::SweepLeft() {
  std::error_code error;
  const BackupFolder folder =
      BackupFolder::Open(options_.backup_dir, error, options_.backup_mount_point);
  if (error) {  // away for now: looked at again once it is back
    sweep_due_ = std::chrono::steady_clock::now() + options_.move_retry;
    return;
  }
  const std::vector<std::string> names(unswept_.begin(), unswept_.end());
  unswept_.clear();
  Sweep(folder, names);
}

LogArchiver::Moved LogArchiver::Move(std::string& waiting) {
  std::optional<std::u16string> holder;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (const auto proven = proven_.find(waiting); proven != proven_.end()) holder = proven->second;
  }
  if (holder) return RemoveProven(waiting, *holder);  // never copied or renamed again
  struct stat st;
  if (::lstat(waiting.c_str(), &st) != 0) {
    if (errno == ENOENT) return Moved::kGone;  // settled already
    return Aside(waiting, u"looked at", W(LastError().message()));
  }
  if (!S_ISREG(st.st_mode)) {
    if (FirstTime(waiting)) {
      Report(u"Journalix: " + W(waiting) + u" is not a regular file (" + KindOf(st.st_mode) +
             u"); it is left where it is, and the files after it are moved on");
    }
    return Moved::kLeft;
  }
  std::error_code error;
  // Every name below is looked up in this folder, whatever its path names
  // meanwhile; a missing one is never made again.
  const BackupFolder folder =
      BackupFolder::Open(options_.backup_dir, error, options_.backup_mount_point);
  if (error) {
    Failing(waiting, error);
    return Moved::kLater;
  }
  if (sweep_copies_ && !ForbiddenByAttribute(folder.fd())) {
    Sweep(folder, HiddenCopies(folder.fd(), /*archives=*/false));
    sweep_copies_ = false;
  }
  // Asked between two megabytes of a copy or a comparison: each is a step.
  const auto cancelled = [this] {
    progress_.fetch_add(1, std::memory_order_relaxed);
    return stopping();
  };
  // Asked while a piece's wait goes on: the stop ends it at once.
  const std::function<bool()> cut = [this] { return stopping(); };
  const std::string first_name = NameOf(waiting);
  std::string name;
  Moved placed = Moved::kPlaced;
  bool held = false;  // by an archive of its number
  for (;;) {
    name = NameOf(waiting);
    const std::string archive = ArchivePathOf(name);
    const Entry numbered = EntryOf(folder, name);
    const Entry archived = EntryOf(folder, archive);
    // A copy whose flush failed is another file's number: the waiting file
    // gets a copy of its own.
    if (numbered == Entry::kRegular && !Untrusted(folder.fd(), name)) {
      Likeness like = Likeness::kOther;
      error = Compare(waiting, folder, name, cancelled, like);
      if (error == std::errc::operation_canceled) return Moved::kStopped;
      if (error) return Aside(waiting, u"read", W(error.message()));
      // Bytes do not tell a copy from the file itself where the backup
      // folder is this folder through another file system (a FUSE view).
      if (like == Likeness::kSameBytes &&
          OneFolder(fs::path(waiting).parent_path().string(), folder.fd(), error)) {
        like = Likeness::kSameFile;
      }
      if (error) {
        return Aside(waiting, u"told apart from " + W(folder.path() + "/" + name),
                     W(error.message()));
      }
      // In the backup folder already, by another path: archived where it is.
      if (like == Likeness::kSameFile) break;
      if (like == Likeness::kSameBytes) {  // a run ended before it removed it
        // Its copy is on the disk before it goes.
        FileId copy;
        error = Flush(folder.fd(), name, cancelled, &copy, cut);
        if (error == std::errc::operation_canceled) return Moved::kStopped;
        if (!error && fsync(folder.fd()) != 0) error = LastError();
        if (error && copy.inode != 0) {
          Unflushed(copy, W(folder.path() + "/" + name), u"the bytes of " + W(waiting), error);
          continue;  // looked at again as another file's number
        }
        if (error) {
          return Aside(waiting, u"removed though " + W(folder.path() + "/" + name) + u" holds it",
                       u"the copy cannot be written to its disk: " + W(error.message()));
        }
        placed = RemoveProven(waiting, u"the backup folder " + W(folder.path()));
        break;
      }
    } else if (numbered == Entry::kNone && archived == Entry::kRegular && archiving()) {
      std::u16string why;
      switch (Holds(folder, archive, name, AT_FDCWD, waiting, why)) {
        case Proof::kHolds:
          // Its records are archived: nothing of its number to archive.
          placed = RemoveProven(waiting, u"the archive " + W(folder.path() + "/" + archive));
          held = true;
          break;
        case Proof::kStopped:
          return Moved::kStopped;
        case Proof::kGone:
          return Moved::kGone;
        case Proof::kCannotTell:
          return Aside(waiting, u"checked against the archive " + W(folder.path() + "/" + archive),
                       why);
        case Proof::kNot:
          break;
      }
      if (held) break;
    }
    if (numbered != Entry::kNone || archived != Entry::kNone) {
      // The number is another file's: the waiting file takes a new one.
      if (!options_.new_number) {
        if (FirstTime(waiting)) {
          Report(u"Journalix: the backup folder " + W(folder.path()) + u" holds another " +
                 W(name) + u" or its archive; " + W(waiting) + u" is left where it is");
        }
        return Moved::kLeft;
      }
      std::string renamed;
      try {
        renamed = Reserved(waiting);
      } catch (const ldx::Exception& e) {
        if (FirstTime(waiting + "\n" + "number")) Report(e.whatW());
        return Moved::kAside;
      }
      if ((error = Renumber(waiting, renamed, folder))) {
        if (error == std::errc::file_exists) continue;  // taken meanwhile: another number
        if (error == std::errc::no_such_file_or_directory) return Moved::kGone;
        return Aside(waiting, u"renamed to " + W(NameOf(renamed)), W(error.message()));
      }
      continue;
    }
    error = RenameNew(waiting, folder, name);
    bool waiting_failed = false;
    if (error == std::errc::cross_device_link) {
      // A number another host took while the copy was made: the whole copy
      // takes the next free one, the waiting file renamed to it first, so
      // that a kill between the two leaves a copy under its own number.
      const auto renumber = [&]() -> std::string {
        for (;;) {
          std::string renamed;
          try {
            renamed = Reserved(waiting);
          } catch (const ldx::Exception&) {
            return {};  // said when the number is looked at again
          }
          const std::error_code renaming = Renumber(waiting, renamed, folder);
          if (renaming == std::errc::file_exists) continue;
          // The copy goes; the number is looked at again, and a failure said.
          if (renaming) return {};
          return NameOf(waiting);
        }
      };
      FileId placed_copy;
      error =
          CopyWhole(waiting, folder, name, cancelled, waiting_failed, renumber, &placed_copy, cut);
      // Under its name, but the folder's flush failed: never its proof.
      if (error) Untrust(placed_copy);
      if (!error) {
        name = NameOf(waiting);
        placed = RemoveProven(waiting, u"the backup folder " + W(folder.path()));
      }
    }
    if (error == std::errc::file_exists) continue;  // taken meanwhile: looked at again
    if (error == std::errc::operation_canceled) return Moved::kStopped;
    // Not the folder's fault, nor the move's: the file cannot be read.
    if (error && waiting_failed) return Aside(waiting, u"read", W(error.message()));
    if (const std::error_code forbidden =
            error ? ForbiddenByAttribute(folder.fd()) : std::error_code()) {
      error = forbidden;
      sweep_copies_ = true;  // once it allows, what its tries left goes
    }
    if (error && FailedAlone(error, folder)) {
      return Aside(waiting, u"moved to the backup folder " + W(folder.path()), W(error.message()));
    }
    if (error) {
      Failing(waiting, error);
      return Moved::kLater;
    }
    break;
  }
  const std::optional<std::u16string> recovered = moves_failing_.Succeed([&] {
    return u"Journalix: " + W(waiting) + u" is moved to the backup folder " +
           W(options_.backup_dir) + u"; the files that waited follow it";
  });
  if (recovered && options_.news) options_.news(*recovered);
  if (!held) ToArchive(folder.path() + "/" + name);
  // The backup folder's own file of the number the waiting file had, held
  // back at the start; never another host's, which that host archives.
  if (name != first_name) ToArchive(folder.path() + "/" + first_name, /*deferred=*/true);
  return placed;
}

std::string LogArchiver::Reserved(const std::string& waiting) {
  std::string& reserved = reserved_[waiting];
  if (reserved.empty()) {
    try {
      reserved = (fs::path(waiting).parent_path() / NameOf(options_.new_number())).string();
    } catch (...) {
      reserved_.erase(waiting);
      throw;
    }
  }
  return reserved;
}

std::error_code LogArchiver::Renumber(std::string& waiting, const std::string& renamed,
                                      const BackupFolder& folder) {
  const std::error_code error = RenameNew(waiting, renamed);
  // Taken meanwhile: the next try reserves another number.
  if (!error || error == std::errc::file_exists) reserved_.erase(waiting);
  if (error) return error;
  move_renames_.Add(folder.path(), NameOf(waiting), NameOf(renamed));
  waiting = renamed;
  return {};
}

bool LogArchiver::FailedAlone(const std::error_code& error, const BackupFolder& folder) {
  if (error.category() != std::generic_category()) return false;  // the folder's attribute
  switch (error.value()) {
    case EPERM: {
      // An immutable waiting file, unless the backup folder is immutable.
      int flags = 0;
      return ioctl(folder.fd(), FS_IOC_GETFLAGS, &flags) != 0 ||
             (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) == 0;
    }
    case EBUSY:  // a mount point
    case ETXTBSY:
      return true;
    case EACCES:
      return faccessat(folder.fd(), ".", W_OK | X_OK, AT_EACCESS) == 0;
    case EROFS: {
      struct statvfs room;
      return fstatvfs(folder.fd(), &room) == 0 && (room.f_flag & ST_RDONLY) == 0;
    }
    default:
      return false;
  }
}

void LogArchiver::Failing(const std::string& waiting, const std::error_code& error) {
  const std::u16string why =
      error == NotMounted() ? u"no disk is mounted on it" : W(error.message());
  const std::u16string line = korvex::FormatW(
      u"Journalix: error code=%d: the log file %s cannot be moved to the backup folder %s: "
      u"%s; it and the files after it wait beside the current file under their numbers, "
      u"and the move is tried again every %d s",
      kMoveFailed, W(waiting), W(options_.backup_dir), why, RetrySeconds());
  if (moves_failing_.Fail(u"move", line)) Report(line);
}

int LogArchiver::RetrySeconds() const {
  return static_cast<int>(std::max<int64_t>(
      1, std::chrono::duration_cast<std::chrono::seconds>(options_.move_retry).count()));
}

LogArchiver::Moved LogArchiver::Aside(const std::string& waiting, const std::u16string& what,
                                      const std::u16string& reason) {
  if (FirstTime(waiting + "\n" + "aside")) {
    Report(korvex::FormatW(
        u"Journalix: %s cannot be %s: %s; it is left where it is and tried again every %d s, "
        u"and the files after it are moved on",
        W(waiting), what, reason, RetrySeconds()));
  }
  return Moved::kAside;
}

LogArchiver::Moved LogArchiver::RemoveProven(const std::string& waiting,
                                             const std::u16string& holder) {
  if (::unlink(waiting.c_str()) == 0 || errno == ENOENT) {
    std::lock_guard<std::mutex> lock(mu_);
    proven_.erase(waiting);
    return Moved::kPlaced;
  }
  const std::error_code error = LastError();
  // Copied or renamed again, its records would be stored twice.
  {
    std::lock_guard<std::mutex> lock(mu_);
    proven_.emplace(waiting, holder);
  }
  if (FirstTime(waiting + "\n" + "proven")) {
    Report(u"Journalix: " + W(waiting) + u" is whole in " + holder + u" but cannot be removed: " +
           W(error.message()) + u"; it is not copied again");
  }
  return Moved::kAside;
}

void LogArchiver::ToArchive(std::string numbered_path, bool deferred) {
  if (!archiving()) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (deferred && deferred_.erase(NameOf(numbered_path)) == 0) return;
    if (archive_stopping_) return;
    archives_.push_back(std::move(numbered_path));
  }
  cv_.notify_all();
}

LogArchiver::Settled LogArchiver::SettleArchive(const std::string& numbered_path) {
  std::error_code error;
  // The archive is made in the folder the file is in, held open: a folder
  // that went away is not made again; its files wait here until it is back.
  const BackupFolder folder = BackupFolder::Open(fs::path(numbered_path).parent_path().string(),
                                                 error, options_.backup_mount_point);
  if (error) return Settled::kLater;
  const int dir = folder.fd();
  std::string name = NameOf(numbered_path);
  for (;;) {
    const std::string archive = ArchivePathOf(name);
    const std::string path = folder.path() + "/" + name;
    const std::string archive_path = folder.path() + "/" + archive;
    const Entry file = EntryOf(folder, name);
    if (file == Entry::kNone) return Settled::kDone;  // settled already
    if (file == Entry::kOther) {
      if (FirstTime(path)) {
        Report(u"Journalix: " + W(path) + u" is not a regular file; it is left where it is");
      }
      return Settled::kDone;
    }
    const Entry archived = EntryOf(folder, archive);
    if (archived == Entry::kRegular) {
      std::u16string why;
      switch (Holds(folder, archive, name, dir, name, why)) {
        case Proof::kStopped:
          return Settled::kDone;  // both stay for the next start
        case Proof::kGone:
          return Settled::kDone;  // settled meanwhile by another host: nothing failed
        case Proof::kHolds:
          // Its own archive, made before the private mode was: records are
          // private.
          (void)fchmodat(dir, archive.c_str(), S_IRUSR | S_IWUSR, 0);
          if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT &&
              FirstTime(path + "\n" + "proven")) {
            Report(u"Journalix: " + W(path) + u" is whole in the archive " + W(archive_path) +
                   u" but cannot be removed: " + W(LastError().message()));
          }
          return Settled::kDone;
        case Proof::kCannotTell:
          Report(u"Journalix: " + W(path) + u" cannot be checked against the archive " +
                 W(archive_path) + u": " + why + u"; both are kept for the next start");
          return Settled::kDone;
        case Proof::kNot:
          break;
      }
    }
    if (archived == Entry::kNone) break;
    // The number is another file's: this one takes a new number, and the
    // archive stays as it is.
    std::string renamed;
    try {
      if (options_.new_number) renamed = NameOf(options_.new_number());
    } catch (const ldx::Exception& e) {
      if (FirstTime(path + "\n" + "number")) Report(e.whatW());
      return Settled::kDone;
    }
    if (renamed.empty()) {
      if (FirstTime(path + "\n" + "taken")) {
        Report(u"Journalix: " + W(archive_path) + u" does not hold " + W(path) +
               u"; the file is not archived");
      }
      return Settled::kDone;
    }
    if ((error = RenameNewAt(dir, name, dir, renamed))) {
      if (error == std::errc::file_exists) continue;  // taken meanwhile: another number
      // Settled meanwhile by another host sharing the folder.
      if (error == std::errc::no_such_file_or_directory) return Settled::kDone;
      if (FirstTime(path + "\n" + "taken")) {
        Report(u"Journalix: " + W(archive_path) + u" does not hold " + W(path) +
               u", which cannot be renamed to " + W(renamed) + u": " + W(error.message()) +
               u"; the file is not archived");
      }
      return Settled::kDone;
    }
    archive_renames_.Add(folder.path(), name, renamed);
    name = renamed;
  }

  const std::string path = folder.path() + "/" + name;
  const std::string archive = ArchivePathOf(name);
  // Made aside and renamed into place whole: an archive under a store's
  // name is never one a stop or a kill cut short.
  HiddenFolder making(dir, archive);
  if (making.error()) {
    ArchiveFailed(u"folder", u"Journalix: the archive of " + W(path) + u" cannot be begun: " +
                                 W(making.error().message()) + u"; it is kept");
    return Settled::kDone;
  }
  // What the stop cut short is no archive; the file is archived whole at
  // the next start. A stop is routine: no error.
  const auto stopped = [&] {
    if (options_.news) {
      options_.news(u"Journalix: the stop ended the archiver; " + W(path) +
                    u" is archived at the next start");
    }
    return Settled::kDone;
  };
  const Outcome made = RunArchiver({"a", making.name() + "/" + archive, name}, dir);
  if (made.end == Outcome::End::kStopped) return stopped();
  struct stat st;
  if (made.end != Outcome::End::kExited || made.code != 0 ||
      fstatat(making.fd(), archive.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(st.st_mode)) {
    // Settled meanwhile by another host sharing the folder: nothing failed.
    if (EntryOf(folder, name) == Entry::kNone) return Settled::kDone;
    // A half-written archive must never cost the only copy of the records.
    ArchiveFailed(Describe(made),
                  u"Journalix: " + Describe(made) + u"; " + W(path) + u" is kept" + LastLine(made));
    return Settled::kDone;
  }
  // 7za never flushes what it writes: the archive is on the disk before the
  // only other copy of its records goes. Each piece flushed is a step.
  FileId flushed;
  error = Flush(
      making.fd(), archive, [this] { return ArchiveFlushStep(); }, &flushed,
      [this] { return archive_stopping(); });
  if (error == std::errc::operation_canceled) {
    // Its pages still on their way, it stays in its hidden folder, which the
    // next start's sweep removes once nothing holds it and they are written.
    making.Leave();
    return stopped();
  }
  if (error) {
    ArchiveFailed(u"flush", u"Journalix: the archive of " + W(path) +
                                u" cannot be written to its disk: " + W(error.message()) +
                                u"; the file is kept");
    return Settled::kDone;
  }
  error = RenameNewAt(making.fd(), archive, dir, archive);
  // Another archive of this number came meanwhile (a host sharing the
  // folder): the proof decides again.
  if (error == std::errc::file_exists) return SettleArchive(path);
  if (error) {
    ArchiveFailed(u"rename", u"Journalix: the archive of " + W(path) +
                                 u" cannot be put in place: " + W(error.message()) +
                                 u"; it is kept");
    return Settled::kDone;
  }
  making.Remove();
  // The archive's name is recorded before the only other copy goes.
  if (fsync(dir) != 0) {
    // Proven at the next start, once on its disk; in this run a later flush
    // of the folder would not tell.
    Untrust(flushed);
    ArchiveFailed(u"flush", u"Journalix: the archive " + W(folder.path() + "/" + archive) +
                                u" cannot be written to its disk: " + W(LastError().message()) +
                                u"; " + W(path) + u" is kept");
    return Settled::kDone;
  }
  ::unlinkat(dir, name.c_str(), 0);
  Archived(folder.path() + "/" + archive);
  return Settled::kDone;
}

LogArchiver::Proof LogArchiver::Holds(const BackupFolder& folder, const std::string& archive,
                                      const std::string& member, int file_dir,
                                      const std::string& file, std::u16string& why) {
  using End = Outcome::End;
  Identity archive_id, file_id;
  const bool file_known = IdentityOf(file_dir, file, file_id);
  if (!file_known && errno == ENOENT) return Proof::kGone;
  // One whose flush failed holds nothing the store can prove.
  if (Untrusted(folder.fd(), archive)) return Proof::kNot;
  // A file set aside beside an archive is tried again every move retry: not
  // at the cost of the archiver's runs and a whole read each time.
  const bool known = file_known && IdentityOf(folder.fd(), archive, archive_id);
  const auto key = std::make_tuple(archive_id, file_id, member);
  std::optional<Proof> proof;
  if (known) {
    std::lock_guard<std::mutex> lock(mu_);
    if (const auto judged = judged_.find(key); judged != judged_.end()) proof = judged->second;
  }
  const std::string archive_path = folder.path() + "/" + archive;
  // An archive the archiver cannot test or list (broken, encrypted, beyond
  // its memory) proves nothing: its file takes a new number rather than
  // waiting beside it for good. Only an archiver that could not run at all
  // says nothing of the archive.
  const auto unproven = [&](const char16_t* step, const Outcome& outcome) {
    if (outcome.end == End::kNotRun) {
      why = Describe(outcome);
      return Proof::kCannotTell;
    }
    if (FirstTime(archive_path + "\n" + "unproven")) {
      Warn(korvex::FormatW(
          u"Journalix: the archive %s cannot be %s (%s%s): it holds no log file the store can "
          u"prove, and is left as it is; it may be removed",
          W(archive_path), step, Describe(outcome), LastLine(outcome)));
    }
    return Proof::kNot;
  };
  if (!proof) {
    const Outcome tested = RunArchiver({"t", archive}, folder.fd(), /*keep_output=*/true);
    if (tested.end == End::kStopped) return Proof::kStopped;
    if (tested.end != End::kExited || tested.code != 0) {
      proof = unproven(u"tested", tested);
    } else {
      const Outcome listed = RunArchiver({"l", "-slt", archive}, folder.fd(), true);
      if (listed.end == End::kStopped) return Proof::kStopped;
      if (listed.end != End::kExited || listed.code != 0) {
        proof = unproven(u"listed", listed);
      } else {
        uint64_t size = 0;
        uint32_t crc = 0;
        const std::error_code error = Checksum(
            file_dir, file, [this] { return archive_stopping(); }, size, crc);
        if (error == std::errc::operation_canceled) return Proof::kStopped;
        if (error == std::errc::no_such_file_or_directory) return Proof::kGone;
        if (error) {
          why = u"the file cannot be read: " + W(error.message());
          return Proof::kCannotTell;
        }
        proof = ListsMember(listed.output, member, size, crc) ? Proof::kHolds : Proof::kNot;
      }
    }
    if (known && (*proof == Proof::kHolds || *proof == Proof::kNot)) {
      std::lock_guard<std::mutex> lock(mu_);
      judged_.emplace(key, *proof);
    }
  }
  if (*proof != Proof::kHolds) return *proof;
  // 7za never flushes what it writes: the archive, and its name, are on the
  // disk before the file it holds goes. Each piece flushed is a step.
  FileId flushed;
  std::error_code error = Flush(
      folder.fd(), archive, [this] { return ArchiveFlushStep(); }, &flushed,
      [this] { return archive_stopping(); });
  if (error == std::errc::operation_canceled) return Proof::kStopped;
  if (!error && fsync(folder.fd()) != 0) error = LastError();
  if (error && flushed.inode != 0) {
    Unflushed(flushed, u"the archive " + W(archive_path), W(file), error);
    return Proof::kNot;
  }
  if (error) {
    why = u"the archive cannot be written to its disk: " + W(error.message());
    return Proof::kCannotTell;
  }
  return Proof::kHolds;
}

void LogArchiver::ArchiveFailed(const std::u16string& what, const std::u16string& line) {
  ++kept_while_failing_;
  if (archives_failing_.Fail(what, line)) Report(line);
}

void LogArchiver::Archived(const std::string& archive_path) {
  const std::optional<std::u16string> line = archives_failing_.Succeed([&] {
    std::u16string words = u"Journalix: the archiver works again: " + W(archive_path) + u" is made";
    if (kept_while_failing_ > 0) {
      words += korvex::FormatW(
          u"; the %d files it could not archive meanwhile are kept as .db3 files for the next "
          u"start",
          kept_while_failing_);
    }
    return words;
  });
  if (!line) return;
  // Counted again from here: every file kept is in one recovery line.
  kept_while_failing_ = 0;
  if (options_.news) options_.news(*line);
}

void LogArchiver::ArchiveHeld(bool last) {
  const std::optional<Episode::Line> said = SayHeld(archives_failing_, last);
  if (said && !said->failure) kept_while_failing_ = 0;
}

std::optional<Episode::Line> LogArchiver::SayHeld(Episode& episode, bool last) const {
  std::optional<Episode::Line> line = last ? episode.Last() : episode.Due();
  if (!line) return line;
  if (line->failure) {
    Report(line->text);
  } else if (options_.news) {
    options_.news(line->text);
  }
  return line;
}

std::chrono::steady_clock::time_point LogArchiver::Until(
    std::chrono::steady_clock::time_point until, const Episode& episode) {
  const std::optional<std::chrono::steady_clock::time_point> due = episode.due();
  return due ? std::min(until, *due) : until;
}

void LogArchiver::Renames::Add(const std::string& in, const std::string& from,
                               const std::string& to) {
  folder = in;
  for (auto& renamed : names) {
    if (renamed.second == from) {
      renamed.second = to;
      return;
    }
  }
  names.emplace_back(from, to);
}

void LogArchiver::Renamed(Renames& renames) const {
  if (renames.names.empty()) return;
  std::u16string pairs;
  for (const auto& [from, to] : renames.names) {
    if (!pairs.empty()) pairs += u", ";
    pairs += W(from) + u" → " + W(to);
  }
  const int count = static_cast<int>(renames.names.size());
  const std::u16string line =
      count == 1
          ? u"Journalix: the backup folder " + W(renames.folder) +
                u" holds another file under the number of a log file; it takes a new number: " +
                pairs
          : korvex::FormatW(
                u"Journalix: the backup folder %s holds other files under the "
                u"numbers of %d log files; they take new numbers: %s",
                W(renames.folder), count, pairs);
  renames.names.clear();
  Warn(line);
}

LogArchiver::Outcome LogArchiver::RunArchiver(const std::vector<std::string>& args, int folder,
                                              bool keep_output) {
  if (archive_stopping()) return {Outcome::End::kStopped, 0, {}, {}};
  platform::StartOptions options;
  // Started from this thread, which lives until the stop: a killed host
  // takes the archiver along.
  options.die_with_parent = true;
  // The archive holds the records: private from its creation, also when the
  // archiver is ended halfway.
  options.file_mask = 077;
  options.own_group = true;  // the stop ends whatever it started too
  // It takes this thread's lowered priority along.
  // Its progress and its reasons are read here: in a group of its own it is
  // a background job of the host's terminal.
  options.capture_output = true;
  options.keep_output = keep_output;
  // It names the files relative to the folder they are in, held open: it
  // never makes that folder again where its path no longer leads to it.
  options.working_folder_fd = folder;
  platform::Process archiver;
  try {
    archiver = platform::Process::Start(options_.archiver_path, args, options);
  } catch (const std::system_error& e) {
    return {Outcome::End::kNotRun, 0, e.what(), {}};
  }
  while (!archiver.Wait(kStopLookMs)) {
    if (!archive_stopping()) continue;
    // Whatever the archiver started goes with it.
    archiver.KillGroup(SIGKILL);
    archiver.Wait(-1);
    return {Outcome::End::kStopped, 0, {}, {}};
  }
  if (archiver.TermSignal() != 0) {
    return {Outcome::End::kSignalled, archiver.TermSignal(), archiver.LastOutputLine(), {}};
  }
  // The status as a shell shows it, 0 to 255: 7-Zip's "interrupted" is 255.
  return {Outcome::End::kExited, archiver.ExitCode() & 0xff, archiver.LastOutputLine(),
          archiver.Output()};
}

std::u16string LogArchiver::Describe(const Outcome& outcome) {
  switch (outcome.end) {
    case Outcome::End::kNotRun:
      return u"the archiver could not run (" + platform::Utf8ToUtf16(outcome.said) + u")";
    case Outcome::End::kSignalled: {
      const char* name = sigabbrev_np(outcome.code);
      return korvex::FormatW(u"the archiver was ended by signal %d (SIG%s)", outcome.code,
                             platform::Utf8ToUtf16(name != nullptr ? name : "?"));
    }
    case Outcome::End::kExited:
    case Outcome::End::kStopped:
      break;
  }
  return korvex::FormatW(u"the archiver exited with %d", outcome.code);
}

std::u16string LogArchiver::LastLine(const Outcome& outcome) {
  if (outcome.end == Outcome::End::kNotRun) return {};
  // With no password to read on /dev/null it says only "Break signaled":
  // the prompt before it is what an operator can act on.
  if (outcome.output.find("Enter password") != std::string::npos) {
    return u"; it asked for a password: the archive may be encrypted";
  }
  if (outcome.said.empty()) return {};
  return u"; its last line: \"" + platform::Utf8ToUtf16(outcome.said) + u"\"";
}

void LogArchiver::Report(const std::u16string& text) const {
  if (options_.report) options_.report(text);
}

void LogArchiver::Warn(const std::u16string& text) const {
  if (options_.warn) {
    options_.warn(text);
  } else {
    Report(text);
  }
}

}  // namespace journalix
