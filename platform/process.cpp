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

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/start_signals.h"
#include "platform/system_error.h"
#include "platform/ticks.h"
#include "platform/utf.h"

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

// `fd` moved above the standard streams (close-on-exec), so that setting up
// a child's streams cannot overwrite it; we may have been started with one
// of ours closed.
int AboveStandardStreams(int fd) {
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  const int err = errno;
  close(fd);
  errno = err;
  return moved;
}

// The descriptors a capturing child gets as its standard streams, and our
// end of its output. Ours alone once the child runs.
struct CapturedStreams {
  int input = -1;     // /dev/null
  int output = -1;    // the pipe's write end: the child's output and errors
  int read_end = -1;  // the pipe's read end, non-blocking
  CapturedStreams(bool capture, const std::string& program) {
    if (!capture) return;
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) ThrowSystemError("pipe2", program);
    read_end = AboveStandardStreams(pipe_fds[0]);
    output = AboveStandardStreams(pipe_fds[1]);
    input = AboveStandardStreams(open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (read_end < 0 || output < 0 || input < 0) {
      const int err = errno;
      Close();
      throw SystemError(err, "open", "/dev/null");
    }
    // The child's end blocks as a terminal would: a child that writes more
    // than the pipe holds waits for Wait to read it.
    fcntl(output, F_SETFL, 0);
  }
  ~CapturedStreams() { Close(); }
  // Leaves our read end to the Process.
  int TakeReadEnd() { return std::exchange(read_end, -1); }
  void Close() {
    for (int* fd : {&input, &output, &read_end}) {
      if (*fd >= 0) close(std::exchange(*fd, -1));
    }
  }
};

// Closes every descriptor from 3 up but `keep`, in a child before exec.
// Async-signal-safe.
void CloseAllButStandardStreams(int keep) {
  const unsigned first = STDERR_FILENO + 1;
  bool closed;
  if (keep >= static_cast<int>(first)) {
    closed = (keep == static_cast<int>(first) || close_range(first, keep - 1, 0) == 0) &&
             close_range(keep + 1, ~0U, 0) == 0;
  } else {
    closed = close_range(first, ~0U, 0) == 0;
  }
  if (closed) return;
  // A kernel before close_range (5.9): every descriptor the limit allows.
  struct rlimit limit;
  const int top = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                      ? static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20))
                      : 1 << 16;
  for (int fd = first; fd < top; ++fd) {
    if (fd != keep) close(fd);
  }
}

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
pid_t ForkExec(const std::string& program, char* const* argv, char* const* envp,
               const StartOptions& options, const CapturedStreams& streams) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) ThrowSystemError("pipe2", program);
  report[0] = AboveStandardStreams(report[0]);
  report[1] = AboveStandardStreams(report[1]);
  if (report[0] < 0 || report[1] < 0) {
    const int err = errno;
    if (report[0] >= 0) close(report[0]);
    if (report[1] >= 0) close(report[1]);
    throw SystemError(err, "fcntl", program);
  }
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
    if (streams.input >= 0) {
      dup2(streams.input, STDIN_FILENO);
      dup2(streams.output, STDOUT_FILENO);
      dup2(streams.output, STDERR_FILENO);
    }
    // Before the descriptor is closed with the others.
    const bool in_folder = options.working_folder_fd < 0 || fchdir(options.working_folder_fd) == 0;
    const int folder_err = errno;
    CloseAllButStandardStreams(report[1]);
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
      if (!IgnoredAtStart(sig)) sigaction(sig, &defaults, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int err = folder_err;
    if (in_folder &&
        (options.working_folder.empty() || chdir(options.working_folder.c_str()) == 0)) {
      execve(program.c_str(), argv, envp);
      err = errno;
    } else if (in_folder) {
      err = errno;
    }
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

std::string_view Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

Process Process::Start(const std::string& program, const std::vector<std::string>& args,
                       const StartOptions& options) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // Made before the fork: the child may not allocate.
  std::vector<char*> envp;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view name(*entry, std::strcspn(*entry, "="));
    const bool replaced = std::any_of(
        options.environment.begin(), options.environment.end(), [name](const std::string& added) {
          return added.size() > name.size() && added.compare(0, name.size(), name) == 0 &&
                 added[name.size()] == '=';
        });
    if (!replaced) envp.push_back(*entry);
  }
  for (const std::string& added : options.environment) {
    envp.push_back(const_cast<char*>(added.c_str()));
  }
  envp.push_back(nullptr);
  CapturedStreams streams(options.capture_output, program);
  if (options.die_with_parent || options.file_mask >= 0 || options.own_group ||
      options.lower_priority > 0) {
    const pid_t pid = ForkExec(program, argv.data(), envp.data(), options, streams);
    Process child(pid, options.own_group, streams.TakeReadEnd());
    child.keep_output_ = options.keep_output;
    return child;
  }

  SpawnSetup setup;
  int rc = 0;
  if (streams.input >= 0) {
    posix_spawn_file_actions_adddup2(&setup.actions, streams.input, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, streams.output, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, streams.output, STDERR_FILENO);
  }
  if (options.working_folder_fd >= 0) {  // before it is closed with the others
    rc = posix_spawn_file_actions_addfchdir_np(&setup.actions, options.working_folder_fd);
    if (rc != 0) throw SystemError(rc, "posix_spawn_file_actions_addfchdir_np", program);
  }
  // What a library of ours opened without close-on-exec stays ours too.
  rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
  if (rc != 0) throw SystemError(rc, "posix_spawn_file_actions_addclosefrom_np", program);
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
  rc = posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
  if (rc != 0) throw SystemError(rc, "posix_spawn", program);
  Process child(pid, false, streams.TakeReadEnd());
  child.keep_output_ = options.keep_output;
  return child;
}

