// A child process we start and own, in place of CreateProcess /
// ShellExecute, WaitForSingleObject, GetExitCodeProcess and TerminateProcess.
//
// Kept: a program is started with its arguments and optionally a working
// folder, waited for with a time-out in milliseconds, and its exit code read
// as the caller of the Windows calls saw it for small codes: the child's exit
// status taken as a signed 8-bit number, so "exit(-1)" reads -1.
// Changed for safety: the program is started with posix_spawn and an argv
// array (no shell ever parses a command line; the path is used as given,
// without a PATH search), signals the caller ignores or blocks are reset to
// their defaults in the child (but a stop signal the caller was itself
// started with ignored stays ignored: see start_signals.h), and a process is
// only ever stopped through the pid we started, never found by name.
//
// Ownership: a Process owns its child. Destroying (or assigning over) a
// Process whose child still runs kills the child (SIGKILL) and reaps it, so
// no child outlives its owner unnoticed and none is left a zombie.
// Thread-safety: one Process is used by one thread at a time.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {

class Process {
 public:
  // No child.
  Process() = default;
  ~Process();
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Starts `program` (a path; a relative one is taken from `working_folder`
  // when that is given) with argv = {program, args...}, in `working_folder`
  // (empty: ours). The child inherits our standard streams and environment;
  // it inherits no other descriptor as long as all of ours are close-on-exec.
  // Throws std::system_error (SystemError naming posix_spawn and the program)
  // when the program cannot be started, for instance when it does not exist.
  //
  // With `die_with_parent`, the kernel kills the child (SIGKILL) when the
  // thread that started it ends, so a supervisor that dies leaves no child
  // behind holding its locks and ports. Start such children from a thread
  // that lives as long as the supervisor (its main thread).
  //
  // With a `file_mask` of 0 or more, the child runs with that file mode
  // creation mask (umask), so what it creates has that mode from its first
  // byte; -1 leaves it ours.
  static Process Start(const std::string& program, const std::vector<std::string>& args,
                       const std::string& working_folder = {}, bool die_with_parent = false,
                       int file_mask = -1);

  // True while a child is owned (started and not yet reaped by Wait).
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Waits up to `timeout_ms` (negative: without limit; 0: just looks) for
  // the child to end, and reaps it. True when it has ended (also when it had
  // ended before); false when it still runs after the time-out.
  // REQUIRES: a child was started.
  bool Wait(int timeout_ms);

  // After Wait returned true: the exit status as a signed 8-bit number
  // (exit(255) and exit(-1) both read -1). A child ended by a signal reads
  // -1 as well; TermSignal tells it apart.
  int ExitCode() const { return exit_code_; }
  // After Wait returned true: the signal that ended the child, 0 if none.
  int TermSignal() const { return term_signal_; }

  // Sends `signal` to the child we started, if it has not been reaped yet.
  // False when there is no child or kill failed.
  bool Kill(int signal);

 private:
  explicit Process(pid_t pid);
  void Reset();  // kills and reaps a running child, then owns none
  void Reaped(int status);

  pid_t pid_ = -1;
  int pidfd_ = -1;  // -1 when the kernel offers no pidfd; Wait then polls
  int exit_code_ = 0;
  int term_signal_ = 0;
};

}  // namespace platform
