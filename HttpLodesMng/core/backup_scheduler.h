// The scheduled backup as the window timers drive it: checked on every
// watchdog tick (timer 1834), advanced on every poll. A due backup stops the
// server host when it is supervised, pauses the warning-mail rounds, copies
// the database on a thread of its own, and starts the host again afterwards;
// a copy that outlasts its time-out is cancelled (it ends within one step)
// and the host restarted at once. Only one backup runs at a time.
//
// Thread-safety: the UI thread, like the supervisor; the copy runs on a
// thread the object owns and joins.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "HttpLodesMng/core/scheduled_backup.h"
#include "HttpLodesMng/core/supervisor.h"

namespace lodesmng {

class BackupScheduler {
 public:
  // `pause_mail` is called with true before a copy and false after it.
  BackupScheduler(std::string data_folder, Supervisor* supervisor, const ManagerTexts* texts,
                  std::function<void(bool paused)> pause_mail, Clocks clocks = Clocks::System());
  // Cancels a running copy and waits for it.
  ~BackupScheduler();
  BackupScheduler(const BackupScheduler&) = delete;
  BackupScheduler& operator=(const BackupScheduler&) = delete;

  // On each watchdog tick, after the supervisor's own step.
  void CheckDue();
  void Poll();

  // Reads BackupSettings.dat again (after the backup dialog) and computes
  // the next backup time.
  void ReloadSettings();
  int64_t next_backup() const { return next_backup_; }
  bool running() const { return backup_ != nullptr; }
  // The text of label 1075: the progress while copying, else string 2157
  // and the next time, or "" without one.
  std::string Label() const;

 private:
  struct Backup;
  void StartCopy();
  void Finish();

  std::string data_folder_;
  Supervisor* supervisor_;
  const ManagerTexts* texts_;
  std::function<void(bool)> pause_mail_;
  Clocks clocks_;
  BackupSettingsRecord record_;
  int64_t next_backup_ = 0;
  std::unique_ptr<Backup> backup_;
};

}  // namespace lodesmng
