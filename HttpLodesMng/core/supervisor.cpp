#include "HttpLodesMng/core/supervisor.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <system_error>
#include <utility>

#include "HttpLodesMng/core/manager_folders.h"
#include "ldx/core/mailslot_log_record.h"
#include "ldx/core/manager_messages.h"
#include "ldx/core/monitor_log.h"
#include "platform/utf.h"

namespace lodesmng {
namespace {

// The host fits its stop into this wait and says itself what it could not
// write. A program still running at its end is killed all the same, and what
// it had not written is lost: the kill is said on the console and in the log.
constexpr uint64_t kStopWaitMs = ldx::kHaltWaitMs;
constexpr int kKillWaitMs = 5000;
constexpr int64_t kRecordMaxAge = 60;
constexpr int64_t kClockChangePause = 60;
constexpr int64_t kServerStartGrace = 120;
constexpr int64_t kRetryDistance = 600;
constexpr int kGiveUpAfter = 6;  // the seventh failure gives up
constexpr int kShowTries = 10;
constexpr uint64_t kShowTryDistanceMs = 100;
constexpr uint64_t kLogRetryMs = 10000;

constexpr int kStrStartError = 2000;
constexpr int kStrSlotReadError = 2003;
constexpr int kStrExit = 2101;
constexpr int kStrShowFailed = 2108;
constexpr int kStrServerStopFailed = 2109;
constexpr int kStrLogStopFailed = 2110;
constexpr int kStrForcedStop = 2111;
constexpr int kStrServerRestartFailed = 2112;
constexpr int kStrServerRestarted = 2114;
constexpr int kStrLogRestarted = 2115;
constexpr int kStrClockChanged = 2149;

std::string WaitText() {
  return std::to_string(kStopWaitMs / 1000) + "." + std::to_string(kStopWaitMs % 1000 / 100) +
         " s";
}

std::string ProgramText(Supervisor::Which which) {
  return which == Supervisor::kServer
             ? std::string("the server (") + kServerProgram + ")"
             : std::string("the log monitor (") + kLogMonitorProgram + ")";
}

// The English line of a program killed at the end of its stop's wait.
std::string KilledAfterWait(Supervisor::Which which, bool halt_posted) {
  return ProgramText(which) + " did not end within the " + WaitText() +
         " the manager waits after " + (halt_posted ? "\"halt\"" : "SIGTERM") +
         " and was killed; what it had not written is lost";
}

// The same for the log, short enough for one record (75 units at most), so
// that a search for the kill finds it whole and not half of it.
std::string KilledAfterWaitLogLine(Supervisor::Which which, bool halt_posted) {
  return ProgramText(which) + " did not end " + WaitText() + " after " +
         (halt_posted ? "\"halt\"" : "SIGTERM") + " and was killed";
}

int32_t Kind(const std::vector<uint8_t>& message) {
  uint32_t kind = 0;
  for (size_t i = 0; i < 4; ++i) kind |= static_cast<uint32_t>(message[i]) << (8 * i);
  return static_cast<int32_t>(kind);
}

}  // namespace

Clocks Clocks::System() {
  return Clocks{
      [] { return static_cast<int64_t>(std::time(nullptr)); },
      [] {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count());
      }};
}

Supervisor::Supervisor(std::string program_folder, ServerSettings* settings,
                       const ManagerTexts* texts, ManagerEvents* events, Clocks clocks)
    : program_folder_(std::move(program_folder)),
      settings_(settings),
      texts_(texts),
      events_(events),
      clocks_(std::move(clocks)),
      start_time_(clocks_.now()),
      timers_{{kTimerWatchdog, 30000, false, {}},
              {kTimerReadSlot, 10000, false, {}},
              {kTimerDiscovery, 5000, true, {}},
              {kTimerMail, 30000, false, {}}} {}

Supervisor::~Supervisor() = default;

void Supervisor::OpenSlot() { slot_ = std::make_unique<platform::DatagramReader>(kSlotProcToMng); }

