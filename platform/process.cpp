#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

#include "platform/start_signals.h"
#include "platform/system_error.h"
#include "platform/ticks.h"

extern char** environ;

namespace platform {
namespace {

// File actions and attributes of posix_spawn, released on every exit.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
  }
};

int OpenPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  const long fd = syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) return static_cast<int>(fd);
#endif
  (void)pid;
  return -1;
}

// fork + exec for what posix_spawn cannot do (the parent-death signal, the
// child's file mode mask, its priority). Between fork and exec the child
// calls only async-signal-safe functions; an exec failure travels back
// through a close-on-exec pipe.
pid_t ForkExec(const std::string& program, char* const* argv, const StartOptions& options) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) ThrowSystemError("pipe2", program);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    const int err = errno;
    close(report[0]);
    close(report[1]);
    throw SystemError(err, "fork", program);
  }
  if (pid == 0) {
    if (options.die_with_parent) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);  // the parent ended before the line above
    }
    if (options.own_group) setpgid(0, 0);
    if (options.lower_priority > 0) {
      setpriority(PRIO_PROCESS, 0, getpriority(PRIO_PROCESS, 0) + options.lower_priority);
    }
    if (options.file_mask >= 0) umask(static_cast<mode_t>(options.file_mask));
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
      if (!IgnoredAtStart(sig)) sigaction(sig, &defaults, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int err = 0;
    if (options.working_folder.empty() || chdir(options.working_folder.c_str()) == 0) {
      execve(program.c_str(), argv, environ);
    }
    err = errno;
    (void)!write(report[1], &err, sizeof err);
    _exit(127);
  }
  close(report[1]);
  int err = 0;
  ssize_t got;
  while ((got = read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (got == static_cast<ssize_t>(sizeof err)) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    throw SystemError(err, "execve", program);
  }
  return pid;
}

}  // namespace

Process Process::Start(const std::string& program, const std::vector<std::string>& args,
                       const StartOptions& options) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  if (options.die_with_parent || options.file_mask >= 0 || options.own_group ||
      options.lower_priority > 0) {
    return Process(ForkExec(program, argv.data(), options), options.own_group);
  }

  SpawnSetup setup;
  int rc = 0;
  const std::string& folder = options.working_folder;
  if (!folder.empty()) {
    rc = posix_spawn_file_actions_addchdir_np(&setup.actions, folder.c_str());
    if (rc != 0) throw SystemError(rc, "posix_spawn_file_actions_addchdir_np", folder);
  }
  // A host that ignores SIGPIPE or blocks signals must not pass that on; a
  // stop signal that we were started with ignored is left ignored.
  sigset_t reset, none;
  sigfillset(&reset);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (IgnoredAtStart(sig)) sigdelset(&reset, sig);
  }
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&setup.attr, &reset);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = -1;
  rc = posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
  if (rc != 0) throw SystemError(rc, "posix_spawn", program);
  return Process(pid, false);
}

Process::Process(pid_t pid, bool group) : pid_(pid), group_(group), pidfd_(OpenPidfd(pid)) {}

Process::~Process() { Reset(); }

Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      group_(other.group_),
      pidfd_(std::exchange(other.pidfd_, -1)),
      exit_code_(other.exit_code_),
      term_signal_(other.term_signal_) {}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    Reset();
    pid_ = std::exchange(other.pid_, -1);
    group_ = other.group_;
    pidfd_ = std::exchange(other.pidfd_, -1);
    exit_code_ = other.exit_code_;
    term_signal_ = other.term_signal_;
  }
  return *this;
}

void Process::Reset() {
  if (pid_ > 0) {
    kill(group_ ? -pid_ : pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  if (pidfd_ >= 0) {
    close(pidfd_);
    pidfd_ = -1;
  }
}

void Process::Reaped(int status) {
  pid_ = -1;
  if (pidfd_ >= 0) {
    close(pidfd_);
    pidfd_ = -1;
  }
  if (WIFEXITED(status)) {
    exit_code_ = static_cast<int8_t>(static_cast<uint8_t>(WEXITSTATUS(status)));
    term_signal_ = 0;
  } else {
    exit_code_ = -1;
    term_signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
}

bool Process::Wait(int timeout_ms) {
  if (pid_ <= 0) return true;
  const uint64_t start = TickCount64();
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      Reaped(status);
      return true;
    }
    if (r < 0 && errno != EINTR) {
      // Someone else reaped our child (a SIGCHLD handler set to ignore); it is gone.
      Reaped(0);
      return true;
    }
    const uint64_t spent = TickCount64() - start;
    if (timeout_ms >= 0 && spent >= static_cast<uint64_t>(timeout_ms)) return false;
    int slice = timeout_ms < 0 ? -1 : static_cast<int>(static_cast<uint64_t>(timeout_ms) - spent);
    if (pidfd_ >= 0) {
      pollfd p{pidfd_, POLLIN, 0};
      poll(&p, 1, slice);  // readable once the child has ended; EINTR just loops
    } else {
      // Without a pidfd we look again every few milliseconds.
      if (slice < 0 || slice > 5) slice = 5;
      const timespec ts{0, static_cast<long>(slice) * 1000000L};
      nanosleep(&ts, nullptr);
    }
  }
}

bool Process::Kill(int signal) {
  // The child is not reaped before Wait, so its pid cannot have been reused.
  return pid_ > 0 && kill(pid_, signal) == 0;
}

bool Process::KillGroup(int signal) {
  // While the unreaped child leads it, the group's id cannot be reused.
  return pid_ > 0 && kill(-pid_, signal) == 0;
}

}  // namespace platform
