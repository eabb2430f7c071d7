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

void MakePrivate(const std::string& path) {
  std::error_code ec;
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, ec);
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::u16string W(const std::string& text) { return platform::Utf8ToUtf16(text); }

}  // namespace

LogArchiver::LogArchiver(Options options) : options_(std::move(options)) {}

LogArchiver::LogArchiver(std::string archiver_path, Reporter reporter)
    : LogArchiver(Options{std::move(archiver_path), {}, std::move(reporter), {}, kMoveRetry}) {}

LogArchiver::~LogArchiver() { Stop(); }

void LogArchiver::Start(std::vector<std::string> left) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (thread_.joinable() || stopping_) return;
    pending_.insert(pending_.begin(), std::make_move_iterator(left.begin()),
                    std::make_move_iterator(left.end()));
  }
  thread_ = std::thread([this] { Run(); });
}

void LogArchiver::Add(std::string path) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) return;  // left for the next start
    pending_.push_back(std::move(path));
  }
  cv_.notify_one();
}

void LogArchiver::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool LogArchiver::stopping() {
  std::lock_guard<std::mutex> lock(mu_);
  return stopping_;
}

void LogArchiver::Run() {
  // The copies, and the archiver it starts, take the time the requests leave.
  const id_t thread = static_cast<id_t>(gettid());
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, thread);
  if (errno == 0) (void)setpriority(PRIO_PROCESS, thread, nice + kLowerPriority);
  for (;;) {
    std::string next;
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
      if (stopping_) return;
      next = std::move(pending_.front());
      pending_.pop_front();
    }
    if (Settle(next)) continue;
    // It, and the files after it, wait for the backup folder.
    std::unique_lock<std::mutex> lock(mu_);
    pending_.push_front(std::move(next));
    cv_.wait_for(lock, options_.move_retry, [this] { return stopping_; });
  }
}

bool LogArchiver::Settle(const std::string& path) {
  std::string numbered = path;
  const std::string folder = fs::path(path).parent_path().string();
  if (!options_.backup_dir.empty() && !SameFile(folder, options_.backup_dir)) {
    numbered = options_.backup_dir + "/" + fs::path(path).filename().string();
    switch (Move(path, numbered)) {
      case Moved::kPlaced:
        break;
      case Moved::kLater:
        return false;
      case Moved::kGone:
        return true;
    }
  }
  if (!options_.archiver_path.empty()) SettleArchive(numbered);
  return true;
}

LogArchiver::Moved LogArchiver::Move(const std::string& waiting, const std::string& numbered) {
  if (!Exists(waiting)) return Moved::kGone;  // settled already
  // Its number is whole in the backup folder (a run ended before it removed
  // the waiting file): the waiting file is a copy.
  if (Exists(numbered) || Exists(ArchivePathOf(numbered))) {
    if (!SameFile(waiting, numbered)) RemoveCopied(waiting);
    return Moved::kPlaced;
  }
  std::error_code error = RenameNew(waiting, numbered);
  if (error == std::errc::cross_device_link) {
    error = CopyWhole(waiting, numbered, [this] { return stopping(); });
    if (!error) RemoveCopied(waiting);
  }
  if (error == std::errc::operation_canceled) return Moved::kGone;  // the next start's
  if (error) {
    if (!failing_) {
      failing_ = true;
      Report(korvex::FormatW(
          u"Journalix: error code=%d: the log file %s cannot be moved to the backup folder %s: "
          u"%s; it and the files after it wait beside the current file under their numbers, "
          u"and the move is tried again every %d s",
          kMoveFailed, W(waiting), W(options_.backup_dir), W(error.message()),
          static_cast<int>(
              std::chrono::duration_cast<std::chrono::seconds>(options_.move_retry).count())));
    }
    return Moved::kLater;
  }
  if (failing_) {
    failing_ = false;
    if (options_.news) {
      options_.news(u"Journalix: " + W(waiting) + u" is moved to the backup folder " +
                    W(options_.backup_dir) + u"; the files that waited follow it");
    }
  }
  return Moved::kPlaced;
}

void LogArchiver::RemoveCopied(const std::string& waiting) {
  if (::unlink(waiting.c_str()) == 0 || errno == ENOENT) return;
  const std::error_code error(errno, std::generic_category());
  // Copied again, it would be stored twice: it stays as it is.
  if (!unremovable_.insert(waiting).second) return;
  Report(u"Journalix: " + W(waiting) + u" is whole in the backup folder " + W(options_.backup_dir) +
         u" but cannot be removed: " + W(error.message()) + u"; it is not copied again");
}

void LogArchiver::SettleArchive(const std::string& numbered_path) {
  std::error_code ec;
  if (!fs::exists(numbered_path, ec)) return;  // settled already
  const std::string archive = ArchivePathOf(numbered_path);
  if (fs::exists(archive, ec)) {
    const Outcome tested = RunArchiver({"t", archive});
    using End = Outcome::End;
    if (tested.end == End::kStopped) return;  // both stay for the next start to test
    if (tested.end == End::kExited && tested.code == 0) {
      MakePrivate(archive);
      fs::remove(numbered_path, ec);
      return;
    }
    if (tested.end != End::kExited || !IsDamageCode(tested.code)) {
      // An archiver that could not look at the archive says nothing of it.
      Report(u"Journalix: cannot test " + platform::Utf8ToUtf16(archive) + u": " +
             Describe(tested) + u"; it and " + platform::Utf8ToUtf16(numbered_path) +
             u" are kept for the next start" + LastLine(tested));
      return;
    }
    Report(u"Journalix: " + platform::Utf8ToUtf16(archive) +
           u" is damaged; its file is archived again");
    fs::remove(archive, ec);
  }
  Archive(numbered_path, archive);
}

void LogArchiver::Archive(const std::string& numbered_path, const std::string& archive) {
  const Outcome archived = RunArchiver({"a", archive, numbered_path});
  std::error_code ec;
  if (archived.end == Outcome::End::kStopped) {
    // What the stop cut short is no archive; the file is archived whole at
    // the next start.
    fs::remove(archive, ec);
    Report(u"Journalix: the stop ended the archiver; " + platform::Utf8ToUtf16(numbered_path) +
           u" is kept for the next start");
    return;
  }
  // A half-written archive must never cost the only copy of the records.
  if (archived.end == Outcome::End::kExited && archived.code == 0 && fs::exists(archive, ec)) {
    MakePrivate(archive);
    fs::remove(numbered_path, ec);
  } else {
    Report(u"Journalix: " + Describe(archived) + u"; " + platform::Utf8ToUtf16(numbered_path) +
           u" is kept" + LastLine(archived));
  }
}

LogArchiver::Outcome LogArchiver::RunArchiver(const std::vector<std::string>& args) {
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