bool Supervisor::SendCommand(const char* slot, std::u16string_view text) {
  MailslotLogRecord record;
  record.time = static_cast<int64_t>(std::time(nullptr));
  const size_t units = std::min(text.size(), MailslotLogRecord::kMessageUnits - 1);
  std::copy_n(text.begin(), units, record.message.begin());
  const auto bytes = record.Encode();
  return platform::PostDatagram(slot, bytes);
}

void Supervisor::Log(int level, const std::string& text) {
  // A record holds a short line: a longer one goes in several, broken
  // between words where it can be, never inside a character.
  constexpr size_t kUnits = MailslotLogRecord::kMessageMaxUnits;
  std::u16string rest = platform::Utf8ToUtf16(text);
  while (rest.size() > kUnits) {
    size_t cut = rest.rfind(u' ', kUnits);
    const bool at_space = cut != std::u16string::npos && cut > 0;
    if (!at_space) cut = kUnits - (rest[kUnits - 1] >= 0xD800 && rest[kUnits - 1] <= 0xDBFF);
    pending_logs_.push_back({rest.substr(0, cut), level, clocks_.ticks()});
    rest.erase(0, cut + at_space);
  }
  pending_logs_.push_back({std::move(rest), level, clocks_.ticks()});
  FlushLogs();
}

void Supervisor::FlushLogs() {
  // A log monitor that is just starting has no slot yet: its lines wait a
  // little instead of being lost.
  while (!pending_logs_.empty()) {
    const PendingLog& line = pending_logs_.front();
    const bool sent = WriteMonitorLog(line.text.data(), static_cast<int>(line.text.size()), 0,
                                      nullptr, 0, nullptr, 0, line.level);
    if (!sent && clocks_.ticks() - line.since < kLogRetryMs) return;
    pending_logs_.pop_front();
  }
}

void Supervisor::Message(int id, const std::string& text) { events_->ShowMessage(id, text); }

void Supervisor::Changed() { events_->StateChanged(); }

void Supervisor::SetStatus(Which which, int status) {
  programs_[which].state.status = status;
  Changed();
}

bool Supervisor::timer_armed(int id) const {
  for (const Timer& timer : timers_) {
    if (timer.id == id) return timer.due.has_value();
  }
  return false;
}

pid_t Supervisor::child_pid(Which which) const {
  return programs_[which].process.running() ? programs_[which].process.pid() : -1;
}

void Supervisor::Arm(int id) {
  for (Timer& timer : timers_) {
    if (timer.id == id) timer.due = clocks_.ticks() + timer.period_ms;  // replaces a running one
  }
}

bool Supervisor::StartServer(bool show_errors) {
  if (exiting_) return false;  // a manager on its way out starts nothing
  if (settings_->WriteHttpSrvSettings(address_field, port_field) != 0) return false;
  // What the host listens on from now on, and what discovery answers.
  started_address_ = settings_->record().address;
  started_port_ = settings_->record().port;
  Program& server = programs_[kServer];
  server.started_at = clocks_.now();
  platform::StartOptions options;
  options.die_with_parent = true;
  // Tells the host that a kill follows this manager's "halt" or SIGTERM.
  options.environment = {std::string(ldx::kManagerPidVariable) + "=" + std::to_string(getpid())};
  try {
    server.process = platform::Process::Start(program_folder_ + "/" + kServerProgram, {}, options);
  } catch (const std::system_error& error) {
    if (show_errors) {
      Message(kStrStartError, texts_->Format(kStrStartError, std::u16string(u"HttpLodes")));
      events_->Explain(CannotStart(program_folder_ + "/" + kServerProgram, error));
    }
    return false;
  }
  return true;
}