Process::Process(pid_t pid, bool group, int output_fd)
    : pid_(pid), group_(group), pidfd_(OpenPidfd(pid)), output_fd_(output_fd) {}

Process::~Process() { Reset(); }

Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      group_(other.group_),
      pidfd_(std::exchange(other.pidfd_, -1)),
      output_fd_(std::exchange(other.output_fd_, -1)),
      output_line_(std::move(other.output_line_)),
      keep_output_(other.keep_output_),
      output_(std::move(other.output_)),
      exit_code_(other.exit_code_),
      term_signal_(other.term_signal_) {}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    Reset();
    pid_ = std::exchange(other.pid_, -1);
    group_ = other.group_;
    pidfd_ = std::exchange(other.pidfd_, -1);
    output_fd_ = std::exchange(other.output_fd_, -1);
    output_line_ = std::move(other.output_line_);
    keep_output_ = other.keep_output_;
    output_ = std::move(other.output_);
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
  CloseOutput();
}

void Process::Reaped(int status) {
  pid_ = -1;
  if (pidfd_ >= 0) {
    close(pidfd_);
    pidfd_ = -1;
  }
  // What the child wrote before it ended is in the pipe now; what a process
  // it left behind writes later is nobody's.
  DrainOutput();
  CloseOutput();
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
    // Read what it wrote so far, also when just looking: a child that
    // writes more than the pipe holds waits for that.
    DrainOutput();
    const uint64_t spent = TickCount64() - start;
    if (timeout_ms >= 0 && spent >= static_cast<uint64_t>(timeout_ms)) return false;
    int slice = timeout_ms < 0 ? -1 : static_cast<int>(static_cast<uint64_t>(timeout_ms) - spent);
    if (pidfd_ >= 0) {
      // The pidfd is readable once the child has ended; EINTR just loops.
      pollfd p[2] = {{pidfd_, POLLIN, 0}, {output_fd_, POLLIN, 0}};
      if (poll(p, output_fd_ >= 0 ? 2 : 1, slice) > 0 && p[1].revents != 0) DrainOutput();
    } else {
      // Without a pidfd we look again every few milliseconds.
      if (slice < 0 || slice > 5) slice = 5;
      const timespec ts{0, static_cast<long>(slice) * 1000000L};
      nanosleep(&ts, nullptr);
    }
  }
}

