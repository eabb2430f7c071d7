// The manager's start-up: one copy per user, then the database brought up to
// date by the updater before anything else runs.
//
// One copy: the first holds the lock file HttpLodesMng_InitInstance.lock in
// the runtime folder for its life and reads the activation slot; a second
// start posts an activation datagram to it (the first copy then comes to the
// front) and ends. The updater <program folder>/UpdateLdDb runs without
// arguments on the manager's standard streams; the manager waits for it.
//
// Thread-safety: one thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "HttpLodesMng/core/manager_events.h"
#include "HttpLodesMng/core/manager_texts.h"
#include "platform/datagram.h"
#include "platform/lock_file.h"

namespace lodesmng {

inline constexpr char kInstanceLockName[] = "HttpLodesMng_InitInstance.lock";
inline constexpr char kActivationSlot[] = "HttpLodesMng_Activate";
inline constexpr char kUpdaterName[] = "UpdateLdDb";

// RunDatabaseUpdater's own codes.
inline constexpr int kUpdaterNotStarted = -10;
inline constexpr int kUpdaterWaitFailed = -11;
inline constexpr int kUpdaterNoExitCode = -12;  // also: ended by a signal

// Runs <program_folder>/UpdateLdDb, waits for it without limit and returns
// its exit code as a signed 8-bit number, or one of the codes above. When it
// cannot be started, `failure` (if given) gets the English line saying why.
int RunDatabaseUpdater(const std::string& program_folder, std::string* failure = nullptr);

// What start-up leaves to the rest of the manager.
struct Startup {
  std::optional<platform::LockFile> instance_lock;
  std::unique_ptr<platform::DatagramReader> activation;
  int updater_code = 0;
  // Only an updater code of 0 means a current database; otherwise the server
  // is never started by the manager itself (a start by hand stays possible).
  bool database_current = false;
};

enum class StartupOutcome {
  kContinue,    // this is the one copy and the database has been looked at
  kSecondCopy,  // another copy runs: it was asked to come to the front; end with 0
  kStopped,     // start-up stopped early; end with 1
};

StartupOutcome RunStartup(const std::string& program_folder, const ManagerTexts& texts,
                          ManagerEvents& events, Startup* startup);

// Waits up to `timeout_ms` for an activation datagram and reports each one
// received as events.Activated().
void PollActivation(Startup& startup, ManagerEvents& events, int timeout_ms);

}  // namespace lodesmng
