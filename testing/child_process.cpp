/*
 * Runs a test's child program with posix_spawn. Its standard input comes from /dev/null, its
 * output and error are truncated into two files, and it can optionally lead a new process group.
 * Wait polls waitpid without blocking and keeps the result in exit_. Terminate and the destructor
 * check exit_, so a reaped pid is not signalled or waited on again, and the destructor kills and
 * reaps a child not yet seen to end. The output files are reread whole on each call, and
 * WaitForText polls them until the text appears.
 */
#include "testing/child_process.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testing_support {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

// The file is checked before the deadline, so even a zero or negative time-out reads it once. It
// is then reread every 20 ms from the start.
bool WaitForText(const std::string& path, const std::string& text, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (ReadFile(path).find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::string& dir, const std::string& name, bool own_group)
    : out_path_(dir + "/" + name + ".out"),
      err_path_(dir + "/" + name + ".err"),
      own_group_(own_group) {
  // argv points into `program` and `args`, which outlive the posix_spawn call. The list starts
  // with the program path and ends with nullptr, as exec requires.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // O_TRUNC makes a name reused in the same folder start empty.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path_.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path_.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (own_group) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 with POSIX_SPAWN_SETPGROUP makes the child's group id equal to its own pid. The
    // destructor relies on this when it signals -pid_.
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  const int rc = posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    // posix_spawn returns its error number instead of setting errno, hence strerror(rc). pid_ goes
    // back to -1 before the throw.
    pid_ = -1;
    throw std::runtime_error("posix_spawn(" + program + "): " + std::strerror(rc));
  }
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !exit_) {
    // Not reaped yet, so the group's number is still its own.
    kill(own_group_ ? -pid_ : pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

std::optional<int> ChildProcess::Wait(int timeout_ms) {
  if (exit_) return exit_;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // A signal death maps to -1000 - signal, so SIGKILL (9) gives -1009. A normal status is read
      // as a signed byte, so exit(255) gives -1 and exit(3) gives 3.
      exit_ = WIFSIGNALED(status) ? -1000 - WTERMSIG(status)
                                  : static_cast<int>(static_cast<int8_t>(WEXITSTATUS(status)));
      return exit_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    // The child is checked before the deadline, so a time-out of 0 still polls once.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::optional<int> ChildProcess::Terminate(int timeout_ms) {
  // SIGTERM goes to the child alone, not to its group. A child that ignores it gives nullopt after
  // the time-out and is killed later by the destructor.
  if (!exit_) kill(pid_, SIGTERM);
  return Wait(timeout_ms);
}

std::string ChildProcess::Stdout() const { return ReadFile(out_path_); }
std::string ChildProcess::Stderr() const { return ReadFile(err_path_); }

bool ChildProcess::WaitForStderr(const std::string& text, int timeout_ms) const {
  return WaitForText(err_path_, text, timeout_ms);
}

bool ChildProcess::WaitForStdout(const std::string& text, int timeout_ms) const {
  return WaitForText(out_path_, text, timeout_ms);
}

// Binds port 0 so the kernel picks a free port, reads it back with getsockname, and closes the
// socket. The port is free only at that moment, so another process may take it before the child
// binds.
uint16_t FreeLoopbackPort(bool udp) {
  const int fd = socket(AF_INET, (udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    // The socket is closed before throwing, but only when socket() itself succeeded.
    if (fd >= 0) close(fd);
    throw std::runtime_error(std::string("no free loopback port: ") + std::strerror(errno));
  }
  close(fd);
  return ntohs(address.sin_port);
}

}  // namespace testing_support
