// The manager's services beside the supervision, driven by the window
// timers: the warning-mail rounds (timer 1838), the discovery answer (made
// once by timer 1837, after a start of the server host was attempted) and the
// scheduled backup (checked on timer 1834, advanced on every poll).
//
// A due backup stops the server host when it is supervised, pauses the mail
// rounds, copies the database on a thread of its own, and starts the host
// again afterwards; a copy that outlasts its time-out is cancelled and the
// host restarted at once.
//
// Thread-safety: the UI thread, like the supervisor; the mail rounds and the
// copy run on threads the object owns and joins.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "HttpLodesMng/core/discovery.h"
#include "HttpLodesMng/core/mail_sender.h"
#include "HttpLodesMng/core/scheduled_backup.h"
#include "HttpLodesMng/core/supervisor.h"

namespace lodesmng {

class ServerSettings;

class ManagerServices : public Supervisor::Services {
 public:
  struct Options {
    std::string data_folder;
    std::string program_folder;
    uint16_t discovery_receive_port = kDiscoveryReceivePort;
    uint16_t discovery_reply_port = kDiscoveryReplyPort;
  };

  ManagerServices(Options options, Supervisor* supervisor, const ServerSettings* settings,
                  const ManagerTexts* texts, Clocks clocks = Clocks::System());
  // Cancels a running copy and waits for it and for a mail round.
  ~ManagerServices() override;

  void OnTimer(int id) override;
  void Poll() override;

  // Reads BackupSettings.dat again (after the backup dialog) and computes
  // the next backup time.
  void ReloadBackupSettings();
  int64_t next_backup() const { return next_backup_; }
  bool backup_running() const { return backup_ != nullptr; }
  // The text of label 1075: the progress while copying, else string 2157
  // and the next time, or "" without one.
  std::string BackupLabel() const;

 private:
  struct Backup;
  void StartMailRound();
  void CheckBackup();
  void StartCopy();
  void FinishBackup();

  Options options_;
  Supervisor* supervisor_;
  const ServerSettings* settings_;
  const ManagerTexts* texts_;
  Clocks clocks_;
  MailSender mail_;
  bool mail_recovered_ = false;
  std::thread mail_thread_;
  std::atomic<bool> mail_running_{false};
  std::unique_ptr<DiscoveryResponder> discovery_;
  BackupSettingsRecord backup_record_;
  int64_t next_backup_ = 0;
  std::unique_ptr<Backup> backup_;
};

}  // namespace lodesmng
