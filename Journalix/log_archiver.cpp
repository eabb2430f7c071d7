#include "Journalix/log_archiver.h"

#include <signal.h>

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
    const std::optional<int> tested = RunArchiver({"t", archive});
    if (!tested) return;  // stopped: both stay for the next start to test
    if (*tested == 0) {
      MakePrivate(archive);
      fs::remove(numbered_path, ec);
      return;
    }
    if (reporter_) {
      reporter_(u"Journalix: " + platform::Utf8ToUtf16(archive) +
                u" is damaged; its file is archived again");
    }
    fs::remove(archive, ec);
  }
  Archive(numbered_path, archive);
}

void LogArchiver::Archive(const std::string& numbered_path, const std::string& archive) {
  const std::optional<int> exit_code = RunArchiver({"a", archive, numbered_path});
  std::error_code ec;
  if (!exit_code) {
    // What the stop cut short is no archive; the file is archived whole at
    // the next start.
    fs::remove(archive, ec);
    if (reporter_) {
      reporter_(u"Journalix: the stop ended the archiver; " +
                platform::Utf8ToUtf16(numbered_path) + u" is kept for the next start");
    }
    return;
  }
  // A half-written archive must never cost the only copy of the records.
  if (*exit_code == 0 && fs::exists(archive, ec)) {
    MakePrivate(archive);
    fs::remove(numbered_path, ec);
  } else if (reporter_) {
    reporter_(korvex::FormatW(u"Journalix: the archiver exited with %d; %s is kept", *exit_code,
                              platform::Utf8ToUtf16(numbered_path)));
  }
}

std::optional<int> LogArchiver::RunArchiver(const std::vector<std::string>& args) {
  if (stopping()) return std::nullopt;
  platform::StartOptions options;
  // Started from this thread, which lives until the stop: a killed host
  // takes the archiver along.
  options.die_with_parent = true;
  // The archive holds the records: private from its creation, also when the
  // archiver is ended halfway.
  options.file_mask = 077;
  options.own_group = true;  // the stop ends whatever it started too
  options.lower_priority = kLowerPriority;
  platform::Process archiver;
  try {
    archiver = platform::Process::Start(archiver_path_, args, options);
  } catch (const std::system_error& e) {
    if (reporter_) {
      reporter_(u"Journalix: cannot run the archiver: " + platform::Utf8ToUtf16(e.what()));
    }
    return -1;
  }
  while (!archiver.Wait(kStopLookMs)) {
    if (!stopping()) continue;
    // Whatever the archiver started goes with it.
    archiver.KillGroup(SIGKILL);
    archiver.Wait(-1);
    return std::nullopt;
  }
  return archiver.TermSignal() == 0 ? archiver.ExitCode() : -1;
}

}  // namespace journalix
