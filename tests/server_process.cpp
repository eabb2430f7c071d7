/*
 * Runs the host binary as a child process with its stdout and stderr in files under a test folder.
 * It waits until the host writes the port it listens on to its port file. It then offers two ways
 * to stop it, a signal with a wait for the exit or a SIGKILL, and reads the process's sockets and
 * threads from /proc. pid_ is the shared state: it is set by posix_spawn and reset to -1 once the
 * child is reaped, so later stops and the destructor skip an ended process.
 */
#include "tests/server_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace system_test {

std::string BinDir() {
  // The environment variable, when set, wins over the build's default folder.
  const char* dir = getenv("LODESTAR_BIN_DIR");
  return dir != nullptr ? dir : LODESTAR_DEFAULT_BIN_DIR;
}

ServerProcess::ServerProcess(const std::string& dir, const std::vector<std::string>& args,
                             const std::vector<std::string>& launcher)
    : dir_(dir) {
  std::vector<std::string> all = launcher;
  all.push_back(BinDir() + "/HttpLodes");
  // Taken before the host's arguments are added: the launcher's first element, or the host's path
  // when there is no launcher.
  const std::string program = all.front();
  all.insert(all.end(), args.begin(), args.end());
  // Port 0 lets the kernel pick a free port, which the host reports through the port file.
  for (std::string extra : {"--listen", "127.0.0.1:0", "--port-file"}) all.push_back(extra);
  all.push_back(dir + "/port");
  std::vector<char*> argv;
  // argv points into the strings of `all`, so `all` must not change or go away before posix_spawn.
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (dir + "/out").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (dir + "/err").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + program);

  // Bounds generous enough for a loaded machine.
  for (int i = 0; i < 1200; ++i) {
    std::ifstream port_file(dir + "/port");
    unsigned port = 0;
    // A port file that is missing, empty or still being written fails to read or reads 0, so the
    // loop tries again.
    if (port_file >> port && port > 0) {
      port_ = static_cast<uint16_t>(port);
      return;
    }
    int status;
    // With WNOHANG, waitpid returns 0 while the child runs; once it is reaped, pid_ is cleared so
    // nothing later signals that pid.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("HttpLodes ended at start: " + Stderr());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  throw std::runtime_error("HttpLodes does not listen: " + Stderr());
}

ServerProcess::~ServerProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

void ServerProcess::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

int ServerProcess::Terminate(int signal_number) {
  if (pid_ <= 0) return -1;
  kill(pid_, signal_number);
  // On a time-out pid_ stays set, so the destructor still kills and reaps the process.
  for (int i = 0; i < 1200; ++i) {
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      // An exit by signal gives -1, the same as a time-out.
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return -1;
}

std::string ServerProcess::Stderr() const {
  std::ifstream file(dir_ + "/err");
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

}  // namespace system_test

namespace system_test {

size_t ServerProcess::OpenSockets() const {
  size_t count = 0;
  std::error_code error;
  for (const auto& fd :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", error)) {
    std::error_code unreadable;  // closed meanwhile
    // A failed read_symlink gives an empty path, which is not counted.
    if (std::filesystem::read_symlink(fd.path(), unreadable).string().starts_with("socket:")) ++count;
  }
  return count;
}

std::map<pid_t, bool> ServerProcess::TimedWaits() const {
  std::map<pid_t, bool> waits;
  const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    // "<number> <arg0> ... <arg5> <sp> <pc>" while blocked in a system call.
    std::ifstream in(task.path() / "syscall");
    long number = -1;
    std::string arg[4];
    if (!(in >> number)) continue;  // the thread ended meanwhile
    // Only arg0 to arg3 are kept: for futex, arg3 is the time-out pointer, and "0x0" means an
    // untimed wait.
    for (std::string& a : arg) in >> a;
    waits[static_cast<pid_t>(std::stol(task.path().filename().string()))] =
        number == SYS_futex && !arg[3].empty() && arg[3] != "0x0";
  }
  return waits;
}

std::map<pid_t, bool> ServerProcess::SettledThreads() const {
  const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    std::map<pid_t, bool> waits = TimedWaits();
    size_t count = 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(tasks, error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
      ++count;
    }
    // A running thread has no number in its syscall file and is left out of waits, so equal sizes
    // mean every thread sits in a system call.
    if (waits.size() == count || std::chrono::steady_clock::now() > until) return waits;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool ServerProcess::WaitForNewTimedWaits(const std::map<pid_t, bool>& before, int count) const {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    int waiting = 0;
    for (const auto& [tid, timed] : TimedWaits()) {
      const auto was = before.find(tid);
      // Only threads that were in `before` and untimed there count; threads that started later are
      // ignored.
      if (timed && was != before.end() && !was->second) ++waiting;
    }
    if (waiting >= count) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

}  // namespace system_test