bool Supervisor::StartLogMonitor(bool show_errors) {
  if (exiting_) return false;
  const std::string path = program_folder_ + "/" + kLogMonitorProgram;
  Program& monitor = programs_[kLogMonitor];
  monitor.started_at = clocks_.now();
  platform::StartOptions options;
  options.die_with_parent = true;
  // Out of our terminal's job: a Ctrl-C reaches the manager and the host,
  // and the log monitor ends last on the manager's "halt", once the
  // manager's lines of the stop have reached it. A manager that dies all at
  // once still takes it along (die_with_parent).
  options.own_group = true;
  try {
    monitor.process = platform::Process::Start(path, {path}, options);
  } catch (const std::system_error& error) {
    if (show_errors) {
      Message(kStrStartError, texts_->Format(kStrStartError, std::u16string(u"Logwarden")));
      events_->Explain(CannotStart(path, error));
    }
    return false;
  }
  return true;
}

void Supervisor::FieldsForStopped() {
  controls_.fields = true;
  controls_.start = true;
  controls_.debug_start = true;
  controls_.stop = false;
}

void Supervisor::FieldsForStarted() {
  controls_.fields = false;
  controls_.start = false;
  controls_.debug_start = false;
  controls_.stop = true;
}

void Supervisor::AutoStart() {
  ProgramState& server = programs_[kServer].state;
  if (StartServer(true)) {
    FieldsForStarted();
    server.status = kStatusChecking;
    server.supervised = true;
    if (StartLogMonitor(true)) {
      ProgramState& monitor = programs_[kLogMonitor].state;
      monitor.status = kStatusChecking;
      monitor.supervised = true;
      controls_.show_log = true;
      Arm(kTimerReadSlot);
      Arm(kTimerWatchdog);
      Arm(kTimerMail);
    } else {
      controls_.show_log = false;
      server.status = kStatusNone;
    }
  } else {
    controls_.start = true;
    controls_.stop = false;
  }
  Arm(kTimerDiscovery);
  Changed();
}

void Supervisor::StartServices() {
  ProgramState& server = programs_[kServer].state;
  if (!StartServer(true)) {
    FieldsForStopped();
    server.supervised = false;
    Changed();
    return;
  }
  Arm(kTimerReadSlot);
  Arm(kTimerWatchdog);
  Arm(kTimerMail);
  FieldsForStarted();
  server.status = kStatusChecking;
  server.supervised = true;
  ProgramState& monitor = programs_[kLogMonitor].state;
  if (!monitor.supervised && StartLogMonitor(true)) {
    monitor.supervised = true;
    monitor.status = kStatusChecking;
    controls_.show_log = true;
  }
  Arm(kTimerDiscovery);
  Changed();
}

Supervisor::Controls Supervisor::controls() const {
  Controls controls = controls_;
  if (backup_running_) {
    // The backup stops and starts the host itself: a host started meanwhile
    // would meet the copy and be killed when the backup starts its own.
    controls.start = false;
    controls.stop = false;
    controls.debug_start = false;
    controls.restarting_settings = false;
  }
  return controls;
}

void Supervisor::SetBackupRunning(bool running) {
  backup_running_ = running;
  Changed();
}

void Supervisor::OnStart() {
  if (backup_running_) return;
  const bool was_debug = GetRegistryDword(kServerProgram, "debug", 0) == 1;
  SetRegistryDword(kServerProgram, "debug", 0);
  for (Program& program : programs_) {
    program.state.retry_count = 0;
    program.state.next_retry = 0;
  }
  if (was_debug && programs_[kLogMonitor].state.supervised) {
    // The log monitor starts again in normal mode.
    programs_[kLogMonitor].state.supervised = false;
    Stop(kLogMonitor, [this](bool) { StartServices(); });
    return;
  }
  StartServices();
}

void Supervisor::OnDebugStart() {
  if (backup_running_) return;
  SetRegistryDword(kServerProgram, "debug", 1);
  auto start = [this] {
    StartServices();
    show_tries_left_ = kShowTries;
    next_show_try_ = clocks_.ticks();
    for (Program& program : programs_) program.state.retry_count = 0;
  };
  if (programs_[kLogMonitor].state.supervised) {
    programs_[kLogMonitor].state.supervised = false;
    Stop(kLogMonitor, [start](bool) { start(); });
    return;
  }
  start();
}

