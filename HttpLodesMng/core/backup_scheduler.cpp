/*
 * Runs the scheduled backup as a two-phase state held in backup_. CheckDue starts it once the due
 * time has passed, stopping a supervised host and pausing the mail rounds. Poll waits until the
 * host is no longer stopping, then starts the copy thread, and later joins it when it is done or
 * past its time-out. Finish then resumes the mail and clears the backup flag, and it restarts the
 * host only if the host had been running. A next_backup_ of 0 means nothing is scheduled.
 */
#include "HttpLodesMng/core/backup_scheduler.h"

#include <atomic>
#include <ctime>
#include <thread>

#include "ldx/core/monitor_log.h"
#include "platform/utf.h"

namespace lodesmng {
namespace {

void MonitorLog(int level, const std::string& text) {
  const std::u16string wide = platform::Utf8ToUtf16(text);
  WriteMonitorLog(wide.data(), static_cast<int>(wide.size()), 0, nullptr, 0, nullptr, 0, level);
}

std::string FormatNextTime(int64_t t) {
  // The schedule counts in standard time, but the label says when the
  // backup comes by the clock the operator reads: daylight saving included.
  const time_t moment = static_cast<time_t>(t);
  std::tm fields{};
  localtime_r(&moment, &fields);
  char text[32];
  std::strftime(text, sizeof(text), "%Y/%m/%d %H:%M'%S", &fields);
  return text;
}

}  // namespace

struct BackupScheduler::Backup {
  enum class Phase { kStoppingHost, kCopying } phase = Phase::kStoppingHost;
  bool host_was_running = false;
  uint64_t copy_started = 0;  // ticks
  BackupProgress progress;
  // Set by the copy thread and read by Poll on the UI thread.
  std::atomic<bool> done{false};
  std::thread thread;
};

BackupScheduler::BackupScheduler(std::string data_folder, Supervisor* supervisor,
                                 const ManagerTexts* texts,
                                 std::function<void(bool paused)> pause_mail, Clocks clocks)
    : data_folder_(std::move(data_folder)),
      supervisor_(supervisor),
      texts_(texts),
      pause_mail_(std::move(pause_mail)),
      clocks_(std::move(clocks)) {
  EnsureBackupSettings(data_folder_);
  ReloadSettings();
}

BackupScheduler::~BackupScheduler() {
  // Only a copying backup has a thread. A backup still waiting for the host to stop is dropped
  // without restarting the host.
  if (backup_ && backup_->thread.joinable()) {
    backup_->progress.cancel = true;
    backup_->thread.join();
  }
}

void BackupScheduler::ReloadSettings() {
  BackupSettingsRecord record;
  // A failed load (non-zero) keeps the record read before.
  if (LoadBackupSettings(data_folder_ + "/" + kBackupSettingsFile, record) == 0) record_ = record;
  next_backup_ = NextBackupTimeOf(record_, clocks_.now());
}

void BackupScheduler::CheckDue() {
  // Fires only while no backup runs and the time is strictly past the due time.
  if (backup_ || next_backup_ == 0 || clocks_.now() <= next_backup_) return;
  backup_ = std::make_unique<Backup>();
  backup_->host_was_running = supervisor_->state(Supervisor::kServer).supervised;
  if (pause_mail_) pause_mail_(true);
  // The stop clears the supervision, so the watchdog leaves the host down.
  if (backup_->host_was_running) supervisor_->OnStop();
  supervisor_->SetBackupRunning(true);
}

void BackupScheduler::StartCopy() {
  Backup& backup = *backup_;
  backup.phase = Backup::Phase::kCopying;
  backup.copy_started = clocks_.ticks();
  // The thread gets its own copy of the record, so a ReloadSettings during the copy does not
  // change it. `backup` stays valid because Poll resets backup_ only after joining.
  backup.thread = std::thread([this, record = record_, &backup] {
    RunBackup(record, data_folder_, backup.progress, *texts_, MonitorLog);
    backup.done = true;
  });
  // The due time moves on to the following scheduled day.
  next_backup_ = NextBackupTimeOf(record_, clocks_.now());
}

void BackupScheduler::Poll() {
  if (!backup_) return;
  Backup& backup = *backup_;
  if (backup.phase == Backup::Phase::kStoppingHost) {
    if (!supervisor_->state(Supervisor::kServer).stopping) StartCopy();
    return;
  }
  // Timeout() is counted in seconds against ticks in milliseconds: 600 gives 600000.
  const uint64_t limit_ms = static_cast<uint64_t>(record_.Timeout()) * 1000;
  if (backup.done) {
    backup.thread.join();
  } else if (clocks_.ticks() - backup.copy_started > limit_ms) {
    backup.progress.cancel = true;
    backup.thread.join();  // the copy ends within one step
  } else {
    return;
  }
  Finish();
}

void BackupScheduler::Finish() {
  // Read before the reset destroys the Backup.
  const bool restart = backup_->host_was_running;
  backup_.reset();
  if (pause_mail_) pause_mail_(false);
  supervisor_->SetBackupRunning(false);
  if (restart) supervisor_->OnStart();
}

std::string BackupScheduler::Label() const {
  if (backup_) {
    return texts_->Text(kStrBackupRunning) + "(" + std::to_string(backup_->progress.Percent()) +
           "%)";
  }
  return next_backup_ == 0 ? std::string()
                           : texts_->Text(kStrNextBackupTime) + " " + FormatNextTime(next_backup_);
}

}  // namespace lodesmng