void Process::DrainOutput() {
  char buf[4096];
  while (output_fd_ >= 0) {
    const ssize_t n = read(output_fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    if (n <= 0) {
      CloseOutput();  // every writer has closed it, or it failed
      return;
    }
    const std::string_view got(buf, static_cast<size_t>(n));
    for (const char c : got) output_line_.Put(static_cast<unsigned char>(c));
    if (keep_output_)
      output_.append(got.substr(0, kOutputLimit - std::min(kOutputLimit, output_.size())));
  }
}

void Process::CloseOutput() {
  if (output_fd_ >= 0) close(std::exchange(output_fd_, -1));
}

std::string Process::LastOutputLine() const { return output_line_.Last(); }

void Process::OutputLine::Put(unsigned char byte) {
  switch (escape_) {
    case Escape::kNone:
      break;
    case Escape::kStart:
      if (byte == '[') {
        escape_ = Escape::kControlSequence;
        return;
      }
      // A title (OSC) and the other strings a terminal keeps to itself.
      if (byte == ']' || byte == 'P' || byte == 'X' || byte == '^' || byte == '_') {
        escape_ = Escape::kString;
        return;
      }
      [[fallthrough]];
    case Escape::kIntermediate:
      if (byte >= 0x20 && byte <= 0x2f) {
        escape_ = Escape::kIntermediate;
        return;
      }
      escape_ = Escape::kNone;
      if (byte >= 0x30 && byte <= 0x7e) return;
      break;  // no sequence after all: the byte is read as it stands
    case Escape::kControlSequence:
      if (byte >= 0x20 && byte <= 0x3f) return;
      escape_ = Escape::kNone;
      if (byte >= 0x40 && byte <= 0x7e) return;
      break;
    case Escape::kString:
      if (byte == 0x1b) {
        escape_ = Escape::kStringEnd;
        return;
      }
      if (byte == '\a' || byte == 0x18 || byte == 0x1a) {  // BEL ends it, CAN and SUB cancel it
        escape_ = Escape::kNone;
        return;
      }
      // One left open ends with its line, so that the lines after it are
      // still read.
      if (byte != '\n' && byte != '\r') return;
      escape_ = Escape::kNone;
      break;
    case Escape::kStringEnd:
      escape_ = Escape::kStart;
      if (byte == '\\') {
        escape_ = Escape::kNone;
        return;
      }
      Put(byte);  // the ESC began another sequence
      return;
  }
  Text(byte);
}

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The code point of one well-formed UTF-8 character.
char32_t CodeOf(std::string_view utf8) {
  const auto lead = static_cast<unsigned char>(utf8[0]);
  if (utf8.size() == 1) return lead;
  char32_t code = lead & (0x7f >> utf8.size());
  for (const char c : utf8.substr(1)) code = code << 6 | (static_cast<unsigned char>(c) & 0x3f);
  return code;
}

// A mark drawn over the character before it, in the cell that one took.
bool Combining(char32_t code) {
  return (code >= 0x0300 && code <= 0x036f) || (code >= 0x1ab0 && code <= 0x1aff) ||
         (code >= 0x1dc0 && code <= 0x1dff) || (code >= 0x20d0 && code <= 0x20ff) ||
         (code >= 0xfe20 && code <= 0xfe2f);
}

}  // namespace

void Process::OutputLine::Text(unsigned char byte) {
  if (partial_size_ > 0) {
    // The bytes that may follow; the second one is narrower after some
    // leads, which rules out overlong forms, surrogates and codes past U+10FFFF.
    unsigned char low = 0x80, high = 0xbf;
    if (partial_size_ == 1) {
      const auto lead = static_cast<unsigned char>(partial_[0]);
      if (lead == 0xe0) low = 0xa0;
      if (lead == 0xed) high = 0x9f;
      if (lead == 0xf0) low = 0x90;
      if (lead == 0xf4) high = 0x8f;
    }
    if (byte >= low && byte <= high) {
      partial_[partial_size_++] = static_cast<char>(byte);
      if (partial_size_ == partial_need_) {
        partial_size_ = 0;
        Character(std::string_view(partial_, partial_need_));
      }
      return;
    }
    partial_size_ = 0;
    Character(kReplacement);  // a character cut short; the byte is read on its own
  }
  if (byte == 0x1b) {
    escape_ = Escape::kStart;
  } else if (byte == '\n' || byte == '\r') {
    End();  // a carriage return ends what a progress line showed as well
  } else if (byte == '\b') {
    TakeBack();
  } else if (byte == '\t') {
    Character(" ");
  } else if (byte < 0x20 || byte == 0x7f) {
    // Other controls are not for the caller's line.
  } else if (byte < 0x80) {
    const char c = static_cast<char>(byte);
    Character(std::string_view(&c, 1));
  } else if (byte >= 0xc2 && byte <= 0xf4) {
    partial_[0] = static_cast<char>(byte);
    partial_size_ = 1;
    partial_need_ = byte < 0xe0 ? 2 : byte < 0xf0 ? 3 : 4;
  } else {
    Character(kReplacement);  // a stray continuation byte, or one that starts no character
  }
}

void Process::OutputLine::Character(std::string_view utf8) {
  const char32_t code = CodeOf(utf8);
  if (IsControl(code)) return;
  if (past_limit_ == 0 && line_.size() + utf8.size() <= kOutputLineLimit) {
    line_.append(utf8);
  } else if (!Combining(code)) {
    ++past_limit_;  // counted, so that a backspace takes back one of these first
  }
}

void Process::OutputLine::TakeBack() {
  if (past_limit_ > 0) {
    --past_limit_;
    return;
  }
  // The last character with the marks drawn over it.
  while (!line_.empty()) {
    size_t start = line_.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(line_[start]) & 0xc0) == 0x80) --start;
    const bool mark = Combining(CodeOf(std::string_view(line_).substr(start)));
    line_.resize(start);
    if (!mark) return;
  }
}

void Process::OutputLine::End() {
  const std::string_view shown = Trimmed(line_);
  if (!shown.empty()) last_line_ = shown;
  line_.clear();
  past_limit_ = 0;
}

std::string Process::OutputLine::Last() const {
  const std::string_view unfinished = Trimmed(line_);
  return unfinished.empty() ? last_line_ : std::string(unfinished);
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