void Supervisor::OnStop() {
  if (backup_running_) return;
  for (Program& program : programs_) program.state.retry_count = 0;
  Stop(kServer, [this](bool ok) {
    if (!ok) return;
    FieldsForStopped();
    SetStatus(kServer, kStatusStopped);
  });
}

void Supervisor::OnPluginSettingsChanged(const std::string& log_text) {
  Log(0, log_text);
  // A running backup starts the host afterwards, which then reads them.
  if (!programs_[kServer].state.supervised || backup_running_) return;
  Stop(kServer, [this](bool ok) {
    if (ok) OnStart();
  });
}

bool Supervisor::OnShowLogMonitor() {
  if (SendCommand(kSlotMngToLog, u"show")) return true;
  Message(kStrShowFailed, texts_->Text(kStrShowFailed));
  return false;
}

void Supervisor::OnKey(bool chord) {
  if (chord) {
    if (controls_.start) {
      controls_.debug_visible = true;
    } else {
      (void)SendCommand(kSlotMngToSrv, u"DebugRequest");
    }
  } else if (!programs_[kServer].state.supervised) {
    controls_.debug_visible = false;
  }
  Changed();
}

void Supervisor::Exit(std::function<void()> done) {
  exiting_ = true;
  auto after_server = [this, done = std::move(done)](bool) {
    Log(0, texts_->Text(kStrExit));
    if (programs_[kLogMonitor].state.supervised) {
      Stop(kLogMonitor, [done](bool) { done(); });
    } else {
      done();
    }
  };
  if (programs_[kServer].state.supervised) {
    Stop(kServer, std::move(after_server));
  } else {
    after_server(true);
  }
}

void Supervisor::Stop(Which which, std::function<void(bool)> done) {
  Program& program = programs_[which];
  if (program.stop) {  // already stopping: the first stop decides
    auto first = std::move(program.stop->done);
    program.stop->done = [first = std::move(first), done = std::move(done)](bool ok) {
      if (first) first(ok);
      done(ok);
    };
    return;
  }
  if (!program.process.running()) {
    program.stop = StopJob{0, false, std::move(done)};
    FinishStop(which, true);
    return;
  }
  const bool posted = SendCommand(which == kServer ? kSlotMngToSrv : kSlotMngToLog, u"halt");
  if (!posted) program.process.Kill(SIGTERM);  // no slot to read "halt" from
  program.stop = StopJob{clocks_.ticks() + kStopWaitMs, false, std::move(done), posted};
  program.state.stopping = true;
  Changed();
}

void Supervisor::FinishStop(Which which, bool ok) {
  Program& program = programs_[which];
  std::function<void(bool)> done = std::move(program.stop->done);
  program.stop.reset();
  program.state.stopping = false;
  if (ok && which == kServer) program.state.supervised = false;
  if (!ok) {
    const int id = which == kServer ? kStrServerStopFailed : kStrLogStopFailed;
    Message(id, texts_->Text(id));
  }
  Changed();
  if (done) done(ok);
}

void Supervisor::AdvanceStop(Which which) {
  Program& program = programs_[which];
  if (program.process.Wait(0)) {
    FinishStop(which, true);
    return;
  }
  if (clocks_.ticks() < program.stop->deadline) return;
  Log(0, texts_->Format(kStrForcedStop, std::u16string(which == kServer ? u"SRV" : u"LOG")));
  // Said once the kill is sent: a child the system takes longer than our
  // wait to reap is killed all the same, and what it had not written is lost
  // all the same. Only the stop's outcome waits for the reaping.
  const bool sent = program.process.Kill(SIGKILL);
  if (sent) {
    events_->Explain(KilledAfterWait(which, program.stop->halt_posted));
    Log(1, KilledAfterWaitLogLine(which, program.stop->halt_posted));
  }
  FinishStop(which, program.process.Wait(sent ? kKillWaitMs : 0));
}

int Supervisor::KillChild(Which which) {
  platform::Process& process = programs_[which].process;
  if (!process.running()) return -2;
  if (!process.Kill(SIGKILL) && !process.Wait(0)) return -1;
  return process.Wait(kKillWaitMs) ? 0 : -1;
}

