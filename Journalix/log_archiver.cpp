#include "Journalix/log_archiver.h"

#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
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

// 7-Zip's exit codes for a test that found the archive broken (1: a
// warning, 2: a fatal error); the others (7: a wrong command line, 8: no
// memory, 255: interrupted) say nothing of the archive.
bool IsDamageCode(int code) { return code == 1 || code == 2; }

void MakePrivate(int folder, const std::string& name) {
  (void)fchmodat(folder, name.c_str(), S_IRUSR | S_IWUSR, 0);
}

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

// The calling thread, and what it starts, take the time the requests leave.
void LowerOwnPriority() {
  const id_t thread = static_cast<id_t>(gettid());
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, thread);
  if (errno == 0) (void)setpriority(PRIO_PROCESS, thread, nice + LogArchiver::kLowerPriority);
}

}  // namespace

LogArchiver::LogArchiver(Options options) : options_(std::move(options)) {}

LogArchiver::LogArchiver(std::string archiver_path, Reporter reporter)
    : LogArchiver(Options{std::move(archiver_path), {}, std::move(reporter), {}, kMoveRetry, {}}) {}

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
    } else {
      waiting.insert(NameOf(path));
      moves.push_back(std::move(path));
    }
  }
  // The mover hands such a file over once the waiting file of its number is
  // settled: the two may be one file.
  std::erase_if(archives, [&](const std::string& path) {
    return !archiving() || waiting.count(NameOf(path)) > 0;
  });
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (started_ || stopping_) return;
    started_ = true;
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
    if (stopping_) return;  // left for the next start
    if (!in_backup) {
      moves_.push_back(std::move(path));
    } else if (archiving()) {
      archives_.push_back(std::move(path));
    }
  }
  cv_.notify_all();
}

void LogArchiver::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (mover_.joinable()) mover_.join();
  if (archiver_.joinable()) archiver_.join();
}

bool LogArchiver::stopping() {
  std::lock_guard<std::mutex> lock(mu_);
  return stopping_;
}

bool LogArchiver::FirstTime(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  return said_.insert(path).second;
}

void LogArchiver::MoveLoop() {
  LowerOwnPriority();
  for (;;) {
    std::string next;
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [this] { return stopping_ || !moves_.empty(); });
      if (stopping_) return;
      next = moves_.front();
    }
    const Moved moved = Move(next);
    std::unique_lock<std::mutex> lock(mu_);
    if (moved != Moved::kLater) {
      moves_.pop_front();
      continue;
    }
    // It, and the files after it, wait for the backup folder; under the
    // number it may have taken meanwhile.
    moves_.front() = std::move(next);
    cv_.wait_for(lock, options_.move_retry, [this] { return stopping_; });
  }
}

void LogArchiver::ArchiveLoop() {
  LowerOwnPriority();
  for (;;) {
    std::string next;
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [this] { return stopping_ || !archives_.empty(); });
      if (stopping_) return;
      next = std::move(archives_.front());
      archives_.pop_front();
    }
    SettleArchive(next);
  }
}

LogArchiver::Moved LogArchiver::Move(std::string& waiting) {
  struct stat st;
  if (::lstat(waiting.c_str(), &st) != 0) {
    if (errno == ENOENT) return Moved::kGone;  // settled already
    Failing(waiting, LastError());
    return Moved::kLater;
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
  const BackupFolder folder = BackupFolder::Open(options_.backup_dir, error);
  if (error) {
    Failing(waiting, error);
    return Moved::kLater;
  }
  const auto cancelled = [this] { return stopping(); };
  const std::string first_name = NameOf(waiting);
  std::string name;
  for (;;) {
    name = NameOf(waiting);
    const Entry numbered = EntryOf(folder, name);
    if (numbered == Entry::kRegular) {
      // Its own copy, when a run ended before it removed the waiting file.
      bool same = false;
      if (SameBytes(waiting, folder, name, cancelled, same) == std::errc::operation_canceled) {
        return Moved::kGone;
      }
      if (same) {
        RemoveCopied(waiting);
        break;
      }
    }
    if (numbered != Entry::kNone || EntryOf(folder, ArchivePathOf(name)) != Entry::kNone) {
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
        renamed = (fs::path(waiting).parent_path() / NameOf(options_.new_number())).string();
      } catch (const ldx::Exception& e) {
        if (FirstTime(waiting)) Report(e.whatW());
        return Moved::kLater;
      }
      if ((error = RenameNew(waiting, renamed))) {
        Failing(waiting, error);
        return Moved::kLater;
      }
      Report(u"Journalix: the backup folder " + W(folder.path()) + u" holds another file under " +
             u"the number of " + W(waiting) + u"; it is renamed " + W(NameOf(renamed)) +
             u" and moved under that number");
      waiting = std::move(renamed);
      continue;
    }
    error = RenameNew(waiting, folder, name);
    if (error == std::errc::cross_device_link) {
      error = CopyWhole(waiting, folder, name, cancelled);
      if (!error) RemoveCopied(waiting);
    }
    if (error == std::errc::file_exists) continue;  // taken meanwhile: looked at again
    if (error == std::errc::operation_canceled) return Moved::kGone;  // the next start's
    if (error) {
      Failing(waiting, error);
      return Moved::kLater;
    }
    break;
  }
  if (failing_) {
    failing_ = false;
    if (options_.news) {
      options_.news(u"Journalix: " + W(waiting) + u" is moved to the backup folder " +
                    W(options_.backup_dir) + u"; the files that waited follow it");
    }
  }
  ToArchive(folder.path() + "/" + name);
  // The backup folder's own file of the number the waiting file had.
  if (name != first_name) ToArchive(folder.path() + "/" + first_name);
  return Moved::kPlaced;
}

