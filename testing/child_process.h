// A program run as a child process by a test: its standard input from
// /dev/null, its standard output and error into files of a folder, stopped
// by the pid we started. Inherits the test's environment (so a TempHome's
// folders). And a free loopback port for such a child.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

class ChildProcess {
 public:
  // Starts `program` with `args`; output goes to <dir>/<name>.out and
  // <dir>/<name>.err. Throws std::runtime_error when it cannot be started.
  // With `own_group` it leads a process group of its own, which a test can
  // signal as a terminal's Ctrl-C does, without the test and its runner.
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::string& dir, const std::string& name, bool own_group = false);
  // SIGKILL and reap if still running; with `own_group`, the SIGKILL goes to
  // its whole group, so what it started goes with it.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Waits up to `timeout_ms` for the end; its exit code as a signed 8-bit
  // number, -1000 - signal when a signal ended it, nullopt on time-out.
  std::optional<int> Wait(int timeout_ms);
  // SIGTERM, then Wait(timeout_ms).
  std::optional<int> Terminate(int timeout_ms = 10000);

  std::string Stdout() const;
  std::string Stderr() const;
  // Waits up to `timeout_ms` until the standard error holds `text`.
  bool WaitForStderr(const std::string& text, int timeout_ms) const;
  bool WaitForStdout(const std::string& text, int timeout_ms) const;
  pid_t pid() const { return pid_; }

 private:
  std::string out_path_;
  std::string err_path_;
  pid_t pid_ = -1;
  bool own_group_ = false;
  std::optional<int> exit_;
};

// A TCP (UDP with `udp`) port on 127.0.0.1 that was free a moment ago
// (bound, read, released), for a child that must listen on a port named in
// its settings.
uint16_t FreeLoopbackPort(bool udp = false);

}  // namespace testing_support
