#include "HttpLodesMng/core/manager_services.h"

#include <ctime>

#include "HttpLodesMng/core/manager_folders.h"
#include "HttpLodesMng/core/server_settings.h"
#include "ldx/core/monitor_log.h"
#include "platform/utf.h"

namespace lodesmng {
namespace {

void MonitorLog(int level, const std::string& text) {
  const std::u16string wide = platform::Utf8ToUtf16(text);
  WriteMonitorLog(wide.data(), static_cast<int>(wide.size()), 0, nullptr, 0, nullptr, 0, level);
}

std::string FormatNextTime(int64_t t) {
  // Local standard time, as the schedule itself.
  tzset();
  const time_t local = static_cast<time_t>(t - timezone);
  std::tm fields{};
  gmtime_r(&local, &fields);
  char text[32];
  std::strftime(text, sizeof(text), "%Y/%m/%d %H:%M'%S", &fields);
  return text;
}

}  // namespace

struct ManagerServices::Backup {
  enum class Phase { kStoppingHost, kCopying } phase = Phase::kStoppingHost;
  bool host_was_running = false;
  uint64_t copy_started = 0;  // ticks
  BackupProgress progress;
  std::atomic<bool> done{false};
  std::thread thread;
};

ManagerServices::ManagerServices(Options options, Supervisor* supervisor,
                                 const ServerSettings* settings, const ManagerTexts* texts,
                                 Clocks clocks)
    : options_(std::move(options)),
      supervisor_(supervisor),
      settings_(settings),
      texts_(texts),
      clocks_(std::move(clocks)),
      mail_(MailSender::Options{options_.data_folder, options_.program_folder + "/Mailprobe", 60000,
                                clocks_.now, {}},
            *texts) {
  EnsureBackupSettings(options_.data_folder);
  ReloadBackupSettings();
}

ManagerServices::~ManagerServices() {
  mail_.RequestStop();
  if (backup_) {
    backup_->progress.cancel = true;
    if (backup_->thread.joinable()) backup_->thread.join();
  }
  if (mail_thread_.joinable()) mail_thread_.join();
}

void ManagerServices::OnTimer(int id) {
  switch (id) {
    case kTimerWatchdog:
      CheckBackup();
      break;
    case kTimerDiscovery:
      if (discovery_) break;  // made once; a failed one is not tried again
      if (settings_->record().address.empty()) {
        MonitorLog(1, texts_->Text(2147));  // nothing to bind yet: the next start tries again
        break;
      }
      {
        DiscoveryResponder::Options o;
        o.address = settings_->record().address;
        o.receive_port = options_.discovery_receive_port;
        o.reply_port = options_.discovery_reply_port;
        o.program_folder = options_.program_folder;
        // Taken now, like the address: the record belongs to the UI thread.
        const int32_t port = settings_->record().port;
        o.http_port = [port] { return port; };
        o.debug = [] { return GetRegistryDword(kServerProgram, "debug", 0) != 0; };
        discovery_ = std::make_unique<DiscoveryResponder>(std::move(o), *texts_);
        discovery_->Start();
      }
      break;
    case kTimerMail:
      StartMailRound();
      break;
    default:
      break;
  }
}

void ManagerServices::StartMailRound() {
  // No round while a backup runs; one round thread at a time.
  if (backup_ || mail_running_) return;
  if (mail_thread_.joinable()) mail_thread_.join();
  mail_running_ = true;
  const bool recover = !std::exchange(mail_recovered_, true);
  mail_thread_ = std::thread([this, recover] {
    if (recover) mail_.RecoverInterrupted();
    mail_.RunRound();
    mail_running_ = false;
  });
}

void ManagerServices::ReloadBackupSettings() {
  BackupSettingsRecord record;
  if (LoadBackupSettings(options_.data_folder + "/" + kBackupSettingsFile, record) == 0) {
    backup_record_ = record;
  }
  next_backup_ = NextBackupTimeOf(backup_record_, clocks_.now());
}

void ManagerServices::CheckBackup() {
  if (backup_ || next_backup_ == 0 || clocks_.now() <= next_backup_) return;
  backup_ = std::make_unique<Backup>();
  backup_->host_was_running = supervisor_->state(Supervisor::kServer).supervised;
  mail_.SetPaused(true);
  if (backup_->host_was_running) supervisor_->OnStop();
}

void ManagerServices::StartCopy() {
  Backup& backup = *backup_;
  backup.phase = Backup::Phase::kCopying;
  backup.copy_started = clocks_.ticks();
  backup.thread = std::thread([this, record = backup_record_, &backup] {
    RunBackup(record, options_.data_folder, backup.progress, *texts_, MonitorLog);
    backup.done = true;
  });
  // The due time moves on to the following scheduled day.
  next_backup_ = NextBackupTimeOf(backup_record_, clocks_.now());
}

void ManagerServices::Poll() {
  if (!backup_) return;
  Backup& backup = *backup_;
  if (backup.phase == Backup::Phase::kStoppingHost) {
    if (!supervisor_->state(Supervisor::kServer).stopping) StartCopy();
    return;
  }
  const uint64_t limit_ms = static_cast<uint64_t>(backup_record_.Timeout()) * 1000;
  if (backup.done) {
    backup.thread.join();
  } else if (clocks_.ticks() - backup.copy_started > limit_ms) {
    backup.progress.cancel = true;
    backup.thread.join();  // the copy ends within one step
  } else {
    return;
  }
  FinishBackup();
}

void ManagerServices::FinishBackup() {
  const bool restart = backup_->host_was_running;
  backup_.reset();
  mail_.SetPaused(false);
  if (restart) supervisor_->OnStart();
}

std::string ManagerServices::BackupLabel() const {
  if (backup_) {
    return texts_->Text(kStrBackupRunning) + "(" + std::to_string(backup_->progress.Percent()) +
           "%)";
  }
  return next_backup_ == 0 ? std::string()
                           : texts_->Text(kStrNextBackupTime) + " " + FormatNextTime(next_backup_);
}

}  // namespace lodesmng
