#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/ticks.h"
#include "testing/temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

TEST(Process, ExitCodeReadsAsSigned8Bit) {
  struct Case {
    const char* script;
    int code;
  } cases[] = {
      {"exit 0", 0}, {"exit 3", 3}, {"exit 127", 127}, {"exit 128", -128}, {"exit 255", -1}};
  for (const auto& c : cases) {
    Process p = Process::Start("/bin/sh", {"-c", c.script});
    ASSERT_TRUE(p.Wait(-1)) << c.script;
    EXPECT_EQ(p.ExitCode(), c.code) << c.script;
    EXPECT_EQ(p.TermSignal(), 0) << c.script;
    EXPECT_FALSE(p.running());
  }
}

TEST(Process, ArgumentsReachTheChildUnparsed) {
  testing_support::TempDir dir;
  const std::string out = dir.file("out");
  // Quotes, blanks and shell syntax in arguments arrive as they are.
  const std::vector<std::string> args = {
      "-c", "printf '%s|' \"$@\" > \"$0\"", out, "a b", "\"q\"", "$(x); y", ""};
  Process p = Process::Start("/bin/sh", args);
  ASSERT_TRUE(p.Wait(10000));
  std::stringstream got;
  got << std::ifstream(out).rdbuf();
  EXPECT_EQ(got.str(), "a b|\"q\"|$(x); y||");
}

// Both ways of starting (posix_spawn, and fork and exec for a child that
// dies with its parent) give the child what is added in place of ours.
TEST(Process, AddedEnvironmentReplacesOursOfTheSameName) {
  setenv("LODESTAR_TEST_KEPT", "ours", 1);
  setenv("LODESTAR_TEST_SET", "ours", 1);
  for (const bool die_with_parent : {false, true}) {
    testing_support::TempDir dir;
    const std::string out = dir.file("out");
    StartOptions options;
    options.die_with_parent = die_with_parent;
    options.environment = {"LODESTAR_TEST_SET=added", "LODESTAR_TEST_NEW=new"};
    Process p = Process::Start("/bin/sh", {"-c", "env | grep ^LODESTAR_TEST_ | sort > \"$0\"", out},
                               options);
    ASSERT_TRUE(p.Wait(10000));
    std::stringstream got;
    got << std::ifstream(out).rdbuf();
    EXPECT_EQ(got.str(),
              "LODESTAR_TEST_KEPT=ours\nLODESTAR_TEST_NEW=new\nLODESTAR_TEST_SET=added\n")
        << die_with_parent;
  }
  unsetenv("LODESTAR_TEST_KEPT");
  unsetenv("LODESTAR_TEST_SET");
}

TEST(Process, RunsInTheWorkingFolder) {
  testing_support::TempDir dir;
  StartOptions in_dir;
  in_dir.working_folder = dir.path().string();
  Process p = Process::Start("/bin/sh", {"-c", "pwd > where"}, in_dir);
  ASSERT_TRUE(p.Wait(10000));
  std::string where;
  std::getline(std::ifstream(dir.file("where")), where);
  EXPECT_EQ(where, dir.path().string());
}

