/*
 * Runs a program on a new pseudo-terminal and collects what it writes into screen_. The
 * constructor opens the master side and spawns the program in its own session, with the slave side
 * as all three standard streams. Read, ReadUntil and Wait poll the master. Reap records the exit
 * status once, through a non-blocking or blocking waitpid, and then drains the last output with
 * ReadToTheEnd. After Close only waiting for the end remains.
 */
#include "testing/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace testing_support {

Terminal::Terminal(std::vector<std::string> args, const std::vector<std::string>& set) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
    if (master_ >= 0) close(master_);
    throw std::runtime_error("no pseudo-terminal");
  }
  std::vector<char*> argv;
  // argv points into `args`, which is taken by value, so the strings outlive the spawn; argv[0] is
  // used as a path, with no PATH search.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> variables = set;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string name(*variable, std::strcspn(*variable, "="));
    bool replaced = false;
    // rfind at position 0 tests for a prefix: with LANG=C in `set`, an inherited LANG=en_US is
    // dropped, and the entries of `set` come first.
    for (const std::string& own : set) replaced = replaced || own.rfind(name + "=", 0) == 0;
    if (!replaced) variables.emplace_back(*variable);
  }
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t stops;
  sigemptyset(&stops);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, signal_number);
  posix_spawnattr_setsigdefault(&attributes, &stops);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF);
  // Opened after setsid, without O_NOCTTY: it becomes the controlling one.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, ptsname(master_), O_RDWR, 0);
  posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDERR_FILENO);
  const int spawned = posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    close(master_);
    throw std::runtime_error("posix_spawn(" + args[0] + "): " + std::strerror(spawned));
  }
}

Terminal::~Terminal() {
  // Hung up, the terminal ends a program left waiting for an answer there.
  Close();
  if (!status_) {
    // Only a program still running is killed, so the blocking Reap after it cannot hang.
    kill(pid_, SIGKILL);
    Reap(true);
  }
}

bool Terminal::ReadUntil(const std::function<bool()>& done, int interval_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (!done() && !status_ && std::chrono::steady_clock::now() < deadline) {
    Read(interval_ms);
    Reap(false);
  }
  // done() is asked once more, so a condition met by the last read counts even when the program
  // ended in the same round.
  return done();
}

void Terminal::Type(const std::string& text) {
  if (master_ >= 0) (void)!write(master_, text.data(), text.size());
}

void Terminal::Close() {
  if (master_ < 0) return;
  close(master_);
  master_ = -1;
}

const std::optional<int>& Terminal::Wait(int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!status_ && std::chrono::steady_clock::now() < deadline) {
    if (master_ >= 0) {
      Read(10);
    } else {
      // With the terminal closed there is nothing to read, so this only sleeps 10 ms between
      // checks.
      poll(nullptr, 0, 10);
    }
    Reap(false);
  }
  return status_;
}

void Terminal::Reap(bool block) {
  int raw = 0;
  // With WNOHANG, waitpid returns 0 while the program runs, so status_ is set only once it has
  // been reaped, and never again after that.
  if (status_ || waitpid(pid_, &raw, block ? 0 : WNOHANG) != pid_) return;
  // A death by signal is stored below -1000: killed by SIGKILL (9), the status is -1009.
  status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1000 - WTERMSIG(raw);
  ReadToTheEnd();
}

// What it wrote last reaches this end of the terminal a moment after it
// ended: read until no process has the terminal open (a process left behind
// keeps it open; half a minute for such a one).
void Terminal::ReadToTheEnd() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (master_ >= 0 && std::chrono::steady_clock::now() < deadline) {
    pollfd fd{master_, POLLIN, 0};
    if (poll(&fd, 1, 1000) <= 0) continue;
    char buffer[4096];
    const ssize_t got = read(master_, buffer, sizeof buffer);
    if (got <= 0) return;  // EIO: the last one closed it
    screen_.append(buffer, static_cast<size_t>(got));
  }
}

void Terminal::Read(int timeout_ms) {
  if (master_ < 0) return;
  pollfd fd{master_, POLLIN, 0};
  if (poll(&fd, 1, timeout_ms) <= 0) return;
  char buffer[4096];
  const ssize_t got = read(master_, buffer, sizeof buffer);
  // One read of up to 4096 bytes per call; whatever is left waits for the next call.
  if (got > 0) screen_.append(buffer, static_cast<size_t>(got));
}

}  // namespace testing_support
