// A log disk smaller than the store needs. A stop with more records queued
// than it holds, while the backup disk takes the full files at its own slow
// pace: the writer waits for the room the moves make as long as they go on,
// says what is left while it waits, and, given a time by which the stop
// must be over, ends by it and says how many records it could not write. A
// disk too small for a whole file: the file goes early, and no file goes
// empty.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Journalix/backup_copy.h"
#include "Journalix/tests/fake_archiver.h"
#include "Journalix/tests/ldx_log_fixture.h"
#include "ldx/core/manager_messages.h"
#include "platform/utf.h"
#include "testing/slow_disk.h"
#include "testing/temp_dir.h"
#include "testing/tmpfs.h"

namespace journalix {
namespace {

// Runs `undo` when its scope ends: a test never leaves an immutable file
// behind.
class Undo {
 public:
  explicit Undo(std::function<void()> undo) : undo_(std::move(undo)) {}
  ~Undo() { undo_(); }
  Undo(const Undo&) = delete;
  Undo& operator=(const Undo&) = delete;

 private:
  std::function<void()> undo_;
};

// Sets or clears what `chattr +i` sets; errno tells why not.
bool SetImmutable(const std::string& path, bool on) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  const int error = errno;
  close(fd);
  errno = error;
  return done;
}

// Whether this process holds `path` open.
bool OpenHere(const std::string& path) {
  std::error_code error;
  for (const fs::directory_entry& fd : fs::directory_iterator("/proc/self/fd", error)) {
    if (fs::read_symlink(fd.path(), error) == path) return true;
  }
  return false;
}

// Whether another holds the lock of the file `path` (a copy under way).
bool Held(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return held;
}

class SmallLogDiskTest : public LdxLogTest {
 protected:
  // The number in the line, among the errors from `from` on, that says how
  // many records a stop dropped; 0 when none says so.
  int Dropped(size_t from) {
    const auto errors = messenger_.errors();
    for (size_t i = from; i < errors.size(); ++i) {
      const std::string text = platform::Utf16ToUtf8(errors[i]);
      const std::string lead = "Journalix: stopped with ";
      if (text.rfind(lead, 0) == 0) return std::stoi(text.substr(lead.size()));
    }
    return 0;
  }
};

// Files of four megabytes on a backup disk of 1 MB/s: each takes some 4 s
// to move, longer than the writer's grace of 2 s (a piece of the copy may
// take a second on a loaded machine, whose own writes the loop device's
// image shares), but each piece of it is a step. Before, the grace ran from the first failing write whatever
// moved, and the stop dropped the records the next file's move made room
// for; nor did a stop have a time to end by.
TEST_F(SmallLogDiskTest, AStopWaitsForTheRoomMovesMakeAndEndsByItsTime) {
  const struct {
    const char* how;
    bool deadline;
  } cases[] = {
      {"a stop by a signal: every record, however long the moves take", false},
      {"a stop the manager asked for: what is not written by its time is said", true},
  };
  constexpr int kRecords = 320;            // some 20 MiB: five files
  const std::string data(64 * 1024, 'd');  // some 4 MiB a file of 64
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    testing_support::TempDir dir;
    const std::string current = dir.file("current");
    testing_support::TmpfsMount log_disk(current, "10m");  // the current file and one more
    if (!log_disk.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << log_disk.error();
    testing_support::SlowDisk slow(dir.file("slow"), "64M", 1000000);
    if (!slow.mounted()) GTEST_SKIP() << slow.error();
    const std::string backup = slow.root() + "/backup";
    settings_.values[u"Journalix-Dir"] = W(current);
    settings_.values[u"Journalix-BackupDir"] = W(backup);
    settings_.values[u"Journalix-MaxCount"] = u"64";
    const size_t errors = messenger_.errors().size();
    const int waits = Lines("the stop waits for the backup disk: ", true);
    const int said = Lines("records that could not be written within the time the stop has");
    auto log = Make(std::chrono::milliseconds(10));
    log->SetRetryTimes(std::chrono::milliseconds(20), std::chrono::seconds(2));
    PutWhileTheWriterWaits(*log, current, kRecords, data);
    // Far less than the moves take: the throttled disk takes some 12 s for
    // the files that must go before the last records fit.
    if (c.deadline) log->StopBy(std::chrono::steady_clock::now() + std::chrono::seconds(3));
    log.reset();

    const std::map<std::string, int> stored = Subjects({current, backup});
    for (const auto& [subject, times] : stored) EXPECT_EQ(times, 1) << subject;
    if (!c.deadline) {
      EXPECT_EQ(stored, EachOnce(kRecords));
      EXPECT_EQ(Dropped(errors), 0) << testing::PrintToString(messenger_.errors());
      // The stop waited for the backup disk, and said so.
      EXPECT_GT(Lines("the stop waits for the backup disk: ", true), waits);
      continue;
    }
    // Nothing is lost unsaid: what is not stored is counted in one line.
    EXPECT_EQ(static_cast<int>(stored.size()) + Dropped(errors), kRecords);
    EXPECT_GT(Dropped(errors), 0);
    EXPECT_EQ(Lines("records that could not be written within the time the stop has"), said + 1)
        << testing::PrintToString(messenger_.errors());
  }
}

// A log disk that fills before the file reaches its limit, with the backup
// folder on another disk, and a queue far larger than the disk's room: the
// writer takes what the room left holds, the full disk sends the file on
// early, its move makes room, and the records go on, each stored once, in
// files that each hold some. Before, the whole queue went into one
// transaction that never fit, so nothing was stored after the first fill;
// and a failed batch's rows were counted though rolled back, so files
// rotated as full held nothing. A waiting file proven held in the backup
// folder that cannot be removed (immutable) makes no room: it holds up no
// early send. Before, it counted as a move to come, the current file was
// never sent on, and the records waited for good.
TEST_F(SmallLogDiskTest, ALogDiskTooSmallForTheQueueTakesItInPiecesAndNumbersNoEmptyFile) {
  const struct {
    const char* how;
    bool stuck;  // an immutable waiting file, its copy in the backup folder
  } cases[] = {
      {"nothing else waits", false},
      {"an immutable file proven held waits", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    testing_support::TempDir dir;
    const std::string current = dir.file("current");
    const std::string backup = dir.file("backup");
    testing_support::TmpfsMount log_disk(current, "2m");
    testing_support::TmpfsMount backup_disk(backup, "64m");
    if (!log_disk.mounted() || !backup_disk.mounted()) {
      GTEST_SKIP() << "a tmpfs cannot be mounted here: " << log_disk.error() << backup_disk.error();
    }
    const std::string stuck = current + "/LdxLog_0001.db3";
    if (c.stuck) {
      std::ofstream(stuck) << std::string(256 * 1024, 's');
      fs::copy_file(stuck, backup + "/LdxLog_0001.db3");
      if (!SetImmutable(stuck, true)) {
        GTEST_SKIP() << "no immutable files here: " << strerror(errno);
      }
    }
    const Undo unstick([&] {
      if (c.stuck) SetImmutable(stuck, false);
    });
    settings_.values[u"Journalix-Dir"] = W(current);
    settings_.values[u"Journalix-BackupDir"] = W(backup);
    settings_.values[u"Journalix-MaxCount"] = u"100000";  // never reached
    const int dropped = Lines("records that could not be written");
    auto log = Make(std::chrono::milliseconds(10));
    log->SetRetryTimes(std::chrono::milliseconds(20), std::chrono::seconds(5));
    constexpr int kRecords = 600;  // some 10 MiB
    const std::string data(16 * 1024, 'd');
    PutWhileTheWriterWaits(*log, current, kRecords, data);
    ASSERT_TRUE(WaitFor([&] {
      return Subjects({current, backup}).size() == kRecords;
    })) << Subjects({current, backup}).size();
    log.reset();
    EXPECT_EQ(Subjects({current, backup}), EachOnce(kRecords));
    if (c.stuck) {
      EXPECT_TRUE(fs::exists(stuck));
    }
    for (const std::string& name : Names(backup)) {
      if (!c.stuck || name != "LdxLog_0001.db3") {
        EXPECT_NE(Records(backup + "/" + name), "") << name;
      }
    }
    EXPECT_GE(Names(backup).size(), c.stuck ? 5u : 4u) << testing::PrintToString(Names(backup));
    EXPECT_EQ(Lines("records that could not be written"), dropped);
  }
}

// A log disk full at a stop, with a backup disk that takes no file and a
// queue that refuses some records: a batch halved small enough fits a few
// records in the file's free pages while thousands wait, and the stop drops
// them. Every record is stored or counted, and the last line of each kind
// is true: no line says the records that waited are stored, the count the
// full queue dropped comes before the stop's own line, and nothing after
// that line says records wait to be written. Before, the writer's recovery
// line came with the first few records stored, and its failure line, held
// back by the once-a-minute rule, came after the stop's line as its last
// word.
TEST_F(SmallLogDiskTest, AStopOnAFullLogDiskSaysLastWhatBecameOfItsRecords) {
  testing_support::TempDir dir;
  const std::string current = dir.file("current");
  const std::string backup = dir.file("backup");
  testing_support::TmpfsMount log_disk(current, "2m");
  testing_support::TmpfsMount backup_disk(backup, "512k");  // takes no file of the store
  if (!log_disk.mounted() || !backup_disk.mounted()) {
    GTEST_SKIP() << "a tmpfs cannot be mounted here: " << log_disk.error() << backup_disk.error();
  }
  settings_.values[u"Journalix-Dir"] = W(current);
  settings_.values[u"Journalix-BackupDir"] = W(backup);
  settings_.values[u"Journalix-MaxCount"] = u"100000";  // never reached
  auto log = Make(std::chrono::milliseconds(10));
  log->SetRetryTimes(std::chrono::milliseconds(20), std::chrono::seconds(30));
  log->SetQueueLimit(6 * 1024 * 1024, std::chrono::milliseconds(1));
  constexpr int kRecords = 600;  // some 10 MiB
  const std::string data(16 * 1024, 'd');
  PutWhileTheWriterWaits(*log, current, kRecords, data);
  ASSERT_TRUE(WaitFor([&] { return Lines("database or disk is full") > 0; }));
  log->StopBy(std::chrono::steady_clock::now() + std::chrono::seconds(1));
  log.reset();

  const std::vector<std::u16string> all = messenger_.all();
  const auto said = [&](size_t i, const std::string& words) {
    return platform::Utf16ToUtf8(all[i]).find(words) != std::string::npos;
  };
  std::optional<size_t> stop_line;
  int counted = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    const std::string text = platform::Utf16ToUtf8(all[i]);
    if (said(i, "E Journalix: stopped with ")) {
      EXPECT_FALSE(stop_line) << "said twice";
      stop_line = i;
      counted += std::stoi(text.substr(text.find("with ") + 5));
    }
    if (const size_t at = text.find("; "); said(i, "records were dropped")) {
      EXPECT_FALSE(stop_line) << "the full queue's count after the stop's line: " << text;
      counted += std::stoi(text.substr(at + 2));
    }
    EXPECT_FALSE(said(i, "is written again")) << text;
    if (stop_line && i > *stop_line) {
      EXPECT_FALSE(said(i, "the records wait")) << text;
    }
  }
  ASSERT_TRUE(stop_line) << testing::PrintToString(all);
  EXPECT_GT(Lines("records were dropped"), 0);
  const std::map<std::string, int> stored = Subjects({current, backup});
  for (const auto& [subject, times] : stored) EXPECT_EQ(times, 1) << subject;
  EXPECT_EQ(static_cast<int>(stored.size()) + counted, kRecords) << testing::PrintToString(all);
}

// A backup disk that slows from 8 MB/s to 0.1 MB/s under a file's copy,
// whose pieces were sized for the first pace (a megabyte takes some 10 s
// now), and a stop under a manager while the full log disk waits for the
// room that copy would make: the store's deletion, the host's part of the
// stop, ends before the manager's kill would come. The stop's line comes
// at the deadline, while the writer still holds its file and the copy is
// still under way: nothing a kill could cut comes before it (before, it
// waited for the rows to be freed, the file closed and the copy ended).
// The copy the stop cut short is left under its hidden name, since
// removing a file whose pages are on their way waits for them; a line
// after it counts its file as still waiting, and the next start sweeps the
// copy and moves the file whole, every record stored once or counted.
// Before, the stop waited for the piece before the last and then for the
// last one's pages to be removed: some 18 s, and the manager killed the
// host.
TEST_F(SmallLogDiskTest, AStopLeavesACopyWhoseDiskSlowedDownWithoutWaitingForIt) {
  testing_support::TempDir dir;
  const std::string current = dir.file("current");
  testing_support::TmpfsMount log_disk(current, "20m");  // a full file and a few MiB more
  if (!log_disk.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << log_disk.error();
  testing_support::SlowDisk slow(dir.file("slow"), "128M", 8000000);
  if (!slow.mounted()) GTEST_SKIP() << slow.error();
  const std::string backup = slow.root() + "/backup";
  const std::string waiting = current + "/LdxLog_0001.db3";
  settings_.values[u"Journalix-Dir"] = W(current);
  settings_.values[u"Journalix-BackupDir"] = W(backup);
  settings_.values[u"Journalix-MaxCount"] = u"256";  // files of 16 MiB
  constexpr int kRecords = 356;
  const std::string data(64 * 1024, 'd');
  const size_t errors = messenger_.errors().size();
  // What stands as the stop's line is said.
  std::atomic<bool> counted{false}, file_open{false}, copy_under_way{false};
  messenger_.on_error = [&](const std::u16string& text) {
    if (text.find(u"Journalix: stopped with ") != 0) return;
    counted = true;
    file_open = OpenHere(current + "/LdxLogCurrent.db3");
    for (const std::string& name : Names(backup)) {
      if (name.starts_with(".LdxLog_0001.db3.partial-")) copy_under_way = Held(backup + "/" + name);
    }
  };
  auto log = Make(std::chrono::milliseconds(10));
  log->SetRetryTimes(std::chrono::milliseconds(20), std::chrono::seconds(60));
  const uint64_t before = testing_support::WrittenTo(backup);
  for (int i = 1; i <= 256; ++i) Put(*log, R(i), data);
  // Far enough into the copy for its pieces to be sized for 8 MB/s.
  ASSERT_TRUE(WaitFor([&] { return testing_support::WrittenTo(backup) > before + (6 << 20); }));
  ASSERT_TRUE(slow.Rate(100000));
  for (int i = 257; i <= kRecords; ++i) Put(*log, R(i), data);  // more than the disk has room for
  ASSERT_TRUE(WaitFor([&] { return Lines("database or disk is full") > 0; }));
  // The host's deadline: the manager's kill, less the margin it keeps.
  const auto killed_at =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(ldx::kHaltWaitMs);
  log->StopBy(killed_at - std::chrono::milliseconds(2500));
  log.reset();
  const auto ended = std::chrono::steady_clock::now();
  EXPECT_LT(ended, killed_at)
      << "it ended "
      << std::chrono::duration_cast<std::chrono::milliseconds>(ended - killed_at).count()
      << " ms after the kill would have come";

  EXPECT_GT(Dropped(errors), 0);
  EXPECT_TRUE(counted && file_open && copy_under_way)
      << "said: " << counted << ", file open then: " << file_open
      << ", copy under way then: " << copy_under_way;
  const std::vector<std::u16string> said = messenger_.errors();
  ASSERT_FALSE(said.empty());
  EXPECT_EQ(platform::Utf16ToUtf8(said.back()),
            "Journalix: 1 log files still wait to be moved to the backup folder " + backup +
                ", at the next start")
      << testing::PrintToString(said);
  EXPECT_TRUE(fs::exists(waiting));
  const std::vector<std::string> left = Names(backup);
  ASSERT_EQ(left.size(), 1u) << testing::PrintToString(left);
  EXPECT_TRUE(left[0].starts_with(".LdxLog_0001.db3.partial-")) << left[0];

  ASSERT_TRUE(slow.Rate(0));
  log = Make(std::chrono::milliseconds(10));
  // The sweep takes the copy once its pages are on the disk, beside the move.
  ASSERT_TRUE(WaitFor([&] {
    return !fs::exists(waiting) && Names(backup) == std::vector<std::string>{"LdxLog_0001.db3"};
  })) << testing::PrintToString(Names(backup));
  log.reset();
  const std::map<std::string, int> stored = Subjects({current, backup});
  for (const auto& [subject, times] : stored) EXPECT_EQ(times, 1) << subject;
  EXPECT_EQ(static_cast<int>(stored.size()) + Dropped(errors), kRecords);
}

// The pages of the file `path` not on its disk yet, dirty or under
// writeback; nullopt where the kernel cannot tell or the file is gone.
std::optional<uint64_t> UnwrittenPages(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  uint64_t dirty = 0, under_writeback = 0;
  const bool told = Unwritten(fd, 0, 0, dirty, under_writeback);
  close(fd);
  if (!told) return std::nullopt;
  return dirty + under_writeback;
}

// A start beside a copy a stop cut short, whose 2 MiB are still on their
// way to a backup disk of 0.05 MB/s (some 40 s), and beside a copy another
// host is making (its lock held). The start returns while those pages are
// still on their way, the records are written meanwhile, and a stop right
// after ends while they still are: neither waits for them. So does the
// next start; once the disk has taken the pages, its sweep removes the cut
// copy (and those its moves' stop cut short) and the files waiting beside
// the current file move, every record stored once; the copy another holds
// is never touched. Before, the start removed the cut copy on the host's
// main thread, and the removal waited in the kernel for every page: the
// host listened some 40 s late, and a manager's stop meanwhile killed it.
TEST_F(SmallLogDiskTest, AStartBesideACutCopyWaitsNeitherForItsPagesNorHoldsUpTheStop) {
  testing_support::TempDir dir;
  testing_support::SlowDisk slow(dir.file("slow"), "64M", 0);
  if (!slow.mounted()) GTEST_SKIP() << slow.error();
  const std::string current = dir.file("current");
  const std::string backup = slow.root() + "/backup";
  ASSERT_TRUE(fs::create_directories(backup));
  // Another host's copy under way, on the disk already.
  const std::string held = backup + "/.LdxLog_0009.db3.partial-h3lD00";
  const int holder = open(held.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(holder, 0);
  const Undo release([holder] { close(holder); });
  ASSERT_EQ(write(holder, "held", 4), 4);
  ASSERT_EQ(fsync(holder), 0);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  // The cut copy: its pages sent on their way, as the stop left them, and
  // let go of.
  const std::string cut = backup + "/.LdxLog_0001.db3.partial-cUt000";
  ASSERT_TRUE(slow.Rate(50000));
  {
    const int fd = open(cut.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string bytes(2 << 20, 'c');
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ASSERT_EQ(sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE), 0);
    close(fd);
  }
  if (!UnwrittenPages(cut)) GTEST_SKIP() << "the kernel cannot tell a file's pages (before 6.5)";
  ASSERT_GT(*UnwrittenPages(cut), 0u);

  settings_.values[u"Journalix-Dir"] = W(current);
  settings_.values[u"Journalix-BackupDir"] = W(backup);
  settings_.values[u"Journalix-MaxCount"] = u"10";
  constexpr int kRecords = 35;  // three files wait beside the current file
  auto log = Make(std::chrono::milliseconds(10));
  EXPECT_GT(UnwrittenPages(cut).value_or(0), 0u) << "the start waited for the cut copy's pages";
  for (int i = 1; i <= kRecords; ++i) Put(*log, R(i), "d");
  ASSERT_TRUE(WaitFor([&] { return Subjects({current}).size() == kRecords; }));
  log.reset();
  EXPECT_GT(UnwrittenPages(cut).value_or(0), 0u) << "the stop waited for the cut copy's pages";
  EXPECT_EQ(Subjects({current}), EachOnce(kRecords));

  // The next start, the pages still on their way: its sweep takes the copy,
  // and the copies that stop cut short, once the disk has taken them.
  log = Make(std::chrono::milliseconds(10));
  EXPECT_GT(UnwrittenPages(cut).value_or(0), 0u) << "the start waited for the cut copy's pages";
  ASSERT_TRUE(slow.Rate(0));
  const std::vector<std::string> moved = {".LdxLog_0009.db3.partial-h3lD00", "LdxLog_0001.db3",
                                          "LdxLog_0002.db3", "LdxLog_0003.db3"};
  ASSERT_TRUE(WaitFor([&] {
    return Names(current) == std::vector<std::string>{"LdxLogCurrent.db3"} &&
           Names(backup) == moved;
  })) << testing::PrintToString(Names(current))
      << testing::PrintToString(Names(backup));
  log.reset();
  EXPECT_EQ(Subjects({current, backup}), EachOnce(kRecords));
  EXPECT_EQ(Content(held), "held");
  EXPECT_TRUE(messenger_.errors().empty()) << testing::PrintToString(messenger_.errors());
}

}  // namespace
}  // namespace journalix
