#include "Journalix/log_archiver.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "Journalix/tests/fake_archiver.h"
#include "platform/utf.h"
#include "testing/temp_dir.h"
#include "testing/tmpfs.h"

namespace journalix {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

constexpr char kSevenZip[] = "/usr/bin/7za";

std::string Content(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class LogArchiverTest : public ::testing::Test {
 protected:
  // LdxLog_000<n>.db3 in the backup folder, holding "records <n>".
  std::string File(int n) { return dir_.file("backup/LdxLog_000" + std::to_string(n) + ".db3"); }
  std::string Zip(int n) { return dir_.file("backup/LdxLog_000" + std::to_string(n) + ".zip"); }
  void Numbered(int n) { std::ofstream(File(n)) << "records " << n; }
  bool ArchivedWhole(int n) {
    return !fs::exists(File(n)) && Content(Zip(n)) == "records " + std::to_string(n) + "whole";
  }

  LogArchiver::Reporter Recorder() {
    return [this](const std::u16string& text) {
      std::lock_guard<std::mutex> lock(mu_);
      reports_.push_back(platform::Utf16ToUtf8(text));
    };
  }
  Lines Reports() {
    std::lock_guard<std::mutex> lock(mu_);
    return reports_;
  }
  // Archives the files of the backup folder; a file whose number is taken
  // gets the next of `next_number` on.
  LogArchiver::Options Options(const std::string& archiver, int next_number) {
    LogArchiver::Options options;
    options.archiver_path = archiver;
    options.report = Recorder();
    options.new_number = [this, next_number]() mutable {
      return dir_.file("backup/LdxLog_000" + std::to_string(next_number++) + ".db3");
    };
    return options;
  }
  // The archive of file `n` while the archiver makes it, aside.
  std::string Making(int n) {
    const std::string prefix = ".LdxLog_000" + std::to_string(n) + ".zip.partial-";
    for (const auto& entry : fs::directory_iterator(dir_.file("backup"))) {
      if (entry.path().filename().string().starts_with(prefix)) {
        return (entry.path() / ("LdxLog_000" + std::to_string(n) + ".zip")).string();
      }
    }
    return {};
  }

  testing_support::TempDir dir_;
  FakeArchiver fake_{dir_.path() / "tool"};
  std::mutex mu_;
  Lines reports_;

  void SetUp() override { fs::create_directory(dir_.file("backup")); }
};

// Left by earlier runs: 1 beside an archive that holds it, 2 beside one of
// its number that does not (a half one), 3 alone; 4 and 5 come from
// rotations while 2 is being archived under the next free number.
TEST_F(LogArchiverTest, ArchivesOneFileAtATimeOldestFirstEachOnce) {
  Numbered(1);
  std::ofstream(Zip(1)) << "records 1whole";
  Numbered(2);
  std::ofstream(Zip(2)) << "half";
  Numbered(3);
  fake_.Open("t");
  LogArchiver archiver(Options(fake_.path(), 6));
  archiver.Start({File(1), File(2), File(3)});
  ASSERT_TRUE(WaitFor([&] { return fake_.Calls().size() == 3; }));
  Numbered(4);
  archiver.Add(File(4));
  Numbered(5);
  archiver.Add(File(5));
  fake_.Open("a");
  ASSERT_TRUE(WaitFor([&] { return !fs::exists(File(5)); }));
  archiver.Stop();

  EXPECT_EQ(fake_.Calls(), (Lines{"t LdxLog_0001.zip", "t LdxLog_0002.zip", "a LdxLog_0006.db3",
                                  "a LdxLog_0003.db3", "a LdxLog_0004.db3", "a LdxLog_0005.db3"}));
  EXPECT_EQ(Content(Zip(2)), "half");  // never touched
  EXPECT_FALSE(fs::exists(File(2)));
  EXPECT_EQ(Content(Zip(6)), "records 2whole");
  for (int n : {1, 3, 4, 5}) {
    EXPECT_TRUE(ArchivedWhole(n)) << n;
    EXPECT_EQ(fs::status(Zip(n)).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write)
        << n;
  }
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_NE(Reports()[0].find("holds another file under the number of a log file; it takes a new "
                              "number: LdxLog_0002.db3 → LdxLog_0006.db3"),
            std::string::npos)
      << Reports()[0];
}

// A stop ends the archiver with what it started, at once, and starts no
// other; what it cut short is no archive, and the next start settles every
// file the stop left (one beside an archive of its number that does not
// hold it under the next free number).
TEST_F(LogArchiverTest, AStopEndsTheArchiverAndLeavesItsFilesToTheNextStart) {
  struct Case {
    const char* moment;
    bool left_half_archive;  // file 1 beside a half archive: stopped while testing it
    Lines calls;
    const char* report;
  } cases[] = {
      {"while archiving",
       false,
       {"a LdxLog_0001.db3"},
       "LdxLog_0001.db3 is kept for the next start"},
      {"while testing", true, {"t LdxLog_0001.zip"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.moment);
    testing_support::TempDir dir;
    fs::create_directory(dir.file("backup"));
    FakeArchiver fake(dir.path() / "tool");
    auto file = [&](int n) { return dir.file("backup/LdxLog_000" + std::to_string(n) + ".db3"); };
    auto zip = [&](int n) { return dir.file("backup/LdxLog_000" + std::to_string(n) + ".zip"); };
    std::ofstream(file(1)) << "records 1";
    if (c.left_half_archive) std::ofstream(zip(1)) << "half";
    std::ofstream(file(2)) << "records 2";
    reports_.clear();
    {
      LogArchiver archiver(fake.path(), Recorder());
      archiver.Start({file(1)});
      archiver.Add(file(2));
      ASSERT_TRUE(WaitFor([&] { return fake.Calls().size() == 1; }));
      archiver.Stop();
      archiver.Add(file(2));  // after the stop: nothing starts
    }
    EXPECT_EQ(fake.Calls(), c.calls);
    EXPECT_TRUE(Ends(fake.Pid()));
    EXPECT_TRUE(Ends(fake.Child()));
    EXPECT_EQ(Content(file(1)), "records 1");
    EXPECT_EQ(Content(file(2)), "records 2");
    // The half archive a stopped archive made is removed; one an earlier
    // run left stays for the next start to test.
    EXPECT_EQ(fs::exists(zip(1)), c.left_half_archive);
    if (c.report != nullptr) {
      ASSERT_EQ(Reports().size(), 1u);
      EXPECT_NE(Reports()[0].find(c.report), std::string::npos) << Reports()[0];
    } else {
      EXPECT_TRUE(Reports().empty());
    }

    fake.Open("a");
    fake.Open("t");
    LogArchiver::Options options;
    options.archiver_path = fake.path();
    options.report = Recorder();
    options.new_number = [&] { return file(3); };
    LogArchiver next(std::move(options));
    next.Start({file(1), file(2)});
    ASSERT_TRUE(WaitFor([&] { return !fs::exists(file(1)) && !fs::exists(file(2)); }));
    next.Stop();
    EXPECT_EQ(Content(zip(c.left_half_archive ? 3 : 1)), "records 1whole");
    if (c.left_half_archive) {
      EXPECT_EQ(Content(zip(1)), "half");
    }
    EXPECT_EQ(Content(zip(2)), "records 2whole");
  }
}

TEST_F(LogArchiverTest, AnArchiverThatCannotFinishKeepsItsFileAndTheNextGoesOn) {
  Numbered(1);
  Numbered(2);
  const mode_t mask = umask(022);
  LogArchiver archiver(fake_.path(), Recorder());
  archiver.Start({File(1), File(2)});
  ASSERT_TRUE(WaitFor([&] { return fake_.Calls().size() == 1; }));
  // The half archive is private from its creation, and aside.
  EXPECT_FALSE(fs::exists(Zip(1)));
  EXPECT_EQ(fs::status(Making(1)).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  const pid_t helper = fake_.Child();
  ASSERT_EQ(kill(fake_.Pid(), SIGKILL), 0);  // killed from outside, not what it started
  kill(helper, SIGKILL);
  ASSERT_TRUE(WaitFor([&] { return !Reports().empty(); }));
  fake_.Open("a");
  ASSERT_TRUE(WaitFor([&] { return !fs::exists(File(2)); }));
  archiver.Stop();
  umask(mask);
  EXPECT_EQ(Content(File(1)), "records 1");  // the only copy stays
  EXPECT_TRUE(ArchivedWhole(2));
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_NE(
      Reports()[0].find("the archiver was ended by signal 9 (SIGKILL); " + File(1) + " is kept"),
      std::string::npos)
      << Reports()[0];

  // One that cannot even start: the same, in one line that says why.
  reports_.clear();
  Numbered(3);
  LogArchiver missing(dir_.file("no-such-archiver"), Recorder());
  missing.Start({File(3)});
  ASSERT_TRUE(WaitFor([&] { return Reports().size() == 1; }));
  missing.Stop();
  EXPECT_EQ(Reports(),
            Lines{"Journalix: the archiver could not run (execve(" + dir_.file("no-such-archiver") +
                  "): No such file or directory); " + File(3) + " is kept"});
  EXPECT_EQ(Content(File(3)), "records 3");
}

// A test of an archive that a run left tells something of the archive only
// when the archiver ran it to its end: one that could not start, was ended
// from outside or failed for want of memory leaves the archive and its file
// to the next start, and the line says so.
TEST_F(LogArchiverTest, ATestThatCannotRunLeavesTheArchiveAndItsFile) {
  Numbered(1);
  std::ofstream(Zip(1)) << "records 1whole";
  const std::string not_executable = dir_.file("not-executable");
  std::ofstream(not_executable) << "#!/bin/sh\nexit 0\n";
  fs::permissions(not_executable, fs::perms::owner_read | fs::perms::owner_write);
  const std::string no_memory = dir_.file("no-memory");
  std::ofstream(no_memory) << "#!/bin/sh\necho \"ERROR: Can't allocate required memory!\" >&2\n"
                              "exit 8\n";
  fs::permissions(no_memory, fs::perms::owner_all);
  const struct {
    const char* way;
    std::string archiver;
    std::string said;
  } cases[] = {
      {"cannot start", not_executable,
       "the archiver could not run (execve(" + not_executable + "): Permission denied)"},
      {"killed", fake_.path(), "the archiver was ended by signal 9 (SIGKILL)"},
      {"no memory", no_memory, "the archiver exited with 8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.way);
    reports_.clear();
    LogArchiver archiver(c.archiver, Recorder());
    archiver.Start({File(1)});
    if (c.archiver == fake_.path()) {
      ASSERT_TRUE(WaitFor([&] { return fake_.Calls().size() == 1; }));
      ASSERT_EQ(kill(fake_.Pid(), SIGKILL), 0);
      kill(fake_.Child(), SIGKILL);
    }
    ASSERT_TRUE(WaitFor([&] { return !Reports().empty(); }));
    archiver.Stop();
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_TRUE(Reports()[0].starts_with("Journalix: cannot test " + Zip(1) + ": " + c.said +
                                         "; it and " + File(1) + " are kept for the next start"))
        << Reports()[0];
    EXPECT_EQ(Content(File(1)), "records 1");
    EXPECT_EQ(Content(Zip(1)), "records 1whole");
  }
  EXPECT_NE(Reports()[0].find("its last line: \"ERROR: Can't allocate required memory!\""),
            std::string::npos)
      << Reports()[0];
}

// The real archiver on a backup disk that fills: the file stays, and the
// line gives the archiver's own reason.
TEST_F(LogArchiverTest, AFullBackupDiskKeepsTheFileAndTheLineSaysWhy) {
  if (!fs::exists(kSevenZip)) GTEST_SKIP() << "7za (p7zip-full) is not installed";
  testing_support::TmpfsMount disk(dir_.file("disk"), "1m");
  if (!disk.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << disk.error();
  const std::string file = dir_.file("disk/LdxLog_0001.db3");
  // Random bytes do not pack: the archive needs about the file's room again.
  std::ifstream random("/dev/urandom", std::ios::binary);
  std::string bytes(700 * 1024, '\0');
  random.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  std::ofstream(file, std::ios::binary) << bytes;
  LogArchiver archiver(kSevenZip, Recorder());
  archiver.Start({file});
  ASSERT_TRUE(WaitFor([&] { return !Reports().empty(); }));
  archiver.Stop();
  EXPECT_EQ(Reports(), Lines{"Journalix: the archiver exited with 2; " + file +
                             " is kept; its last line: \"errno=28 : No space left on device\""});
  EXPECT_EQ(Content(file), bytes);
}

// An archiver that fails and works by turns, faster than its lines are
// said, and last fails until it is said: failures and recoveries are said
// by turns, a failure that comes back after its recovery was said is said
// again, and the recovery lines count every file kept, those of spells
// whose own lines were held among them; the last line is the recovery.
TEST_F(LogArchiverTest, AFailureThatComesBackIsSaidAgainAndEveryFileKeptIsCounted) {
  const std::string archiver = dir_.file("archiver");
  const std::string broken = dir_.file("broken");
  std::ofstream(archiver) << "#!/bin/sh\n"
                          << "echo \"$1 $3\" >> '" << dir_.file("calls") << "'\n"
                          << "[ -e '" << broken << "' ] && { echo 'cannot write'; exit 2; }\n"
                          << "cp \"$3\" \"$2\"\n";
  fs::permissions(archiver, fs::perms::owner_all);
  const auto calls = [&] {
    std::ifstream in(dir_.file("calls"));
    int count = 0;
    for (std::string line; std::getline(in, line);) ++count;
    return count;
  };
  LogArchiver::Options options = Options(archiver, 10);
  options.news = Recorder();
  options.line_spacing = std::chrono::milliseconds(300);
  LogArchiver store(std::move(options));
  store.Start({});
  // The files kept in the recovery lines said so far, and what was said.
  const auto counted = [&](std::string& kinds) {
    kinds.clear();
    int files = 0;
    for (const std::string& line : Reports()) {
      if (line.find("the archiver works again") == std::string::npos) {
        kinds += 'F';
        continue;
      }
      kinds += 'R';
      const size_t at = line.find("; the ");
      if (at != std::string::npos) files += std::atoi(line.c_str() + at + 6);
    }
    return files;
  };
  constexpr int kSpells = 3;
  std::string kinds;
  int n = 0;
  for (int spell = 1; spell <= kSpells; ++spell) {
    SCOPED_TRACE(spell);
    std::ofstream(broken).flush();
    for (int kept = 0; kept < 2; ++kept) {
      Numbered(++n);
      store.Add(File(n));
    }
    ASSERT_TRUE(WaitFor([&] { return calls() == n; }));
    if (spell == kSpells) {
      ASSERT_TRUE(WaitFor([&] {
        counted(kinds);
        return kinds.ends_with('F');
      })) << kinds;
    }
    fs::remove(broken);
    Numbered(++n);
    store.Add(File(n));
    ASSERT_TRUE(WaitFor([&] { return !fs::exists(File(n)); }));
  }
  EXPECT_TRUE(WaitFor([&] { return counted(kinds) == 2 * kSpells; }))
      << testing::PrintToString(Reports());
  store.Stop();
  EXPECT_EQ(counted(kinds), 2 * kSpells);
  ASSERT_GE(kinds.size(), 2u);
  EXPECT_EQ(kinds.back(), 'R');
  for (size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ(kinds[i], i % 2 == 0 ? 'F' : 'R') << kinds;
  for (const std::string& line : Reports()) {
    if (line.find("works again") != std::string::npos) continue;
    EXPECT_TRUE(line.starts_with("Journalix: the archiver exited with 2; ")) << line;
  }
  for (int file = 1; file <= n; ++file) {
    EXPECT_EQ(fs::exists(File(file)), file % 3 != 0) << file;  // the kept ones
  }
}

// Waits up to a minute for `pid` to end; its exit code, or -1.
int ExitCodeOf(pid_t pid) {
  int status = 0;
  if (!WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; })) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The archiver runs in a background group of the host's terminal. On a
// terminal that stops a background writer (`stty tostop`) or reader, it
// must neither read nor write there: it archives, and nothing it says
// reaches the terminal.
TEST_F(LogArchiverTest, TheArchiverNeverTouchesTheHostsTerminal) {
  const std::string chatty = dir_.file("chatty-archiver");
  std::ofstream(chatty) << "#!/bin/sh\n"
                           "echo 'chatty: packing'; printf 'chatty:  50%%\\b\\b\\b\\b' >&2\n"
                           "cat > /dev/null\n"  // reads its input to its end
                           "cp \"$3\" \"$2\" && echo 'chatty: Everything is Ok'\n";
  fs::permissions(chatty, fs::perms::owner_all);
  Numbered(1);

  int terminal = -1;
  std::fflush(nullptr);  // nothing of ours is written twice
  const pid_t host = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(host, 0) << strerror(errno);
  if (host == 0) {
    // The host: the terminal's foreground, which stops background writers.
    struct termios modes;
    tcgetattr(STDIN_FILENO, &modes);
    modes.c_lflag |= TOSTOP;
    tcsetattr(STDIN_FILENO, TCSANOW, &modes);
    std::printf("host: ready\n");
    std::fflush(stdout);
    LogArchiver archiver(chatty, [](const std::u16string& text) {
      std::printf("host: %s\n", platform::Utf16ToUtf8(text).c_str());
    });
    archiver.Start({File(1)});
    const bool archived = WaitFor([&] { return !fs::exists(File(1)); });
    archiver.Stop();
    std::fflush(stdout);
    _exit(archived ? 0 : 1);
  }
  // Read what the terminal shows while the host runs.
  std::string shown;
  std::atomic<bool> ended{false};
  std::thread reader([&] {
    // Until the terminal is closed on its other side, or has nothing more
    // to show once the host has ended.
    for (;;) {
      pollfd ready{terminal, POLLIN, 0};
      if (poll(&ready, 1, 100) == 0) {
        if (ended) return;
        continue;
      }
      char buf[512];
      const ssize_t n = read(terminal, buf, sizeof buf);
      if (n <= 0) return;
      shown.append(buf, static_cast<size_t>(n));
    }
  });
  const int code = ExitCodeOf(host);
  ended = true;
  reader.join();
  close(terminal);
  EXPECT_EQ(code, 0) << shown;
  EXPECT_EQ(shown.find("chatty"), std::string::npos) << shown;
  EXPECT_NE(shown.find("host: ready"), std::string::npos) << shown;
  EXPECT_EQ(Content(Zip(1)), "records 1");
}

}  // namespace
}  // namespace journalix
