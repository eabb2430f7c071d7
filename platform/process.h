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
// started with ignored stays ignored: see start_signals.h), the child gets
// our standard streams and no other descriptor (a socket or file a library
// opened without close-on-exec included), and a process is only ever
// stopped through the pid we started, never found by name.
//
// Ownership: a Process owns its child. Destroying (or assigning over) a
// Process whose child still runs kills the child (SIGKILL; with its group
// when it leads one) and reaps it, so no child outlives its owner unnoticed
// and none is left a zombie.
// Thread-safety: one Process is used by one thread at a time.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// How a child is started; the defaults start it as posix_spawn would.
struct StartOptions {
  // The child's working folder; empty: ours.
  std::string working_folder;
  // 0 or more, in place of working_folder: the folder this descriptor holds
  // open, which a rename or an unmount of its path does not change.
  int working_folder_fd = -1;
  // The kernel kills the child (SIGKILL) when the thread that started it
  // ends, so a supervisor that dies leaves no child behind holding its locks
  // and ports. Start such children from a thread that lives as long as the
  // supervisor (its main thread).
  bool die_with_parent = false;
  // 0 or more: the child's file mode creation mask (umask), so what it
  // creates has that mode from its first byte; -1 leaves it ours.
  int file_mask = -1;
  // The child leads a process group of its own: KillGroup then reaches the
  // processes it starts too, and a terminal's Ctrl-C reaches none of them.
  bool own_group = false;
  // Added to the child's nice value (0 to 19), so that a long job gives way
  // to the work others wait for.
  int lower_priority = 0;
  // The child reads /dev/null and writes its output and errors into a pipe
  // that Wait drains, not into our terminal or console: a child in a
  // background group of our terminal is then never stopped for its output,
  // and LastOutputLine keeps what it said last, for the caller's own line.
  bool capture_output = false;
  // Capturing: Output also keeps what the child wrote, as it wrote it (up
  // to kOutputLimit bytes), for a caller that reads its answer.
  bool keep_output = false;
  // NAME=VALUE entries the child's environment has beside ours, each in
  // place of ours of the same name.
  std::vector<std::string> environment;
};

class Process {
 public:
  // No child.
  Process() = default;
  ~Process();
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Starts `program` (a path; a relative one is taken from the working
  // folder when one is given) with argv = {program, args...}. The child
  // inherits our environment (with StartOptions::environment) and our
  // standard streams (or, capturing, the
  // ones described there), and no other descriptor of ours. Throws
  // std::system_error (SystemError naming posix_spawn and the program) when
  // the program cannot be started, for instance when it does not exist.
  static Process Start(const std::string& program, const std::vector<std::string>& args,
                       const StartOptions& options = {});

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
  // Capturing: the last line with text the child wrote (at most
  // kOutputLineLimit bytes of it, cut between characters), as a terminal
  // would have shown it, a carriage return or backspace overwriting what came
  // before, escape sequences and other controls left out, and malformed
  // UTF-8 shown as U+FFFD; empty when none. Read so far: all of it once Wait
  // returned true.
  std::string LastOutputLine() const;
  static constexpr size_t kOutputLineLimit = 512;
  // Capturing with keep_output: the bytes the child wrote, the first
  // kOutputLimit of them. Read so far: all of it once Wait returned true.
  const std::string& Output() const { return output_; }
  static constexpr size_t kOutputLimit = 1 << 20;

  // Sends `signal` to the child we started, if it has not been reaped yet.
  // False when there is no child or kill failed.
  bool Kill(int signal);
  // Sends `signal` to the process group the child leads (StartOptions::
  // own_group), which holds what the child started too; the child must not
  // have been reaped yet. False when there is no child or kill failed.
  bool KillGroup(int signal);

 private:
  Process(pid_t pid, bool group, int output_fd);
  void Reset();  // kills and reaps a running child, then owns none
  void Reaped(int status);
  // Reads what the captured output holds now, without waiting; closes it at
  // its end.
  void DrainOutput();
  void CloseOutput();

  // The captured output read as a terminal reads it, one byte after
  // another: an escape sequence or a character split between two reads of
  // the pipe is taken whole.
  class OutputLine {
   public:
    void Put(unsigned char byte);
    std::string Last() const;

   private:
    enum class Escape : unsigned char {
      kNone,
      kStart,
      kIntermediate,
      kControlSequence,
      kString,
      kStringEnd
    };
    void Text(unsigned char byte);
    void Character(std::string_view utf8);
    void TakeBack();
    void End();

    std::string line_;       // the line being written, cut between characters
    size_t past_limit_ = 0;  // characters written past the cut
    std::string last_line_;  // the last finished line with text
    Escape escape_ = Escape::kNone;
    char partial_[4] = {};  // the start of a UTF-8 character still to come
    unsigned char partial_size_ = 0;
    unsigned char partial_need_ = 0;
  };

  pid_t pid_ = -1;
  bool group_ = false;  // the child leads a process group of its own
  int pidfd_ = -1;      // -1 when the kernel offers no pidfd; Wait then polls
  int output_fd_ = -1;  // the captured output's read end, non-blocking; -1 when closed
  OutputLine output_line_;
  bool keep_output_ = false;
  std::string output_;
  int exit_code_ = 0;
  int term_signal_ = 0;
};

}  // namespace platform