// A folder held open stays the child's folder after its path was renamed
// and made again: what the child writes lands in the folder held.
TEST(Process, RunsInTheFolderHeldOpenWhateverItsPathNowNames) {
  for (const bool forked : {false, true}) {
    SCOPED_TRACE(forked ? "forked" : "spawned");
    testing_support::TempDir dir;
    fs::create_directory(dir.file("held"));
    const int held = open(dir.file("held").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    fs::rename(dir.file("held"), dir.file("away"));
    fs::create_directory(dir.file("held"));
    StartOptions options;
    options.working_folder_fd = held;
    options.die_with_parent = forked;
    Process p = Process::Start("/bin/sh", {"-c", "echo here > mark"}, options);
    ASSERT_TRUE(p.Wait(10000));
    close(held);
    EXPECT_EQ(p.ExitCode(), 0);
    EXPECT_TRUE(fs::exists(dir.file("away/mark")));
    EXPECT_FALSE(fs::exists(dir.file("held/mark")));
  }
}

TEST(Process, MissingProgramThrows) {
  EXPECT_THROW(Process::Start("/nonexistent/tool", {}), std::system_error);
  StartOptions with_parent;
  with_parent.die_with_parent = true;
  EXPECT_THROW(Process::Start("/nonexistent/tool", {}, with_parent), std::system_error);
}

TEST(Process, AChildThatDiesWithItsParentEndsWithTheStartingThread) {
  testing_support::TempDir dir;
  StartOptions options;
  options.working_folder = dir.path().string();
  options.die_with_parent = true;
  Process exited = Process::Start("/bin/sh", {"-c", "pwd > where; exit 3"}, options);
  ASSERT_TRUE(exited.Wait(10000));
  EXPECT_EQ(exited.ExitCode(), 3);
  std::string where;
  std::getline(std::ifstream(dir.file("where")), where);
  EXPECT_EQ(where, dir.path().string());

  Process orphan;
  options.working_folder.clear();
  std::thread starter([&] { orphan = Process::Start("/bin/sleep", {"30"}, options); });
  starter.join();
  ASSERT_TRUE(orphan.Wait(10000));
  EXPECT_EQ(orphan.TermSignal(), SIGKILL);
}

TEST(Process, WaitTimesOutThenKillEndsTheChild) {
  Process p = Process::Start("/bin/sleep", {"30"});
  EXPECT_TRUE(p.running());
  EXPECT_FALSE(p.Wait(0));
  EXPECT_FALSE(p.Wait(50));
  EXPECT_TRUE(p.Kill(SIGTERM));
  ASSERT_TRUE(p.Wait(10000));
  EXPECT_EQ(p.TermSignal(), SIGTERM);
  EXPECT_EQ(p.ExitCode(), -1);
  EXPECT_FALSE(p.Kill(SIGTERM));  // reaped: no pid to signal any more
}

TEST(Process, DestroyingTheOwnerEndsTheChild) {
  pid_t pid = 0;
  {
    Process p = Process::Start("/bin/sleep", {"30"});
    pid = p.pid();
    Process moved = std::move(p);
    EXPECT_FALSE(p.running());
    EXPECT_EQ(moved.pid(), pid);
  }
  // Killed and reaped: the pid no longer names a child of ours.
  EXPECT_NE(kill(pid, 0), 0);
}

std::string FirstLine(const std::string& path) {
  std::string line;
  std::ifstream in(path);
  std::getline(in, line);
  return line;
}

bool Within60s(const std::function<bool()>& condition) {
  const uint64_t end = TickCount64() + 60000;
  while (!condition()) {
    if (TickCount64() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A child of its own group at a lower priority: what it starts runs at that
// priority too, and the group's kill (or the owner's end) reaches it all.
TEST(Process, AGroupOfItsOwnIsEndedWholeAtALowerPriority) {
  testing_support::TempDir dir;
  const std::string script =
      "sleep 300 >/dev/null 2>&1 & echo $! > helper; cut -d' ' -f19 /proc/$!/stat > nice; wait";
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "owner destroyed" : "group killed");
    StartOptions options;
    options.working_folder = dir.path().string();
    options.own_group = true;
    options.lower_priority = 7;
    auto p = std::make_unique<Process>(Process::Start("/bin/sh", {"-c", script}, options));
    ASSERT_TRUE(Within60s([&] { return !FirstLine(dir.file("nice")).empty(); }));
    const pid_t helper = std::stoi(FirstLine(dir.file("helper")));
    EXPECT_EQ(std::stoi(FirstLine(dir.file("nice"))), std::min(19, getpriority(PRIO_PROCESS, 0) + 7));
    EXPECT_EQ(getpgid(helper), p->pid());  // the helper's group is the child's own
    if (destroy) {
      p.reset();
    } else {
      EXPECT_TRUE(p->KillGroup(SIGKILL));
      ASSERT_TRUE(p->Wait(10000));
    }
    // The helper, a grandchild, ends too (a zombie until its adopter reaps it).
    EXPECT_TRUE(Within60s([&] {
      const std::string stat = FirstLine("/proc/" + std::to_string(helper) + "/stat");
      return stat.empty() || stat.find(") Z ") != std::string::npos;
    }));
    std::remove(dir.file("nice").c_str());
  }
}

// Every way of starting: posix_spawn, and fork and exec for the options
// posix_spawn lacks.
std::vector<std::pair<const char*, StartOptions>> EveryWayOfStarting(const std::string& folder) {
  StartOptions spawned;
  spawned.working_folder = folder;
  StartOptions forked = spawned;
  forked.die_with_parent = true;
  forked.own_group = true;
  return {{"posix_spawn", spawned}, {"fork", forked}};
}

// What the descriptors of `pid` lead to, by number, once it runs `comm`
// and holds no more than `count`: a program may open a file of its own for
// a moment as it starts (its locale).
std::map<int, std::string> DescriptorsOnceItRuns(pid_t pid, const std::string& comm,
                                                 size_t count) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::map<int, std::string> fds;
  EXPECT_TRUE(Within60s([&] {
    if (FirstLine(proc + "/comm") != comm) return false;
    fds.clear();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(proc + "/fd", ec)) {
      fds[std::stoi(entry.path().filename().string())] =
          std::filesystem::read_symlink(entry.path(), ec).string();
    }
    return !ec && fds.size() <= count;
  }));
  return fds;
}