void Supervisor::ReapExited() {
  bool slot_read = false;
  for (Which which : {kServer, kLogMonitor}) {
    Program& program = programs_[which];
    if (program.stop || !program.process.running() || !program.process.Wait(0)) continue;
    if (!program.state.supervised) continue;  // reaped; nobody watches it
    if (exiting_) {
      // It ended with the manager, as a Ctrl-C in the terminal ends the
      // whole process group: nothing abnormal, and nothing to start again.
      program.state.supervised = false;
      SetStatus(which, kStatusStopped);
      continue;
    }
    // The records it posted before it died may still wait in the slot (it
    // is read every 10 s): one that reported got through its start.
    if (!std::exchange(slot_read, true)) {
      (void)ReadProcToMng();
      if (program.stop || !program.state.supervised) continue;  // a stop request among them
    }
    const int64_t now = clocks_.now();
    SetStatus(which, kStatusAbnormal);
    if (program.state.record_time < program.started_at) {
      // It ended before it ever reported: starting it again at once would
      // only repeat that.
      CountFailure(which, now);
      if (which == kServer) Log(1, texts_->Text(kStrServerRestartFailed));
      Changed();
      continue;
    }
    RestartEnded(which, now);
  }
}

void Supervisor::CountFailure(Which which, int64_t now) {
  ProgramState& state = programs_[which].state;
  ++state.retry_count;
  state.next_retry = (state.next_retry != 0 ? state.next_retry : now) + kRetryDistance;
  if (state.retry_count <= kGiveUpAfter) return;
  state.status = kStatusAbnormal;
  state.supervised = false;
  state.next_retry = 0;
  if (which == kServer) FieldsForStopped();  // the operator may start it again
}

void Supervisor::RestartEnded(Which which, int64_t now) {
  ProgramState& state = programs_[which].state;
  if (now <= state.next_retry) return;  // shown stopped until its retry time
  const bool server = which == kServer;
  state.status = kStatusRestarting;
  if (server ? StartServer(false) : StartLogMonitor(false)) {
    // The count of failures goes only once it reports: one that ends again
    // before that counts on towards the give-up.
    Log(0, texts_->Text(server ? kStrServerRestarted : kStrLogRestarted));
    state.next_retry = 0;
  } else {
    state.status = kStatusAbnormal;
    CountFailure(which, now);
    if (server) Log(1, texts_->Text(kStrServerRestartFailed));
  }
  Changed();
}

int Supervisor::ReadProcToMng() {
  if (!slot_) return -1;
  for (;;) {
    std::optional<std::vector<uint8_t>> message;
    try {
      message = slot_->Receive(0);
    } catch (const std::system_error&) {
      return -1;
    }
    if (!message) return 0;
    if (message->size() < 4) continue;
    const int32_t kind = Kind(*message);
    if ((kind == ldx::kServerStatusKind || kind == ldx::kLogMonitorStatusKind) &&
        message->size() == ldx::kStatusRecordBytes) {
      std::optional<ldx::StatusRecord> record = ldx::DecodeStatusRecord(*message);
      Program& program = programs_[kind == ldx::kServerStatusKind ? kServer : kLogMonitor];
      ProgramState& state = program.state;
      state.record_time = record->time;
      state.record_text = record->status;
      if (program.process.running() && record->time >= program.started_at) state.retry_count = 0;
    } else if (kind == ldx::kPluginListKind) {
      auto text = message->begin() + 4;
      plugin_list_.assign(text, std::find(text, message->end(), uint8_t{0}));
    } else if (kind == 105 && message->size() == 4) {
      for (Program& program : programs_) program.state.retry_count = 0;
      Stop(kServer, [this](bool ok) {
        if (ok) FieldsForStopped();
        SetStatus(kServer, kStatusAbnormal);
      });
    }
  }
}

void Supervisor::ClockChanged() {
  Log(0, texts_->Text(kStrClockChanged));
  clock_change_stamp_ = clocks_.now();
}

