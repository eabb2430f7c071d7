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
// Thread-safety: Start and Stop from the controlling thread;
// the callbacks run on the link's command thread, which reads commands until
// Stop, through the host's own stop.
#pragma once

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

 private:
  void PostStatus();
  void SendStatus();
  void ReadCommands();

  std::u16string status_text_;
  Messenger* messenger_;
  std::function<void()> on_halt_;
  std::function<void()> on_debug_request_;

  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;  // guarded by mu_
  std::thread status_thread_;
  std::thread command_thread_;
};

}  // namespace httplodes
