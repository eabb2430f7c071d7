// The manager's supervision of the server host and the log monitor: their
// start and stop, the commands posted to them, the reader of the manager's
// slot (status records, plug-in list, stop request), the watchdog that
// restarts a program whose status records stopped, the pause after a clock
// change, the window timers that drive all of it, and the enabling of the
// main window's controls that follows from it.
//
// Programs are started from <program folder> as children that die with the
// manager, the log monitor in a process group of its own that a terminal's
// Ctrl-C does not reach, so that it ends last and takes what the others' stop
// says; they are only ever stopped through the pid started: "halt" on their
// slot (SIGTERM when the slot is missing), up to 10 s, then SIGKILL. Stops
// run asynchronously, advanced by Poll(); the watchdog leaves a program
// alone while its stop runs.
//
// A supervised child that ends by itself is seen on the next Poll(), not
// only when its status records have been missing for a minute: it is shown
// as stopped abnormally and started again at once, with the watchdog's
// counting of failures: a child that got through its start (a status record
// of it arrived, read from the slot before the judgement even when the timer
// has not read it yet) is started again at once; one that ended before it
// ever reported died while starting, a failed start, retried 600 s apart.
// The watchdog stays for a child that hangs.
//
// Time: wall-clock seconds (status records, retry times) and steady
// milliseconds (timers, stop deadlines) both come from the injected clocks.
//
// Thread-safety: one thread (the UI thread), which must outlive the children.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "HttpLodesMng/core/manager_events.h"
#include "HttpLodesMng/core/manager_texts.h"
#include "HttpLodesMng/core/server_settings.h"
#include "platform/datagram.h"
#include "platform/process.h"

namespace lodesmng {

inline constexpr char kServerProgram[] = "HttpLodes";
inline constexpr char kLogMonitorProgram[] = "Logwarden";

// Status texts of controls 1000 and 1001 (string ids; 0 = empty).
enum StatusId : int {
  kStatusNone = 0,
  kStatusStopped = 1001,
  kStatusRunning = 1002,
  kStatusRestarting = 1003,
  kStatusChecking = 1004,
  kStatusAbnormal = 1006,
};

// Window timers.
enum TimerId : int {
  kTimerWatchdog = 1834,
  kTimerReadSlot = 1836,
  kTimerDiscovery = 1837,
  kTimerMail = 1838,
};

struct Clocks {
  std::function<int64_t()> now;     // seconds since 1970
  std::function<uint64_t()> ticks;  // steady milliseconds
  static Clocks System();
};

class Supervisor {
 public:
  enum Which { kServer = 0, kLogMonitor = 1 };

  struct ProgramState {
    bool supervised = false;
    int status = kStatusNone;
    int64_t record_time = 0;  // of the last status record; 0 = none
    std::u16string record_text;
    int retry_count = 0;
    int64_t next_retry = 0;  // seconds since 1970; 0 = none
    bool stopping = false;
  };

  // Enabling of the main window's controls (13.102, 13.103).
  struct Controls {
    bool fields = true;       // 1004, 1005, 1018, 1019
    bool start = true;        // 1012
    bool stop = false;        // 1013
    bool debug_start = true;  // 1014 (while visible)
    bool debug_visible = false;
    bool show_log = false;  // 1009
    bool restarting_settings = true;  // 1022: saving restarts the host
  };

  Supervisor(std::string program_folder, ServerSettings* settings, const ManagerTexts* texts,
             ManagerEvents* events, Clocks clocks = Clocks::System());
  ~Supervisor();  // children still running are killed
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

  // Creates the manager's slot. Throws std::system_error when it cannot.
  void OpenSlot();

  // The address and port fields of the window.
  std::string address_field;
  std::string port_field;

  // Starts (13.103). StartServer first writes the settings files for the
  // fields; both show message 2000 on failure when `show_errors`.
  bool StartServer(bool show_errors);
  bool StartLogMonitor(bool show_errors);
  void StartServices();

  // The window's commands.
  void OnStart();
  void OnDebugStart();
  void OnStop();
  // Sends "show"; false after message 2108.
  bool OnShowLogMonitor();
  // Settings the host's plug-ins read at load time have changed: logs
  // `log_text` and, when the host runs, stops and starts it again.
  void OnPluginSettingsChanged(const std::string& log_text);
  // The key chord Ctrl+D+B (true) or any other key (false).
  void OnKey(bool chord);