// A descriptor of ours without close-on-exec (a library's socket, say)
// never reaches a child: it gets its standard streams and nothing else;
// capturing, those are /dev/null and our pipe.
TEST(Process, AChildGetsOnlyItsStandardStreams) {
  testing_support::TempDir dir;
  const int file = open("/dev/null", O_RDONLY);  // no O_CLOEXEC, on purpose
  const int sock = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(file, 0);
  ASSERT_GE(sock, 0);
  for (auto [way, options] : EveryWayOfStarting(dir.path().string())) {
    SCOPED_TRACE(way);
    for (const bool capture : {false, true}) {
      SCOPED_TRACE(capture ? "capturing" : "our streams");
      options.capture_output = capture;
      Process p = Process::Start("/bin/sleep", {"300"}, options);
      const std::map<int, std::string> fds = DescriptorsOnceItRuns(p.pid(), "sleep", 3);
      ASSERT_EQ(fds.size(), 3u);
      ASSERT_EQ(fds.rbegin()->first, 2);
      if (capture) {
        EXPECT_EQ(fds.at(0), "/dev/null");
        EXPECT_TRUE(fds.at(1).starts_with("pipe:")) << fds.at(1);
        EXPECT_EQ(fds.at(2), fds.at(1));
      } else {
        EXPECT_EQ(fds.at(1), std::filesystem::read_symlink("/proc/self/fd/1").string());
      }
    }
  }
  close(file);
  close(sock);
}

// A capturing child reads /dev/null and writes into our pipe, not into our
// terminal; its last line is read as a terminal would have shown it, also
// when it writes more than a pipe holds or leaves a process holding the pipe.
TEST(Process, ACapturingChildsOutputIsReadToItsLastLine) {
  testing_support::TempDir dir;
  const std::string x509(509, 'x'), x510(510, 'x'), x511(511, 'x');
  const std::string go = "until rm go 2>/dev/null; do sleep 0.01; done; ";
  const struct {
    std::string script;
    std::string last_line;
    // Set: the script writes its rest once it finds a file "go", which we
    // make once this line was read, so that what it wrote last is continued
    // in another read of the pipe.
    std::string read_first = {};
  } cases[] = {
      {"cat; echo first; echo '  second  ' >&2; printf '\\n \\n'", "second"},
      {"printf 'Compressing  10%%\\b\\b\\b90%%\\rEverything is Ok\\r\\n'", "Everything is Ok"},
      {"echo 'System ERROR:'; printf 'errno=28 : No space\\tleft\\033[0m'",
       "errno=28 : No space left"},
      {"head -c 300000 /dev/zero | tr '\\0' x; echo; echo done; exit 3", "done"},
      {"sleep 300 & echo $! > helper; echo started", "started"},
      {"true", ""},
      // Cut at the limit, between characters, and what follows the cut
      // stays out; a backspace takes back what was past it first.
      {"printf 'x%.0s' $(seq 600)", std::string(Process::kOutputLineLimit, 'x')},
      {"printf 'x%.0s' $(seq 511); printf '\\303\\251 after'", x511},
      {"printf 'x%.0s' $(seq 510); printf '\\342\\202\\254'", x510},
      {"printf 'x%.0s' $(seq 509); printf '\\342\\202\\254'", x509 + "\u20ac"},
      {"printf 'x%.0s' $(seq 511); printf '\\303\\251\\by'", x511 + "y"},
      // A backspace takes back a whole character, with the mark over it.
      {"printf 'caf\\303\\251\\bx'", "cafx"},
      {"printf 'cafe\\314\\201\\bx'", "cafx"},
      // Escape sequences are left out whole: colours, a cursor's shape, a
      // title ended by BEL or by ESC \, a character set, a saved cursor.
      {"printf '\\033[1;31mred\\033[0m and \\033[38;5;208mbold\\033[m\\033[2 q\\n'",
       "red and bold"},
      {"printf '\\033]0;a title\\007Building\\033]2;another\\033\\\\ done\\n'", "Building done"},
      {"printf '\\033(Bplain\\0337 text\\0338\\n'", "plain text"},
      // Malformed UTF-8 shows as U+FFFD, one for each piece that starts no
      // character; a character cut short at the end shows nothing.
      {"printf 'bad \\377 \\300\\257 \\355\\240\\200 \\342\\202x cut\\303'",
       "bad \ufffd \ufffd\ufffd \ufffd\ufffd\ufffd \ufffdx cut"},
      // A sequence or a character split between two reads is still whole.
      {"printf 'first\\n\\033'; " + go + "printf '[31mred\\n'", "red", "first"},
      {"printf 'first\\n\\033]0;a ti\\033'; " + go + "printf '\\\\shown\\n'", "shown", "first"},
      {"printf 'first\\n\\342\\202'; " + go + "printf '\\254\\n'", "\u20ac", "first"},
  };
  for (auto [way, options] : EveryWayOfStarting(dir.path().string())) {
    SCOPED_TRACE(way);
    options.capture_output = true;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.script);
      Process p = Process::Start("/bin/sh", {"-c", c.script}, options);
      if (!c.read_first.empty()) {
        ASSERT_TRUE(Within60s([&] { return !p.Wait(0) && p.LastOutputLine() == c.read_first; }));
        std::ofstream(dir.file("go")).close();
      }
      // Looking alone reads the pipe: a caller that polls never leaves the
      // child stuck on a full one.
      ASSERT_TRUE(Within60s([&] { return p.Wait(0); }));
      EXPECT_EQ(p.LastOutputLine(), c.last_line);
    }
    kill(std::stoi(FirstLine(dir.file("helper"))), SIGKILL);
  }
}