void Supervisor::WatchdogStep() {
  if (exiting_) return;
  const int64_t now = clocks_.now();
  if (clock_change_stamp_ != 0) {
    if (now - clock_change_stamp_ > kClockChangePause) clock_change_stamp_ = 0;
    return;
  }
  for (Which which : {kServer, kLogMonitor}) {
    Program& program = programs_[which];
    if (!program.state.supervised || program.stop) continue;
    if (!program.process.running()) {
      RestartEnded(which, now);  // ended earlier; its retry time may have come
    } else if (which == kServer) {
      WatchServer(now);
    } else {
      WatchLogMonitor(now);
    }
  }
  Changed();
}

void Supervisor::WatchServer(int64_t now) {
  ProgramState& state = programs_[kServer].state;
  const int64_t age = now - state.record_time;
  if (age < 0 || age <= kRecordMaxAge) {
    state.status = kStatusRunning;
    return;
  }
  if (now <= start_time_ + kServerStartGrace || now <= state.next_retry) return;
  auto failed = [&] {
    ++state.retry_count;
    state.next_retry = (state.next_retry != 0 ? state.next_retry : now) + kRetryDistance;
  };
  if (KillChild(kServer) == -1) {
    failed();
    Log(1, texts_->Text(kStrServerStopFailed));
  } else {
    state.status = kStatusRestarting;
    if (StartServer(false)) {
      Log(0, texts_->Text(kStrServerRestarted));
      state.retry_count = 0;
      state.next_retry = 0;
    } else {
      failed();
      Log(1, texts_->Text(kStrServerRestartFailed));
    }
  }
  if (state.retry_count > kGiveUpAfter) {
    state.status = kStatusAbnormal;
    state.supervised = false;
    state.next_retry = 0;
  }
}

void Supervisor::WatchLogMonitor(int64_t now) {
  ProgramState& state = programs_[kLogMonitor].state;
  const int64_t age = now - state.record_time;
  if (age < 0 || age <= kRecordMaxAge) {
    state.status = kStatusRunning;
    return;
  }
  if (now <= state.next_retry) return;
  auto failed = [&] {
    ++state.retry_count;
    state.next_retry = (state.next_retry != 0 ? state.next_retry : now) + kRetryDistance;
  };
  if (KillChild(kLogMonitor) == -1) {
    failed();  // no give-up on this path
    return;
  }
  state.status = kStatusRestarting;
  if (StartLogMonitor(false)) {
    Log(0, texts_->Text(kStrLogRestarted));
    state.supervised = true;
    state.retry_count = 0;
    state.next_retry = 0;
  } else {
    failed();
    if (state.retry_count > kGiveUpAfter) {
      state.status = kStatusAbnormal;
      state.supervised = false;
      state.next_retry = 0;
    }
  }
}

void Supervisor::RunTimer(int id) {
  switch (id) {
    case kTimerWatchdog:
      WatchdogStep();
      break;
    case kTimerReadSlot:
      if (ReadProcToMng() != 0) Log(1, texts_->Text(kStrSlotReadError));
      Changed();
      break;
    default:
      break;
  }
  if (services_) services_->OnTimer(id);
}

void Supervisor::Poll() {
  for (Which which : {kServer, kLogMonitor}) {
    if (programs_[which].stop) AdvanceStop(which);
  }
  ReapExited();
  const uint64_t ticks = clocks_.ticks();
  for (size_t i = 0; i < timers_.size(); ++i) {
    Timer& timer = timers_[i];
    if (!timer.due || ticks < *timer.due) continue;
    timer.due = timer.one_shot ? std::nullopt : std::optional<uint64_t>(ticks + timer.period_ms);
    RunTimer(timer.id);
  }
  FlushLogs();
  if (show_tries_left_ > 0 && clocks_.ticks() >= next_show_try_) {
    show_tries_left_ = SendCommand(kSlotMngToLog, u"show") ? 0 : show_tries_left_ - 1;
    next_show_try_ = clocks_.ticks() + kShowTryDistanceMs;
  }
  if (services_) services_->Poll();
}

}  // namespace lodesmng