  // The exit sequence without its question: stops the server host, logs
  // 2101, stops the log monitor; `done` runs when all of it is over. From
  // then on nothing is started, by the watchdog or otherwise, and a child
  // that ends by itself meanwhile is not restarted.
  void Exit(std::function<void()> done);

  // The automatic start of 13.102 step 15.
  void AutoStart();

  // Runs due timers and advances stops; call often (every 100 ms or so).
  void Poll();

  // The timer actions, callable on their own.
  int ReadProcToMng();
  void WatchdogStep();
  // A change of the system clock was seen: logs 2149 and pauses the watchdog.
  void ClockChanged();

  // Kills the child we started for `which` (SIGKILL, then waits for its
  // end): 0 killed, -1 it would not end, -2 there is no such child.
  int KillChild(Which which);

  const ProgramState& state(Which which) const { return programs_[which].state; }
  // The controls as they stand; while a backup runs, none that starts,
  // stops or restarts the server host is enabled.
  Controls controls() const;
  // A backup stops the server host and starts it again afterwards; meanwhile
  // the start, stop and debug commands are refused.
  void SetBackupRunning(bool running);
  bool backup_running() const { return backup_running_; }
  // The address and port of the server host's last start ("" and 0 before).
  const std::string& started_address() const { return started_address_; }
  int32_t started_port() const { return started_port_; }
  const std::string& plugin_list() const { return plugin_list_; }
  const Clocks& clocks() const { return clocks_; }
  bool timer_armed(int id) const;
  pid_t child_pid(Which which) const;

  // Commands posted to the host's and the log monitor's slots.
  static bool SendCommand(const char* slot, std::u16string_view text);

  // Work beside the supervision that the window timers drive: OnTimer()
  // after the supervisor's own action of each tick, Poll() on every Poll().
  class Services {
   public:
    virtual ~Services() = default;
    virtual void OnTimer(int id) = 0;
    virtual void Poll() = 0;
  };
  // Owned from now on; destroyed before the children are killed.
  void AttachServices(std::unique_ptr<Services> services) { services_ = std::move(services); }
  Services* services() const { return services_.get(); }

 private:
  struct Timer {
    int id;
    uint64_t period_ms;
    bool one_shot;
    std::optional<uint64_t> due;
  };
  struct StopJob {
    uint64_t deadline;
    bool killed = false;
    std::function<void(bool)> done;
    bool halt_posted = true;  // else it was sent SIGTERM
  };
  struct Program {
    ProgramState state;
    platform::Process process;
    std::optional<StopJob> stop;
    int64_t started_at = 0;  // seconds since 1970, of the last start
  };

  void Stop(Which which, std::function<void(bool)> done);
  void FinishStop(Which which, bool ok);
  void AdvanceStop(Which which);
  void ReapExited();
  // Starts a supervised child again that is no longer running.
  void RestartEnded(Which which, int64_t now);
  // Counts a failed kill or start; gives up after the seventh.
  void CountFailure(Which which, int64_t now);
  void Arm(int id);
  void RunTimer(int id);
  void SetStatus(Which which, int status);
  // Sends a monitor-log line (level 0 information, 1 error); one longer than
  // a record in several.
  void Log(int level, const std::string& text);
  void FlushLogs();
  void Message(int id, const std::string& text);
  void Changed();
  void WatchServer(int64_t now);
  void WatchLogMonitor(int64_t now);
  void FieldsForStopped();
  void FieldsForStarted();

  std::string program_folder_;
  ServerSettings* settings_;
  const ManagerTexts* texts_;
  ManagerEvents* events_;
  Clocks clocks_;
  int64_t start_time_;
  int64_t clock_change_stamp_ = 0;
  std::unique_ptr<platform::DatagramReader> slot_;
  Program programs_[2];
  Controls controls_;
  bool backup_running_ = false;
  bool exiting_ = false;  // Exit has begun
  std::string started_address_;
  int32_t started_port_ = 0;
  std::string plugin_list_;
  std::vector<Timer> timers_;
  struct PendingLog {
    std::u16string text;
    int level;
    uint64_t since;
  };
  std::deque<PendingLog> pending_logs_;
  int show_tries_left_ = 0;
  uint64_t next_show_try_ = 0;
  std::unique_ptr<Services> services_;
};

}  // namespace lodesmng
