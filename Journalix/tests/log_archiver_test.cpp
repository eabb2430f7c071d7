#include "Journalix/log_archiver.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <poll.h>
#include <pty.h>
#include <string.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "Journalix/backup_copy.h"
#include "Journalix/log_database.h"
#include "Journalix/tests/failing_disk.h"
#include "Journalix/tests/fake_archiver.h"
#include "platform/utf.h"
#include "testing/slow_disk.h"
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

// The names in `folder`, sorted.
Lines NamesIn(const std::string& folder) {
  Lines names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// How many lines of `lines` hold `words`.
int Count(const Lines& lines, const std::string& words) {
  return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.find(words) != std::string::npos;
  }));
}

// `size` bytes no archiver can make smaller.
std::string Incompressible(size_t size) {
  std::mt19937_64 random(size);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

// What 7za extracts of the member `member` of `archive`; empty when it cannot.
std::string Extracted(const std::string& archive, const std::string& member) {
  std::string out;
  FILE* pipe = popen(
      (std::string(kSevenZip) + " e -so '" + archive + "' " + member + " 2>/dev/null </dev/null")
          .c_str(),
      "r");
  if (pipe == nullptr) return out;
  char buffer[65536];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  return pclose(pipe) == 0 ? out : std::string();
}

using testing_support::WrittenTo;

// Raises or lowers, in this thread's effective set, the capabilities that
// let root read and search past a file's mode; the threads it starts take
// the set along. False where the thread does not hold them.
bool OverrideModes(bool on) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
    const uint32_t bit = 1u << (cap % 32);
    __user_cap_data_struct& word = data[cap / 32];
    if ((word.permitted & bit) == 0) return false;
    word.effective = on ? word.effective | bit : word.effective & ~bit;
  }
  return syscall(SYS_capset, &header, data) == 0;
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
  // The half archive is said once, with the archiver's reason, and left.
  ASSERT_EQ(Reports().size(), 2u);
  EXPECT_EQ(Reports()[0],
            "Journalix: the archive " + Zip(2) +
                " cannot be tested (the archiver exited with 1): it holds no log file "
                "the store can prove, and is left as it is; it may be removed");
  EXPECT_NE(Reports()[1].find("holds another file under the number of a log file; it takes a new "
                              "number: LdxLog_0002.db3 → LdxLog_0006.db3"),
            std::string::npos)
      << Reports()[1];
}

