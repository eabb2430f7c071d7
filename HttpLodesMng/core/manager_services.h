// The manager's services beside the supervision, driven by the window
// timers: the warning-mail rounds (timer 1838), the discovery answer (made
// once by timer 1837, after a start of the server host was attempted, and
// made again when the host moves onto or off a loopback address) and the
// scheduled backup (checked on timer 1834, advanced on every poll). No mail
// round starts while a backup runs.
//
// Thread-safety: the UI thread, like the supervisor; the mail rounds run on a
// thread the object owns and joins.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "HttpLodesMng/core/backup_scheduler.h"
#include "HttpLodesMng/core/discovery.h"
#include "HttpLodesMng/core/mail_sender.h"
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

  BackupScheduler& backup() { return backup_; }
  // The discovery answer; null before it was opened.
  const DiscoveryResponder* discovery() const { return discovery_.get(); }

 private:
  void StartMailRound();
  void OpenDiscovery();
  // Makes and starts the responder for served_address_ and served_port_.
  void StartDiscovery();

  Options options_;
  Supervisor* supervisor_;
  const ServerSettings* settings_;
  const ManagerTexts* texts_;
  MailSender mail_;
  bool mail_recovered_ = false;
  std::thread mail_thread_;
  std::atomic<bool> mail_running_{false};
  std::unique_ptr<DiscoveryResponder> discovery_;
  // What the replies carry: the host's last start.
  std::string served_address_;
  int32_t served_port_ = 0;
  BackupScheduler backup_;
};

}  // namespace lodesmng
