#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "platform/ticks.h"
#include "testing/temp_dir.h"

namespace platform {
namespace {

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

TEST(Process, RunsInTheWorkingFolder) {
  testing_support::TempDir dir;
  Process p = Process::Start("/bin/sh", {"-c", "pwd > where"}, dir.path().string());
  ASSERT_TRUE(p.Wait(10000));
  std::string where;
  std::getline(std::ifstream(dir.file("where")), where);
  EXPECT_EQ(where, dir.path().string());
}

TEST(Process, MissingProgramThrows) {
  EXPECT_THROW(Process::Start("/nonexistent/tool", {}), std::system_error);
  EXPECT_THROW(Process::Start("/nonexistent/tool", {}, {}, true), std::system_error);
}

TEST(Process, AChildThatDiesWithItsParentEndsWithTheStartingThread) {
  testing_support::TempDir dir;
  Process exited =
      Process::Start("/bin/sh", {"-c", "pwd > where; exit 3"}, dir.path().string(), true);
  ASSERT_TRUE(exited.Wait(10000));
  EXPECT_EQ(exited.ExitCode(), 3);
  std::string where;
  std::getline(std::ifstream(dir.file("where")), where);
  EXPECT_EQ(where, dir.path().string());

  Process orphan;
  std::thread starter([&] { orphan = Process::Start("/bin/sleep", {"30"}, {}, true); });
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

TEST(Ticks, Elapsed32IsRightAcrossTheWrap) {
  EXPECT_EQ(Elapsed32(0xFFFFFF00u, 0x00000100u), 0x200u);
  EXPECT_EQ(Elapsed32(10, 70010), 70000u);
  const uint64_t a = TickCount64();
  EXPECT_GE(TickCount64(), a);
}

}  // namespace
}  // namespace platform
