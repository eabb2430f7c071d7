// The host's side of its supervision by the manager: it posts its status
// record to the manager's slot at once and then every 5 seconds (the manager
// restarts a host silent for 60), posts its list of loaded libraries once,
// and obeys the commands the manager posts to the host's slot: "halt" stops
// the host, "DebugRequest" turns on the log line per request.
//
// Without a manager the posts fail at once and are dropped; the host runs
// on. When the host's slot cannot be made, commands are not received and
// that is reported once.
//
// Thread-safety: Start, Stop and ManagerThere from the controlling thread;
// the callbacks run on the link's command thread, which reads commands until
// Stop, through the host's own stop.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HttpLodes/messenger.h"

namespace httplodes {

inline constexpr int kStatusIntervalMs = 5000;

class ManagerLink {
 public:
  ManagerLink(std::string status_text, Messenger* messenger, std::function<void()> on_halt,
              std::function<void()> on_debug_request);
  ~ManagerLink();  // Stop()
  ManagerLink(const ManagerLink&) = delete;
  ManagerLink& operator=(const ManagerLink&) = delete;

  void Start(const std::vector<std::string>& plugin_versions);
  void Stop();

  // Posts a status record now: true when a manager's slot took it. Such a
  // manager kills the host when a stop it asks for outlasts its wait, and
  // asks for one as it ends itself, however the stop began (a Ctrl-C
  // reaches both at once).
  bool ManagerThere();

 private:
  bool PostStatus();
  void SendStatus();
  void ReadCommands();

  std::u16string status_text_;
  Messenger* messenger_;
  std::function<void()> on_halt_;
  std::function<void()> on_debug_request_;

  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;               // guarded by mu_
  std::atomic<bool> took_last_{false};  // the manager's slot took the last status record
  std::thread status_thread_;
  std::thread command_thread_;
};

}  // namespace httplodes