// Runs `program` as a program started with `ignored` ignored and every other
// signal at its default, its standard output into `out`; its exit code, or
// -1 when it could not run or ended by a signal.
int RunStartedWithIgnored(const std::vector<int>& ignored, std::vector<std::string> argv,
                          const std::string& out) {
  std::vector<char*> pointers;
  for (std::string& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    struct sigaction action {};
    for (int sig = 1; sig < NSIG; ++sig) {
      action.sa_handler = SIG_DFL;
      for (const int each : ignored) {
        if (each == sig) action.sa_handler = SIG_IGN;
      }
      sigaction(sig, &action, nullptr);
    }
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(126);
    execv(pointers[0], pointers.data());
    _exit(127);
  }
  int status = 0;
  while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return pid > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A stop signal a program was started with ignored (SIGHUP under nohup)
// stays ignored in the children it starts; what the program ignored itself
// (SIGPIPE, and even a stop signal, SIGTERM), and an ignored SIGCHLD, which
// would keep a child from waiting for its own, are at their defaults there.
TEST(Process, AChildKeepsOnlyTheStopSignalsItsParentWasStartedWithIgnored) {
  testing_support::TempDir dir;
  for (const std::string way : {"", "--file-mask"}) {
    SCOPED_TRACE(way);
    std::vector<std::string> argv = {START_SIGNALS_PROBE};
    if (!way.empty()) argv.push_back(way);
    ASSERT_EQ(RunStartedWithIgnored({SIGHUP, SIGCHLD}, argv, dir.file("status")), 0);
    std::ifstream status(dir.file("status"));
    std::string line;
    uint64_t ignored = ~uint64_t{0};
    while (std::getline(status, line)) {
      if (line.starts_with("SigIgn:")) ignored = std::stoull(line.substr(7), nullptr, 16);
    }
    // Of the standard signals: posix_spawn leaves the C library's own
    // real-time ones ignored.
    EXPECT_EQ(ignored & 0x7fffffff, uint64_t{1} << (SIGHUP - 1)) << std::hex << ignored;
  }
}

TEST(Ticks, Elapsed32IsRightAcrossTheWrap) {
  EXPECT_EQ(Elapsed32(0xFFFFFF00u, 0x00000100u), 0x200u);
  EXPECT_EQ(Elapsed32(10, 70010), 70000u);
  const uint64_t a = TickCount64();
  EXPECT_GE(TickCount64(), a);
}

}  // namespace
}  // namespace platform
