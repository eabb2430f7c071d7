// A program on a pseudo-terminal of its own, as an operator runs it: it
// leads a session of its own and the terminal is its controlling one, so
// that what is typed there (Ctrl-C) and the terminal's close (the hang-up)
// reach it and what it runs as the kernel sends them. Started with the stop
// signals (SIGINT, SIGTERM, SIGHUP) at their defaults and the test's
// environment but for the variables a test sets for it.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

class Terminal {
 public:
  // Starts `args` (the first a path) there, with the variables in `set`
  // ("NAME=value") over the test's. Throws std::runtime_error when it cannot.
  explicit Terminal(std::vector<std::string> args, const std::vector<std::string>& set = {});
  // Closes the terminal (a hang-up) and kills the program, if still running,
  // and reaps it.
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Reads the terminal until `done` holds or the program ends, looking
  // again after at most `interval_ms`; false when it ended first or 5
  // minutes passed.
  bool ReadUntil(const std::function<bool()>& done, int interval_ms = 100);
  // Ctrl-C, typed on the terminal. Not typed (a full terminal) shows as a
  // program that goes on.
  void TypeInterrupt() { Type("\x03"); }
  void Type(const std::string& text);
  // Closes the terminal, as a closed window or a dropped remote session
  // does: the kernel hangs it up.
  void Close();
  // Waits up to `timeout_ms` for the program's end, reading the terminal
  // meanwhile while it is open; its status() then.
  const std::optional<int>& Wait(int timeout_ms);

  pid_t pid() const { return pid_; }
  const std::string& screen() const { return screen_; }
  // Its exit code, or -1000 - the signal that ended it; none while it runs.
  const std::optional<int>& status() const { return status_; }

 private:
  void Reap(bool block);
  void ReadToTheEnd();
  void Read(int timeout_ms);

  int master_ = -1;
  pid_t pid_ = -1;
  std::string screen_;
  std::optional<int> status_;
};

}  // namespace testing_support
