#include "Journalix/log_archiver.h"

#include <signal.h>
#include <string.h>

#include <filesystem>
#include <system_error>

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

}  // namespace

LogArchiver::LogArchiver(std::string archiver_path, Reporter reporter)
    : archiver_path_(std::move(archiver_path)), reporter_(std::move(reporter)) {}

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

void LogArchiver::Add(std::string numbered_path) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) return;  // left for the next start
    pending_.push_back(std::move(numbered_path));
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
  for (;;) {
    std::string next;
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
      if (stopping_) return;
      next = std::move(pending_.front());
      pending_.pop_front();
    }
    Settle(next);
  }
}

void LogArchiver::Settle(const std::string& numbered_path) {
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
  options.lower_priority = kLowerPriority;
  // Its progress and its reasons are read here: in a group of its own it is
  // a background job of the host's terminal.
  options.capture_output = true;
  platform::Process archiver;
  try {
    archiver = platform::Process::Start(archiver_path_, args, options);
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
  if (reporter_) reporter_(text);
}

}  // namespace journalix
