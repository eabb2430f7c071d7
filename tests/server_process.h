// The real server host as a child process for whole-system tests: started
// with its output in files, on a free loopback port it reports through its
// port file, and stopped with SIGTERM through the pid we started.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace system_test {

class ServerProcess {
 public:
  // Starts <bin>/HttpLodes with `args` plus "--listen 127.0.0.1:0
  // --port-file <dir>/port"; its stdout and stderr go to <dir>/out and
  // <dir>/err. Waits until it listens; throws std::runtime_error when it
  // ends or does not listen within 2 minutes. A `launcher` (a program and its
  // arguments that then runs the host in its own process, like prlimit) goes
  // before the host's path.
  ServerProcess(const std::string& dir, const std::vector<std::string>& args,
                const std::vector<std::string>& launcher = {});
  ~ServerProcess();  // SIGKILL if still running

  uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }
  // Sends `signal_number` (SIGTERM, or SIGINT as a Ctrl-C does) and waits
  // for the exit; the exit code, or -1 after a signal or a time-out.
  int Terminate(int signal_number = SIGTERM);
  // Sends SIGKILL and reaps the process: a crash.
  void Kill();
  std::string Stderr() const;

  // The sockets the process has open: its listener and connections.
  size_t OpenSockets() const;

  // Every thread of the process, by thread id: true when it sits in a futex
  // wait with a time-out (a timed condition-variable wait, as the host's
  // wait for the database's write lock is). Empty when the threads' system
  // calls cannot be read.
  // A running thread shows no system call and is missing.
  std::map<pid_t, bool> TimedWaits() const;
  // TimedWaits once every thread sits in a system call, waiting up to 60 s
  // for it: the snapshot to take while the host is idle. Taken at once, it
  // may miss a thread still finishing the previous request, and a request
  // that thread takes later is then never seen to queue.
  std::map<pid_t, bool> SettledThreads() const;
  // Waits, up to 60 s, until `count` threads that were not in a timed wait
  // in `before` (SettledThreads while the host was idle) are: requests that
  // queued for a write lock a test connection holds. True when they did.
  bool WaitForNewTimedWaits(const std::map<pid_t, bool>& before, int count) const;

 private:
  std::string dir_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

// <build>/bin, from LODESTAR_BIN_DIR.
std::string BinDir();

}  // namespace system_test