void LogArchiver::Failing(const std::string& waiting, const std::error_code& error) {
  if (failing_) return;
  failing_ = true;
  Report(korvex::FormatW(
      u"Journalix: error code=%d: the log file %s cannot be moved to the backup folder %s: "
      u"%s; it and the files after it wait beside the current file under their numbers, "
      u"and the move is tried again every %d s",
      kMoveFailed, W(waiting), W(options_.backup_dir), W(error.message()),
      static_cast<int>(
          std::chrono::duration_cast<std::chrono::seconds>(options_.move_retry).count())));
}

void LogArchiver::RemoveCopied(const std::string& waiting) {
  if (::unlink(waiting.c_str()) == 0 || errno == ENOENT) return;
  const std::error_code error = LastError();
  // Copied again, it would be stored twice: it stays as it is.
  if (!FirstTime(waiting)) return;
  Report(u"Journalix: " + W(waiting) + u" is whole in the backup folder " + W(options_.backup_dir) +
         u" but cannot be removed: " + W(error.message()) + u"; it is not copied again");
}

void LogArchiver::ToArchive(std::string numbered_path) {
  if (!archiving()) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) return;
    archives_.push_back(std::move(numbered_path));
  }
  cv_.notify_all();
}

void LogArchiver::SettleArchive(const std::string& numbered_path) {
  std::error_code error;
  // The archive is made in the folder the file is in, held open: a folder
  // that went away is not made again, its files are the next start's.
  const BackupFolder folder =
      BackupFolder::Open(fs::path(numbered_path).parent_path().string(), error);
  if (error) return;
  const std::string name = NameOf(numbered_path);
  const std::string archive = ArchivePathOf(name);
  const std::string archive_path = ArchivePathOf(numbered_path);
  const Entry file = EntryOf(folder, name);
  const Entry archived = EntryOf(folder, archive);
  if (file == Entry::kNone) return;  // settled already
  if (file == Entry::kOther) {
    if (FirstTime(numbered_path)) {
      Report(u"Journalix: " + W(numbered_path) + u" is not a regular file; it is left where it is");
    }
    return;
  }
  if (archived == Entry::kOther) {
    if (FirstTime(archive_path)) {
      Report(u"Journalix: " + W(archive_path) + u" is not a regular file; " + W(numbered_path) +
             u" is not archived");
    }
    return;
  }
  const int dir = folder.fd();
  if (archived == Entry::kRegular) {
    const Outcome tested = RunArchiver({"t", archive}, dir);
    using End = Outcome::End;
    if (tested.end == End::kStopped) return;  // both stay for the next start to test
    if (tested.end == End::kExited && tested.code == 0) {
      MakePrivate(dir, archive);
      ::unlinkat(dir, name.c_str(), 0);
      return;
    }
    if (tested.end != End::kExited || !IsDamageCode(tested.code)) {
      // An archiver that could not look at the archive says nothing of it.
      Report(u"Journalix: cannot test " + W(archive_path) + u": " + Describe(tested) +
             u"; it and " + W(numbered_path) + u" are kept for the next start" + LastLine(tested));
      return;
    }
    Report(u"Journalix: " + W(archive_path) + u" is damaged; its file is archived again");
    ::unlinkat(dir, archive.c_str(), 0);
  }
  const Outcome made = RunArchiver({"a", archive, name}, dir);
  if (made.end == Outcome::End::kStopped) {
    // What the stop cut short is no archive; the file is archived whole at
    // the next start.
    ::unlinkat(dir, archive.c_str(), 0);
    Report(u"Journalix: the stop ended the archiver; " + W(numbered_path) +
           u" is kept for the next start");
    return;
  }
  // A half-written archive must never cost the only copy of the records.
  if (made.end == Outcome::End::kExited && made.code == 0 &&
      EntryOf(folder, archive) == Entry::kRegular) {
    MakePrivate(dir, archive);
    ::unlinkat(dir, name.c_str(), 0);
  } else {
    Report(u"Journalix: " + Describe(made) + u"; " + W(numbered_path) + u" is kept" +
           LastLine(made));
  }
}

LogArchiver::Outcome LogArchiver::RunArchiver(const std::vector<std::string>& args, int folder) {
  if (stopping()) return {Outcome::End::kStopped, 0, {}};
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
  // It names the files relative to the folder they are in, held open: it
  // never makes that folder again where its path no longer leads to it.
  options.working_folder_fd = folder;
  platform::Process archiver;
  try {
    archiver = platform::Process::Start(options_.archiver_path, args, options);
  } catch (const std::system_error& e) {
    return {Outcome::End::kNotRun, 0, e.what()};
  }
  while (!archiver.Wait(kStopLookMs)) {
    if (!stopping()) continue;
    // Whatever the archiver started goes with it.
    archiver.KillGroup(SIGKILL);
    archiver.Wait(-1);
    return {Outcome::End::kStopped, 0, {}};
  }
  if (archiver.TermSignal() != 0) {
    return {Outcome::End::kSignalled, archiver.TermSignal(), archiver.LastOutputLine()};
  }
  return {Outcome::End::kExited, archiver.ExitCode(), archiver.LastOutputLine()};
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
  if (outcome.end == Outcome::End::kNotRun || outcome.said.empty()) return {};
  return u"; its last line: \"" + platform::Utf8ToUtf16(outcome.said) + u"\"";
}

void LogArchiver::Report(const std::u16string& text) const {
  if (options_.report) options_.report(text);
}

}  // namespace journalix