// A stop ends the archiver with what it started, at once, and starts no
// other; what it cut short is no archive, and the next start settles every
// file the stop left (one beside an archive of its number that does not
// hold it under the next free number). A stop is routine: it is said as news,
// never as an error.
TEST_F(LogArchiverTest, AStopEndsTheArchiverAndLeavesItsFilesToTheNextStart) {
  struct Case {
    const char* moment;
    bool left_half_archive;  // file 1 beside a half archive: stopped while testing it
    Lines calls;
    const char* news;
  } cases[] = {
      {"while archiving", false, {"a LdxLog_0001.db3"}, "the stop ended the archiver; "},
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
    Lines news;
    {
      LogArchiver::Options options;
      options.archiver_path = fake.path();
      options.report = Recorder();
      options.news = [&](const std::u16string& text) {
        news.push_back(platform::Utf16ToUtf8(text));
      };
      LogArchiver archiver(std::move(options));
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
    EXPECT_TRUE(Reports().empty()) << Reports()[0];
    if (c.news != nullptr) {
      EXPECT_EQ(news, Lines{"Journalix: " + std::string(c.news) + file(1) +
                            " is archived at the next start"});
    } else {
      EXPECT_TRUE(news.empty());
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

// An archive the archiver cannot test, however the test ends (it exits
// with an error, 255 as an encrypted archive's test with no password, or a
// signal ends it), proves nothing: its file takes the next free number and
// is archived under it, the archive left as it was and said once. Only an
// archiver that cannot run at all says nothing of the archive: both stay
// for the next start, and the line says why. Before, every such test left
// the file beside the archive for good.
TEST_F(LogArchiverTest, AnArchiveThatCannotBeTestedProvesNothing) {
  // A test that ends as `test` does; an archive made as the fake makes it.
  auto archiver = [&](const std::string& name, const std::string& test) {
    const std::string path = dir_.file(name);
    std::ofstream(path) << "#!/bin/sh\ncase $1 in\n  t) " << test
                        << " ;;\n  a) { cat \"$3\"; printf whole; } > \"$2\" ;;\nesac\n";
    fs::permissions(path, fs::perms::owner_all);
    return path;
  };
  const std::string not_executable = archiver("not-executable", "exit 0");
  fs::permissions(not_executable, fs::perms::owner_read | fs::perms::owner_write);
  const struct {
    const char* way;
    std::string archiver;
    std::string said;  // how the test ended, in the line
  } cases[] = {
      {"no memory",
       archiver("no-memory", "echo \"ERROR: Can't allocate required memory!\" >&2; exit 8"),
       "the archiver exited with 8; its last line: \"ERROR: Can't allocate required memory!\""},
      {"interrupted", archiver("interrupted", "echo 'Break signaled' >&2; exit 255"),
       "the archiver exited with 255; its last line: \"Break signaled\""},
      {"killed", archiver("killed", "kill -9 $$"), "the archiver was ended by signal 9 (SIGKILL)"},
      {"cannot start", not_executable,
       "the archiver could not run (execve(" + not_executable + "): Permission denied)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.way);
    reports_.clear();
    fs::remove(Zip(2));
    Numbered(1);
    std::ofstream(Zip(1)) << "records 1whole";
    LogArchiver archiver(Options(c.archiver, 2));
    archiver.Start({File(1)});
    const bool runs = c.archiver != not_executable;
    // The renames are said once the file is archived.
    ASSERT_TRUE(WaitFor([&] { return Reports().size() == (runs ? 2u : 1u); }))
        << testing::PrintToString(Reports());
    archiver.Stop();
    EXPECT_EQ(Content(Zip(1)), "records 1whole");
    if (!runs) {
      EXPECT_EQ(Reports(),
                Lines{"Journalix: " + File(1) + " cannot be checked against the archive " + Zip(1) +
                      ": " + c.said + "; both are kept for the next start"});
      EXPECT_EQ(Content(File(1)), "records 1");
      continue;
    }
    EXPECT_EQ(Content(Zip(2)), "records 1whole");
    EXPECT_FALSE(fs::exists(File(1)));
    EXPECT_FALSE(fs::exists(File(2)));
    ASSERT_EQ(Reports().size(), 2u);
    EXPECT_EQ(Reports()[0], "Journalix: the archive " + Zip(1) + " cannot be tested (" + c.said +
                                "): it holds no log file the store can prove, and is left as it "
                                "is; it may be removed");
    EXPECT_NE(Reports()[1].find("LdxLog_0001.db3 → LdxLog_0002.db3"), std::string::npos)
        << Reports()[1];
  }
}

// With two hosts sharing a backup folder, the other may archive a file and
// remove it while this one tests the archive: nothing failed, and nothing
// is said. Before, a line said the archive could not be tested and both
// were kept.
TEST_F(LogArchiverTest, AFileAnotherHostSettlesWhileItIsTestedIsNoFailure) {
  Numbered(1);
  std::ofstream(Zip(1)) << "records 1whole";  // the other host's archive of it
  Numbered(2);
  fake_.Open("a");
  LogArchiver archiver(Options(fake_.path(), 3));
  archiver.Start({File(1), File(2)});
  ASSERT_TRUE(WaitFor([&] { return fake_.Calls().size() == 1; }));
  fs::remove(File(1));  // by the other host, once its archive was in place
  fake_.Open("t");
  ASSERT_TRUE(WaitFor([&] { return ArchivedWhole(2); }));
  archiver.Stop();
  EXPECT_EQ(fake_.Calls(), (Lines{"t LdxLog_0001.zip", "a LdxLog_0002.db3"}));
  EXPECT_EQ(Content(Zip(1)), "records 1whole");
  EXPECT_TRUE(Reports().empty()) << Reports()[0];
}

// The backup folder on another disk, shared with another host that takes
// the waiting file's number while its copy is made, and the next number
// too: the whole copy takes the next free number, made once, the waiting
// file renamed to it first and removed after; one line says so, from its
// first name to its last. Before, the copy was thrown away and the file
// looked at and copied again under each next number, each rename said.
TEST_F(LogArchiverTest, ACopyThatLosesItsNumberTakesTheNextOneWhole) {
  const std::string disk = dir_.file("disk");
  testing_support::TmpfsMount mounted(disk, "16m");
  if (!mounted.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << mounted.error();
  const std::string current = dir_.file("current");
  fs::create_directory(current);
  const std::string waiting = current + "/LdxLog_0001.db3";
  std::ofstream(waiting) << "records 1";
  // Each open of the waiting file waits for the other host's answer.
  const int watch = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
  if (watch < 0) GTEST_SKIP() << "fanotify cannot be had here: " << strerror(errno);
  std::atomic<int> opens{0};
  std::atomic<bool> done{false};
  std::thread other_host;
  if (fanotify_mark(watch, FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, waiting.c_str()) == 0) {
    other_host = std::thread([&] {
      while (!done) {
        pollfd ready{watch, POLLIN, 0};
        if (poll(&ready, 1, 10) <= 0) continue;
        alignas(fanotify_event_metadata) char events[4096];
        const ssize_t n = read(watch, events, sizeof events);
        auto* event = reinterpret_cast<fanotify_event_metadata*>(events);
        for (ssize_t left = n; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
          // The copy begins: the other host takes its number and the next.
          if (++opens == 1) {
            std::ofstream(disk + "/LdxLog_0001.db3") << "other 1";
            std::ofstream(disk + "/LdxLog_0002.db3") << "other 2";
          }
          const fanotify_response allow{event->fd, FAN_ALLOW};
          const ssize_t answered = write(watch, &allow, sizeof allow);
          (void)answered;
          close(event->fd);
        }
      }
    });
  }
  const auto stop_watching = [&] {
    done = true;
    if (other_host.joinable()) other_host.join();
    close(watch);
  };
  if (!other_host.joinable()) {
    const std::string why = strerror(errno);
    stop_watching();
    GTEST_SKIP() << "fanotify cannot hold an open here: " << why;
  }
  int next = 2;
  LogArchiver::Options options;
  options.backup_dir = disk;
  options.report = Recorder();
  options.warn = Recorder();
  options.new_number = [&] { return disk + "/LdxLog_000" + std::to_string(next++) + ".db3"; };
  LogArchiver archiver(std::move(options));
  archiver.Start({waiting});
  const bool moved = WaitFor([&] { return fs::is_empty(current) && !Reports().empty(); });
  archiver.Stop();
  stop_watching();
  ASSERT_TRUE(moved) << testing::PrintToString(NamesIn(current))
                     << testing::PrintToString(Reports());
  EXPECT_EQ(NamesIn(disk), (Lines{"LdxLog_0001.db3", "LdxLog_0002.db3", "LdxLog_0003.db3"}));
  EXPECT_EQ(Content(disk + "/LdxLog_0001.db3"), "other 1");
  EXPECT_EQ(Content(disk + "/LdxLog_0002.db3"), "other 2");
  EXPECT_EQ(Content(disk + "/LdxLog_0003.db3"), "records 1");
  EXPECT_EQ(opens, 1);  // copied once
  EXPECT_EQ(Reports(), Lines{"Journalix: the backup folder " + disk +
                             " holds another file under the number of a log file; it takes a new "
                             "number: LdxLog_0001.db3 → LdxLog_0003.db3"});
}

// A waiting file the host cannot read fails alone, and is said as what it
// is: the file cannot be read, not the backup folder take it. Once it can
// be read, it moves.
TEST_F(LogArchiverTest, AWaitingFileThatCannotBeReadIsSaidAsSuch) {
  const std::string disk = dir_.file("disk");
  testing_support::TmpfsMount mounted(disk, "16m");
  if (!mounted.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << mounted.error();
  const std::string current = dir_.file("current");
  fs::create_directory(current);
  const std::string waiting = current + "/LdxLog_0001.db3";
  std::ofstream(waiting) << "records 1";
  fs::permissions(waiting, fs::perms::none);
  LogArchiver::Options options;
  options.backup_dir = disk;
  options.report = Recorder();
  options.move_retry = std::chrono::milliseconds(10);
  LogArchiver archiver(std::move(options));
  // Root reads any file: the mover's thread, which takes the starting
  // thread's capabilities along, starts without those that override a mode.
  if (!OverrideModes(false)) GTEST_SKIP() << "the test does not run as root";
  archiver.Start({waiting});
  ASSERT_TRUE(OverrideModes(true));
  ASSERT_TRUE(WaitFor([&] { return !Reports().empty(); }));
  fs::permissions(waiting, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(WaitFor([&] { return fs::is_empty(current); }));
  archiver.Stop();
  EXPECT_EQ(Content(disk + "/LdxLog_0001.db3"), "records 1");
  EXPECT_EQ(Reports(), Lines{"Journalix: " + waiting +
                             " cannot be read: Permission denied; it is left where it is and tried "
                             "again every 1 s, and the files after it are moved on"});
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

// The next start after a stop or a kill left LdxLog_0001.db3 of `backup`
// unarchived: its mover's sweep removes the hidden folder once its pages
// are on the disk, and the file is archived whole, holding `bytes`; what
// goes wrong is told to `report`.
void ArchivedWholeAtTheNextStart(const std::string& backup, const std::string& bytes,
                                 LogArchiver::Reporter report) {
  LogArchiver::Options options;
  options.archiver_path = kSevenZip;
  options.backup_dir = backup;
  options.move_retry = std::chrono::milliseconds(10);
  options.report = std::move(report);
  LogArchiver archiver(std::move(options));
  archiver.Start({backup + "/LdxLog_0001.db3"});
  ASSERT_TRUE(WaitFor([&] {
    return NamesIn(backup) == std::vector<std::string>{"LdxLog_0001.zip"};
  })) << testing::PrintToString(NamesIn(backup));
  archiver.Stop();
  EXPECT_TRUE(Extracted(backup + "/LdxLog_0001.zip", "LdxLog_0001.db3") == bytes);
}

// An archive's flush to a slow backup disk: LdxLog_0001.db3 of 8 MiB that
// does not compress, on its disk, in a backup folder whose disk then takes
// 1 MB/s, some 8 s for the archive's flush. `before`: what the disk had
// taken by then.
class ArchiveFlushTest : public LogArchiverTest {
 protected:
  static constexpr size_t kSize = 8 << 20;

  void SetUp() override {
    if (!fs::exists(kSevenZip)) GTEST_SKIP() << "7za (p7zip-full) is not installed";
    slow_ = std::make_unique<testing_support::SlowDisk>(dir_.file("slow"), "64M", 0);
    if (!slow_->mounted()) GTEST_SKIP() << slow_->error();
    fs::create_directory(backup);
    std::ofstream(file) << bytes;
    ASSERT_EQ(system("sync"), 0);
    ASSERT_TRUE(slow_->Rate(1000000));
    before = WrittenTo(backup);
  }

  std::unique_ptr<testing_support::SlowDisk> slow_;
  const std::string backup = dir_.file("slow/mnt/backup");
  const std::string file = backup + "/LdxLog_0001.db3";
  const std::string bytes = Incompressible(kSize);
  uint64_t before = 0;
};

// A stop that comes while an archive is flushed to a slow backup disk ends
// once the piece under way is on its way, not the whole archive: the
// archive stays in its hidden folder, unproven, beside its file, and the
// stop is news, not an error. A sweep leaves what is left while its pages
// are on their way; the next start's sweep removes it once they are on the
// disk, and the file is archived whole. Before, the stop waited for one
// fsync of the whole archive, and a host's manager killed it meanwhile.
TEST_F(ArchiveFlushTest, AStopWaitsOnlyForThePieceUnderWay) {
  {
    LogArchiver::Options options;
    options.archiver_path = kSevenZip;
    options.report = Recorder();
    options.news = Recorder();
    LogArchiver archiver(std::move(options));
    archiver.Start({file});
    // The archive, written by 7za into the cache, is on its way to the disk.
    ASSERT_TRUE(WaitFor([&] { return WrittenTo(backup) > before + (512 << 10); }));
    archiver.StopArchiving();
    // Far from all of it reached the disk by the time the stop was over.
    EXPECT_LT(WrittenTo(backup) - before, kSize / 2);
  }
  EXPECT_EQ(Reports(), Lines{"Journalix: the stop ended the archiver; " + file +
                             " is archived at the next start"});
  EXPECT_TRUE(fs::exists(file));
  EXPECT_FALSE(fs::exists(backup + "/LdxLog_0001.zip"));
  Lines hidden;
  for (const std::string& name : NamesIn(backup)) {
    if (name.starts_with(".LdxLog_0001.zip.partial-")) hidden.push_back(name);
  }
  ASSERT_EQ(hidden.size(), 1u) << testing::PrintToString(NamesIn(backup));
  EXPECT_EQ(NamesIn(backup + "/" + hidden[0]), Lines{"LdxLog_0001.zip"});
  {
    // A sweep now leaves it, without waiting for the pages still on their
    // way (where the kernel tells them): removing them would wait.
    std::error_code error;
    const BackupFolder folder = BackupFolder::Open(backup, error);
    ASSERT_FALSE(error) << error.message();
    const int archive =
        openat(folder.fd(), (hidden[0] + "/LdxLog_0001.zip").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(archive, 0);
    uint64_t dirty = 0, under_writeback = 0;
    const bool told = Unwritten(archive, 0, 0, dirty, under_writeback);
    close(archive);
    if (told) {
      ASSERT_GT(dirty + under_writeback, 0u);
      EXPECT_EQ(RemoveUnheldCopies(folder.fd(), HiddenCopies(folder.fd(), /*archives=*/true), {}),
                hidden);
      EXPECT_EQ(NamesIn(backup + "/" + hidden[0]), Lines{"LdxLog_0001.zip"});
    }
  }

  ASSERT_TRUE(slow_->Rate(0));
  ArchivedWholeAtTheNextStart(backup, bytes, Recorder());
  EXPECT_EQ(Reports().size(), 1u) << testing::PrintToString(Reports());
}

// A SIGKILL while an archive goes to its disk in pieces: its file stays,
// since the archive was never in place, and the next start sweeps the
// half-flushed archive and archives the file whole.
TEST_F(ArchiveFlushTest, AKillLosesNothing) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    LogArchiver::Options options;
    options.archiver_path = kSevenZip;
    LogArchiver archiver(std::move(options));
    archiver.Start({file});
    for (;;) pause();
  }
  // 7za writes the archive into the cache in well under a second; what
  // reaches the disk is the flush's.
  const bool flushing = WaitFor([&] { return WrittenTo(backup) > before + (512 << 10); });
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  ASSERT_TRUE(flushing);
  EXPECT_TRUE(fs::exists(file));
  EXPECT_FALSE(fs::exists(backup + "/LdxLog_0001.zip"));

  ASSERT_TRUE(slow_->Rate(0));
  ArchivedWholeAtTheNextStart(backup, bytes, Recorder());
  EXPECT_EQ(Reports(), Lines{});
}

// A waiting file whose same bytes, or an archive that holds it, lie in the
// backup folder unwritten (an operator's copy) on a disk whose writes fail:
// the first flush fails, and Linux marks the pages clean, so the next try's
// flush answers 0 though the bytes never reached the disk. The copy or
// archive proves nothing for the rest of the run, said once: the file takes
// the next number and a copy of its own, which waits while the disk fails
// and moves once it takes writes again. Before, the try after the failure
// removed the waiting file: every record lost.
struct UnflushedCase {
  const char* name;
  bool archive;  // the backup folder holds an archive of the file; else a copy
};

void PrintTo(const UnflushedCase& c, std::ostream* os) { *os << c.name; }

class ACopyWhoseFlushFailed : public LogArchiverTest,
                              public ::testing::WithParamInterface<UnflushedCase> {};

// One disk to a process: a second failing disk made in the process of the
// first was seen to take the writes meant to fail.
TEST_P(ACopyWhoseFlushFailed, ProvesNothingAtTheNextTry) {
  const UnflushedCase& c = GetParam();
  {
    if (c.archive && !fs::exists(kSevenZip)) GTEST_SKIP() << "7za (p7zip-full) is not installed";
    const testing_support::TempDir& dir = dir_;
    FailingDisk disk(dir.file("disk"), "32M");
    if (!disk.mounted()) GTEST_SKIP() << disk.error();
    const std::string backup = disk.root() + "/backup";
    fs::create_directory(backup);
    const std::string current = dir.file("current");
    fs::create_directory(current);
    const std::string waiting = current + "/LdxLog_0001.db3";
    const std::string bytes = Incompressible(256 << 10);
    std::ofstream(waiting) << bytes;
    const std::string scratch = dir.file("LdxLog_0001.zip");
    if (c.archive) {
      ASSERT_EQ(system(("cd '" + current + "' && " + kSevenZip + " a '" + scratch +
                        "' LdxLog_0001.db3 >/dev/null")
                           .c_str()),
                0);
    }
    disk.Fail();
    const std::string held = backup + (c.archive ? "/LdxLog_0001.zip" : "/LdxLog_0001.db3");
    fs::copy_file(c.archive ? scratch : waiting, held);
    const size_t said = Reports().size();
    LogArchiver::Options options;
    options.archiver_path = c.archive ? kSevenZip : "";
    options.backup_dir = backup;
    options.report = Recorder();
    options.warn = Recorder();
    options.move_retry = std::chrono::milliseconds(10);
    int next = 2;
    options.new_number = [&] { return backup + "/LdxLog_000" + std::to_string(next++) + ".db3"; };
    LogArchiver archiver(std::move(options));
    archiver.Start({waiting});
    const std::string renamed = current + "/LdxLog_0002.db3";
    // Its own copy fails on the disk too, and waits.
    ASSERT_TRUE(WaitFor([&] {
      return (!fs::exists(waiting) && !fs::exists(renamed)) ||
             Count(Reports(), "cannot be moved to the backup folder") > 0;
    })) << testing::PrintToString(Reports());
    EXPECT_TRUE(fs::exists(renamed)) << testing::PrintToString(NamesIn(current));
    disk.Heal();
    ASSERT_TRUE(WaitFor([&] { return fs::is_empty(current); }));
    archiver.Stop();
    // Archived meanwhile, or not yet.
    const std::string zip = backup + "/LdxLog_0002.zip";
    EXPECT_TRUE((fs::exists(zip) ? Extracted(zip, "LdxLog_0002.db3")
                                 : Content(backup + "/LdxLog_0002.db3")) == bytes);
    const Lines all = Reports();
    const Lines lines(all.begin() + static_cast<std::ptrdiff_t>(said), all.end());
    EXPECT_EQ(Count(lines, held + " holds " + (c.archive ? waiting : "the bytes of " + waiting) +
                               " but cannot be written to its disk: No space left on device; it "
                               "proves nothing while this run lasts"),
              1)
        << testing::PrintToString(lines);
    EXPECT_EQ(Count(lines, "LdxLog_0001.db3 → LdxLog_0002.db3"), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ACopyWhoseFlushFailed,
                         ::testing::Values(UnflushedCase{"ItsSameBytes", false},
                                           UnflushedCase{"AnArchiveThatHoldsIt", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace journalix
