// The edges of the log store's moves and archives: a waiting file that
// cannot move, a backup folder that goes away for a moment or was never
// there, a stop with more records queued than the log disk holds.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Journalix/tests/fake_archiver.h"
#include "Journalix/tests/ldx_log_fixture.h"
#include "ldx/core/exception.h"
#include "platform/utf.h"
#include "testing/slow_disk.h"
#include "testing/temp_dir.h"
#include "testing/tmpfs.h"

namespace journalix {
namespace {

constexpr char k7za[] = "/usr/bin/7za";

// Runs `undo` when its scope ends, a failed assertion's early return
// included: a test never leaves an immutable file or a mount behind.
class Undo {
 public:
  explicit Undo(std::function<void()> undo) : undo_(std::move(undo)) {}
  ~Undo() {
    if (undo_) undo_();
  }
  Undo(const Undo&) = delete;
  Undo& operator=(const Undo&) = delete;

 private:
  std::function<void()> undo_;
};

// Sets or clears an attribute (FS_IMMUTABLE_FL: what `chattr +i` sets,
// FS_APPEND_FL: `chattr +a`); errno tells why not.
bool SetAttribute(const std::string& path, int attribute, bool on) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = on ? flags | attribute : flags & ~attribute;
    done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  const int error = errno;
  close(fd);
  errno = error;
  return done;
}

bool SetImmutable(const std::string& path, bool on) {
  return SetAttribute(path, FS_IMMUTABLE_FL, on);
}

// A shell command's exit status.
int Shell(const std::string& command) { return std::system(command.c_str()); }

bool Bind(const std::string& from, const std::string& onto) {
  return mount(from.c_str(), onto.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

// How often each subject is stored in the archives of `folder`, each
// unpacked with 7za into the folder `into`.
std::map<std::string, int> ArchivedSubjects(const std::string& folder, const std::string& into) {
  fs::create_directories(into);
  for (const std::string& name : Names(folder)) {
    if (fs::path(name).extension() != ".zip") continue;
    EXPECT_EQ(Shell(std::string(k7za) + " e -so '" + folder + "/" + name + "' > '" + into + "/" +
                    fs::path(name).stem().string() + ".db3' 2>/dev/null"),
              0)
        << name;
  }
  return Subjects({into});
}

class MoveEdgesTest : public LdxLogTest {
 protected:
  // The store's settings for a current file's folder and a backup folder.
  void Folders(const std::string& current, const std::string& backup) {
    settings_.values[u"Journalix-Dir"] = W(current);
    settings_.values[u"Journalix-BackupDir"] = W(backup);
  }

  // The names in `folder` but for the journal of a transaction under way.
  static std::vector<std::string> Settled(const std::string& folder) {
    std::vector<std::string> names = Names(folder);
    std::erase_if(names, [](const std::string& name) { return name.ends_with("-journal"); });
    return names;
  }

  // The error lines that hold every one of `words`.
  std::vector<std::string> ErrorsWith(const std::vector<std::string>& words) {
    std::vector<std::string> found;
    for (const auto& line : messenger_.errors()) {
      const std::string text = platform::Utf16ToUtf8(line);
      bool all = true;
      for (const std::string& word : words) all = all && text.find(word) != std::string::npos;
      if (all) found.push_back(text);
    }
    return found;
  }

  // r1 to r<count> of a run that rotates into a folder on its own disk,
  // left as files waiting beside the current file in `current`.
  void LeaveWaitingFiles(const testing_support::TempDir& dir, const std::string& current,
                         int count) {
    const MapSettings saved = settings_;
    Folders(dir.file("earlier"), dir.file("earlier/backup"));
    settings_.values[u"Journalix-CompressBackup"] = u"No";
    {
      auto log = Make();
      for (int i = 1; i <= count; ++i) Put(*log, R(i), "d");
    }
    for (const std::string& name : Names(dir.file("earlier/backup"))) {
      fs::copy_file(dir.file("earlier/backup/" + name), current + "/" + name);
    }
    fs::remove_all(dir.file("earlier"));
    settings_ = saved;
  }
};

// One waiting file that can be read but neither renamed nor removed (made
// immutable, or a file bound onto it) holds up no other, run after run: its
// copy is archived once, the next run proves the archive holds it and
// leaves it, said once a run and tried again without a word, while the
// files after it move and no number is taken for it. Before, the second run
// took the archive for another file's, failed to rename the stuck file to a
// new number at every try, said the backup folder failed, and held every
// later file back in the small log folder.
TEST_F(MoveEdgesTest, AWaitingFileThatCannotMoveHoldsUpNoOtherFile) {
  if (!fs::exists(k7za)) GTEST_SKIP() << "7za (p7zip-full) is not installed";
  const struct {
    const char* how;
    const char* reason;  // what the failing removal says
    std::function<bool(const std::string&)> make;
    std::function<void(const std::string&)> undo;
  } cases[] = {
      {"immutable", "Operation not permitted",
       [](const std::string& path) { return SetImmutable(path, true); },
       [](const std::string& path) { SetImmutable(path, false); }},
      {"a mount point", "Device or resource busy",
       [](const std::string& path) { return Bind(path, path); },
       [](const std::string& path) { umount2(path.c_str(), MNT_DETACH); }},
  };
  std::string skipped;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    testing_support::TempDir dir;
    const std::string current = dir.file("current");
    const std::string backup = dir.file("backup");
    testing_support::TmpfsMount log_disk(current, "4m");
    testing_support::TmpfsMount backup_disk(backup, "16m");
    if (!log_disk.mounted() || !backup_disk.mounted()) {
      GTEST_SKIP() << "a tmpfs cannot be mounted here: " << log_disk.error() << backup_disk.error();
    }
    settings_.values[u"Journalix-MaxCount"] = u"2";
    LeaveWaitingFiles(dir, current, 4);  // LdxLog_0001.db3 (r1, r2), LdxLog_0002.db3 (r3, r4)
    const std::string stuck = current + "/LdxLog_0002.db3";
    if (!c.make(stuck)) {
      skipped += std::string(c.how) + ": " + strerror(errno) + "; ";
      continue;
    }
    Undo unstick([&] { c.undo(stuck); });
    Folders(current, backup);
    settings_.values[u"Journalix-CompressBackup"] = u"Yes";
    settings_.values[u"Journalix-7za"] = W(k7za);
    const std::vector<std::string> left = {"LdxLogCurrent.db3", "LdxLog_0002.db3"};
    std::vector<std::string> archives;
    for (int run = 1; run <= 2; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      auto log = Make(std::chrono::milliseconds(20));
      for (int i = 1; i <= 4; ++i) Put(*log, R(run * 4 + i), "d");  // two files a run
      ASSERT_TRUE(WaitFor([&] { return static_cast<int>(ErrorsWith({stuck}).size()) == run; }))
          << testing::PrintToString(ErrorsWith({}));
      archives.clear();
      for (int n = 1; n <= 2 * run + 2; ++n) {
        archives.push_back("LdxLog_000" + std::to_string(n) + ".zip");
      }
      ASSERT_TRUE(WaitFor([&] { return Names(backup) == archives && Names(current) == left; }))
          << testing::PrintToString(Names(backup)) << testing::PrintToString(Names(current));
      // Tried again meanwhile, it said nothing more.
      EXPECT_EQ(static_cast<int>(ErrorsWith({stuck}).size()), run);
    }
    for (const std::string& line : ErrorsWith({stuck})) {
      EXPECT_NE(line.find(c.reason), std::string::npos) << line;
    }
    EXPECT_EQ(Lines("error code=3068"), 0);
    EXPECT_EQ(Notices("new number"), 0);
    EXPECT_EQ(ArchivedSubjects(backup, dir.file("unpacked")), EachOnce(12));
    EXPECT_EQ(Records(stuck), "r3:d|r4:d");
  }
  if (!skipped.empty()) std::cout << "rows skipped: " << skipped << "\n";
}

// A waiting file beside an archive of its number that proves nothing (a
// half one) is judged once while neither changes, though it is set aside
// and tried again every retry (here its rename to its new number fails):
// the archiver tests the archive once, the file is read once, and the
// archive is said once. Changed (its attribute taken away), it is judged
// again, renamed, moved and archived; the archive is left as it was.
// Before, each retry ran the archiver twice and read the whole file.
TEST_F(MoveEdgesTest, AFileBesideAnArchiveIsJudgedOnceWhileNeitherChanges) {
  const std::string current = dir_.file("current");
  const std::string backup = dir_.file("backup");
  testing_support::TmpfsMount log_disk(current, "4m");
  testing_support::TmpfsMount backup_disk(backup, "16m");
  if (!log_disk.mounted() || !backup_disk.mounted()) {
    GTEST_SKIP() << "a tmpfs cannot be mounted here: " << log_disk.error() << backup_disk.error();
  }
  settings_.values[u"Journalix-MaxCount"] = u"2";
  LeaveWaitingFiles(dir_, current, 2);  // LdxLog_0001.db3 (r1, r2)
  const std::string waiting = current + "/LdxLog_0001.db3";
  const std::string bytes = Content(waiting);
  std::ofstream(backup + "/LdxLog_0001.zip") << "half";
  if (!SetImmutable(waiting, true)) GTEST_SKIP() << "no immutable files here: " << strerror(errno);
  Undo unstick([&] { SetImmutable(waiting, false); });
  FakeArchiver fake(dir_.path() / "tool");
  fake.Open("t");
  fake.Open("a");
  Folders(current, backup);
  settings_.values[u"Journalix-CompressBackup"] = u"Yes";
  settings_.values[u"Journalix-7za"] = W(fake.path());
  // Each try opens the backup folder.
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  Undo close_watch([watch] { close(watch); });
  ASSERT_GE(inotify_add_watch(watch, backup.c_str(), IN_OPEN), 0);
  int tries = 0;
  const auto count_tries = [&] {
    alignas(inotify_event) char events[4096];
    for (ssize_t n; (n = read(watch, events, sizeof events)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        tries += event->len == 0;  // the folder itself, not a file in it
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return tries;
  };
  auto log = Make(std::chrono::milliseconds(10));
  ASSERT_TRUE(WaitFor([&] {
    return !ErrorsWith({waiting, "cannot be renamed"}).empty();
  })) << testing::PrintToString(ErrorsWith({}));
  const int first = count_tries();
  ASSERT_TRUE(WaitFor([&] { return count_tries() >= first + 5; }));
  EXPECT_EQ(fake.Calls(), std::vector<std::string>{"t LdxLog_0001.zip"});
  SetImmutable(waiting, false);
  const std::vector<std::string> archived = {"LdxLog_0001.zip", "LdxLog_0002.zip"};
  ASSERT_TRUE(WaitFor([&] { return Names(backup) == archived && Names(current).size() == 1; }))
      << testing::PrintToString(Names(backup)) << testing::PrintToString(Names(current));
  log.reset();
  EXPECT_EQ(fake.Calls(), (std::vector<std::string>{"t LdxLog_0001.zip", "t LdxLog_0001.zip",
                                                    "a LdxLog_0002.db3"}));
  EXPECT_EQ(Content(backup + "/LdxLog_0001.zip"), "half");
  EXPECT_EQ(Content(backup + "/LdxLog_0002.zip"), bytes + "whole");
  EXPECT_EQ(Notices("LdxLog_0001.zip cannot be tested"), 1);
  EXPECT_EQ(ErrorsWith({waiting}).size(), 1u) << testing::PrintToString(ErrorsWith({}));
}

// Files placed in the backup folder and queued for their archives, while
// the archiver is held on the first, outlive a moment in which the folder
// is away (renamed, or its disk unmounted): once it is back they are
// archived in the same run, oldest first, each once. Before, the archiver
// dropped them from its queue and left them to the next start.
TEST_F(MoveEdgesTest, FilesQueuedForTheirArchivesOutliveTheFolderGoneForAMoment) {
  enum class Away { kRenamed, kUnmounted };
  const struct {
    const char* how;
    Away away;
    const char* held;  // where the held folder is seen meanwhile
  } cases[] = {
      {"renamed away and back", Away::kRenamed, "disk/away"},
      {"its disk unmounted and mounted again", Away::kUnmounted, "store/backup"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    testing_support::TempDir dir;
    const std::string current = dir.file("current");
    const std::string store = dir.file("store");  // the disk's files
    const std::string disk = dir.file("disk");
    const std::string backup = disk + "/backup";
    fs::create_directories(store);
    fs::create_directories(disk);
    // A bind mount is a file system of its own to a rename, as another disk.
    if (!Bind(store, disk)) GTEST_SKIP() << "a folder cannot be bound here: " << strerror(errno);
    bool bound = true;
    Undo unbind([&] {
      if (bound) umount2(disk.c_str(), MNT_DETACH);
    });
    FakeArchiver fake(dir.path() / "tool");
    Folders(current, backup);
    settings_.values[u"Journalix-MaxCount"] = u"2";
    settings_.values[u"Journalix-CompressBackup"] = u"Yes";
    settings_.values[u"Journalix-7za"] = W(fake.path());
    auto log = Make(std::chrono::milliseconds(10));
    for (int i = 1; i <= 6; ++i) Put(*log, R(i), "d");
    const std::vector<std::string> placed = {"LdxLog_0001.db3", "LdxLog_0002.db3",
                                             "LdxLog_0003.db3"};
    ASSERT_TRUE(WaitFor([&] {
      std::vector<std::string> names = Names(backup);
      std::erase_if(names, [](const std::string& name) { return name.find(".db3") == name.npos; });
      return !fake.Calls().empty() && names == placed && Names(current).size() == 1;
    })) << testing::PrintToString(Names(backup));
    switch (c.away) {
      case Away::kRenamed:
        fs::rename(backup, disk + "/away");
        break;
      case Away::kUnmounted:
        ASSERT_EQ(umount2(disk.c_str(), MNT_DETACH), 0);
        bound = false;
        break;
    }
    fake.Open("a");
    // The first file's archive is made in its folder, held open; the next
    // files find their folder away.
    ASSERT_TRUE(WaitFor([&] { return !fs::exists(dir.file(c.held) + "/LdxLog_0001.db3"); }));
    EXPECT_FALSE(fs::exists(backup));
    switch (c.away) {
      case Away::kRenamed:
        fs::rename(disk + "/away", backup);
        break;
      case Away::kUnmounted:
        ASSERT_TRUE(Bind(store, disk));
        bound = true;
        break;
    }
    const std::vector<std::string> archived = {"LdxLog_0001.zip", "LdxLog_0002.zip",
                                               "LdxLog_0003.zip"};
    EXPECT_TRUE(WaitFor([&] { return Names(backup) == archived; }))
        << testing::PrintToString(Names(backup));
    log.reset();
    EXPECT_EQ(fake.Calls(), (std::vector<std::string>{"a LdxLog_0001.db3", "a LdxLog_0002.db3",
                                                      "a LdxLog_0003.db3"}));
  }
}

// A stop with far more records queued than the small log disk holds: the
// mover goes on taking the full files to the backup folder's disk while the
// writer writes the queue, so every record is stored, once; with a slow
// backup disk too, and with the log disk full at the stop and its room back
// within the writer's grace. Before, the stop ended the mover first: the
// files rotated from the queue filled the log disk and the writer dropped
// the rest after its grace.
TEST_F(MoveEdgesTest, AStopStoresEveryQueuedRecordThoughTheLogDiskIsSmall) {
  const struct {
    const char* how;
    bool slow;  // the backup folder on a disk whose writes are held to a rate
    bool full;  // the log disk full at the stop, room back within the grace
  } cases[] = {
      {"a backup folder on another disk", false, false},
      {"a slow backup disk", true, false},
      {"a log disk full at the stop", false, true},
  };
  constexpr int kRecords = 2000;          // some 16 MiB: four times the log disk
  const std::string data(8 * 1024, 'd');  // some 170 KiB a file
  std::string skipped;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    testing_support::TempDir dir;
    const std::string current = dir.file("current");
    testing_support::TmpfsMount log_disk(current, "4m");
    if (!log_disk.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << log_disk.error();
    std::optional<testing_support::TmpfsMount> backup_disk;
    std::string backup;
    std::optional<testing_support::SlowDisk> slow;
    if (c.slow) {
      slow.emplace(dir.file("slow"), "64M", 10000000);
      if (!slow->mounted()) {
        skipped += std::string(c.how) + ": " + slow->error() + "; ";
        continue;
      }
      backup = slow->root() + "/backup";
    } else {
      backup = dir.file("backup");
      backup_disk.emplace(backup, "64m");
      if (!backup_disk->mounted()) {
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << backup_disk->error();
      }
    }
    Folders(current, backup);
    settings_.values[u"Journalix-MaxCount"] = u"20";
    auto log = Make(std::chrono::milliseconds(10));
    // Before the stop a failing batch waits for it.
    log->SetRetryTimes(c.full ? std::chrono::hours(1) : std::chrono::milliseconds(20),
                       std::chrono::seconds(5));
    const std::string filler = current + "/filler";
    if (c.full) {
      ASSERT_TRUE(testing_support::FillUp(filler));
      const size_t said = messenger_.errors().size();
      for (int i = 1; i <= kRecords; ++i) Put(*log, R(i), data);
      ASSERT_TRUE(WaitFor([&] { return messenger_.errors().size() > said; }));
      // The failed batch is rolled back, its journal gone: the writer waits
      // for the stop.
      ASSERT_TRUE(WaitFor([&] { return !fs::exists(current + "/LdxLogCurrent.db3-journal"); }));
      const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
      ASSERT_GE(watch, 0);
      Undo close_watch([watch] { close(watch); });
      ASSERT_GE(inotify_add_watch(watch, current.c_str(), IN_ALL_EVENTS), 0);
      std::atomic<bool> stopping{false};
      std::thread stop([&] {
        stopping = true;
        log.reset();
      });
      // The writer's first try after the stop began is seen in its folder;
      // the room comes back after it.
      alignas(inotify_event) char events[4096];
      const bool tried =
          WaitFor([&] { return stopping && read(watch, events, sizeof events) > 0; });
      fs::remove(filler);
      stop.join();
      ASSERT_TRUE(tried);
    } else {
      PutWhileTheWriterWaits(*log, current, kRecords, data);
      log.reset();
    }
    EXPECT_EQ(Subjects({current, backup}), EachOnce(kRecords));
    EXPECT_EQ(Lines("records that could not be written"), 0);
  }
  if (!skipped.empty()) std::cout << "rows skipped: " << skipped << "\n";
}

// A backup folder that is a disk's mount point when the store loads takes
// files only while a disk is mounted on it: unmounted, the files rotated
// meanwhile wait in the log folder with one line saying no disk is mounted,
// and nothing goes into the folder below the mount point, whether the log
// folder is on that folder's disk (a rotation's own rename would reach it)
// or on a disk of its own (a copy would); mounted again, they move. Before,
// they went into the folder below, out of sight once the disk was back.
TEST_F(MoveEdgesTest, ABackupDiskUnmountedWhileTheStoreRunsHasFilesWaitUntilItIsBack) {
  const struct {
    const char* how;
    bool own_disk;  // the log folder on a tmpfs of its own
  } cases[] = {
      {"the log folder on the disk below the mount point", false},
      {"the log folder on a disk of its own", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    testing_support::TempDir dir;
    const std::string current = dir.file("current");
    const std::string backup = dir.file("backup-disk");
    std::optional<testing_support::TmpfsMount> log_disk;
    if (c.own_disk) log_disk.emplace(current, "16m");
    std::optional<testing_support::TmpfsMount> disk;
    disk.emplace(backup, "16m");
    if (!disk->mounted() || (log_disk && !log_disk->mounted())) {
      GTEST_SKIP() << "a tmpfs cannot be mounted here: " << disk->error();
    }
    Folders(current, backup);
    settings_.values[u"Journalix-MaxCount"] = u"2";
    const int news = Lines("is moved to the backup folder", true);
    auto log = Make(std::chrono::milliseconds(10));
    disk.reset();  // unmounted while the store runs
    for (int i = 1; i <= 6; ++i) Put(*log, R(i), "d");
    const std::vector<std::string> waiting = {"LdxLogCurrent.db3", "LdxLog_0001.db3",
                                              "LdxLog_0002.db3", "LdxLog_0003.db3"};
    ASSERT_TRUE(WaitFor([&] { return Names(current) == waiting; }))
        << testing::PrintToString(Names(current));
    ASSERT_TRUE(WaitFor([&] {
      return !ErrorsWith({"error code=3068", backup}).empty();
    })) << testing::PrintToString(ErrorsWith({}));
    EXPECT_EQ(ErrorsWith({"error code=3068", backup, "no disk is mounted on it"}).size(), 1u)
        << testing::PrintToString(ErrorsWith({}));
    EXPECT_EQ(Settled(current), waiting);
    EXPECT_TRUE(fs::is_empty(backup)) << testing::PrintToString(Names(backup));
    disk.emplace(backup, "16m");
    ASSERT_TRUE(disk->mounted()) << disk->error();
    ASSERT_TRUE(WaitFor([&] { return Names(current).size() == 1; }))
        << testing::PrintToString(Names(current));
    log.reset();
    EXPECT_EQ(Names(backup),
              (std::vector<std::string>{"LdxLog_0001.db3", "LdxLog_0002.db3", "LdxLog_0003.db3"}));
    EXPECT_EQ(Subjects({current, backup}), EachOnce(6));
    EXPECT_EQ(ErrorsWith({"error code=3068", backup}).size(), 1u);
    EXPECT_EQ(Lines("is moved to the backup folder", true), news + 1);
  }
}

// A backup folder that fails, is mended and fails again, spell after
// spell: each spell is said, the 3068 line and its end, so the last line an
// operator reads is true; the files move once mended, each once. Before, a
// failure within ten minutes of its end said nothing however long it went
// on, and the last line said the files followed.
TEST_F(MoveEdgesTest, ABackupFolderThatFailsAgainAfterItsEndIsSaidAgain) {
  const std::string backup = dir_.file("backup-disk");
  const struct {
    const char* how;
    const char* reason;
    std::function<bool()> fail;
    std::function<bool()> mend;
  } cases[] = {
      {"read-only", "Read-only file system",
       [&] {
         return mount(nullptr, backup.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
       },
       [&] { return mount(nullptr, backup.c_str(), nullptr, MS_REMOUNT, nullptr) == 0; }},
      {"full", "No space left on device",
       [&] { return testing_support::FillUp(backup + "/filler"); },
       [&] { return fs::remove(backup + "/filler"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    testing_support::TempDir dir;
    const std::string current = dir.file("current");
    testing_support::TmpfsMount disk(backup, "16m");
    if (!disk.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << disk.error();
    fs::create_directories(backup + "/log");
    Folders(current, backup + "/log");
    settings_.values[u"Journalix-MaxCount"] = u"2";
    const std::string failed = "error code=3068: the log file " + current + "/";
    const std::string mended = "; the files that waited follow it";
    const int failed_before = Lines(failed);
    const int mended_before = Lines(mended, true);
    auto log = std::make_unique<LdxLog>(&settings_, &messenger_);
    log->SetMoveRetry(std::chrono::milliseconds(10));
    log->SetLineSpacing(std::chrono::milliseconds(200));
    log->Open();
    int written = 0;
    for (int spell = 1; spell <= 3; ++spell) {
      SCOPED_TRACE(spell);
      ASSERT_TRUE(c.fail()) << strerror(errno);
      Put(*log, R(++written), "d");
      Put(*log, R(++written), "d");  // a file that waits
      ASSERT_TRUE(WaitFor([&] { return Lines(failed) == failed_before + spell; }))
          << testing::PrintToString(ErrorsWith({}));
      EXPECT_EQ(ErrorsWith({failed, c.reason}).size(), static_cast<size_t>(spell));
      ASSERT_TRUE(c.mend()) << strerror(errno);
      ASSERT_TRUE(WaitFor([&] {
        return Lines(mended, true) == mended_before + spell && Settled(current).size() == 1;
      })) << testing::PrintToString(Names(current));
    }
    log.reset();
    EXPECT_EQ(Lines(failed), failed_before + 3);
    EXPECT_EQ(Lines(mended, true), mended_before + 3);
    EXPECT_EQ(Names(backup + "/log"),
              (std::vector<std::string>{"LdxLog_0001.db3", "LdxLog_0002.db3", "LdxLog_0003.db3"}));
    EXPECT_EQ(Subjects({current, backup + "/log"}), EachOnce(written));
  }
}

// A backup folder on another disk whose attribute forbids renames and
// removals in it (append-only, immutable) takes no copy while it does: the
// files wait, the line says why in words, once, and no hidden copy is made;
// once the attribute is gone they move, each once, and the hidden copy an
// earlier try left there is removed in the same run. Before, each try made
// a whole hidden copy that could be neither renamed into place nor removed,
// and the line said only "Operation not permitted".
TEST_F(MoveEdgesTest, ABackupFolderWhoseAttributeForbidsRenamesTakesNoCopyUntilItAllows) {
  const struct {
    const char* how;
    int attribute;
    const char* words;
  } cases[] = {
      {"append-only", FS_APPEND_FL,
       ": the folder is append-only (its attribute forbids renames and removals in it); it and "
       "the files after it wait"},
      {"immutable", FS_IMMUTABLE_FL,
       ": the folder is immutable (its attribute forbids any change in it); it and the files "
       "after it wait"},
  };
  std::string skipped;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    testing_support::TempDir dir;
    const std::string current = dir.file("current");
    const std::string disk = dir.file("disk");
    const std::string backup = disk + "/backup";
    testing_support::TmpfsMount backup_disk(disk, "16m");
    if (!backup_disk.mounted()) {
      GTEST_SKIP() << "a tmpfs cannot be mounted here: " << backup_disk.error();
    }
    fs::create_directories(backup);
    const std::string left = ".LdxLog_0001.db3.partial-a1B2c3";  // an earlier try's
    std::ofstream(backup + "/" + left) << "half a copy";
    if (!SetAttribute(backup, c.attribute, true)) {
      skipped += std::string(c.how) + ": " + strerror(errno) + "; ";
      continue;
    }
    bool set = true;
    Undo clear([&] {
      if (set) SetAttribute(backup, c.attribute, false);
    });
    Folders(current, backup);
    settings_.values[u"Journalix-MaxCount"] = u"2";
    auto log = Make(std::chrono::milliseconds(10));
    for (int i = 1; i <= 6; ++i) Put(*log, R(i), "d");
    const std::vector<std::string> waiting = {"LdxLogCurrent.db3", "LdxLog_0001.db3",
                                              "LdxLog_0002.db3", "LdxLog_0003.db3"};
    ASSERT_TRUE(WaitFor([&] {
      return Settled(current) == waiting && !ErrorsWith({"error code=3068", backup}).empty();
    })) << testing::PrintToString(Names(current))
        << testing::PrintToString(ErrorsWith({}));
    EXPECT_EQ(ErrorsWith({"error code=3068", backup, c.words}).size(), 1u)
        << testing::PrintToString(ErrorsWith({}));
    EXPECT_EQ(Names(backup), std::vector<std::string>{left});
    ASSERT_TRUE(SetAttribute(backup, c.attribute, false)) << strerror(errno);
    set = false;
    ASSERT_TRUE(WaitFor([&] { return Names(current).size() == 1; }))
        << testing::PrintToString(Names(current));
    // Removed by the mover, not by a start.
    EXPECT_TRUE(WaitFor([&] { return Names(backup).size() == 3; }))
        << testing::PrintToString(Names(backup));
    log.reset();
    EXPECT_EQ(Names(backup),
              (std::vector<std::string>{"LdxLog_0001.db3", "LdxLog_0002.db3", "LdxLog_0003.db3"}));
    EXPECT_EQ(Subjects({current, backup}), EachOnce(6));
    EXPECT_EQ(ErrorsWith({"error code=3068", backup}).size(), 1u);
    EXPECT_EQ(Count(messenger_.news(), "is moved to the backup folder " + backup), 1);
  }
  if (!skipped.empty()) std::cout << "rows skipped: " << skipped << "\n";
}

// A backup folder that is a link to a folder of a disk not there yet (a
// removable disk) does not stop the store: it loads, says once why the
// folder cannot be made, keeps its records, and the full files wait in the
// log folder until the link leads somewhere; then they move into it.
// Nothing makes the folder meanwhile. Before, the load failed.
TEST_F(MoveEdgesTest, ABackupFolderLinkThatLeadsNowhereHasFilesWaitUntilItsTargetIsThere) {
  const std::string current = dir_.file("current");
  const std::string target = dir_.file("removable/backup");
  const std::string link = dir_.file("backup-link");
  fs::create_symlink(target, link);
  Folders(current, link);
  settings_.values[u"Journalix-MaxCount"] = u"2";
  std::unique_ptr<LdxLog> log;
  try {
    log = Make(std::chrono::milliseconds(50));
  } catch (const ldx::Exception& e) {
    FAIL() << "the load failed: " << platform::Utf16ToUtf8(e.whatW());
  }
  const auto made =
      ErrorsWith({"error code=3026: the folder " + link + " cannot be made: ",
                  "it is a link to " + target + ", which leads nowhere", "wait in " + current});
  EXPECT_EQ(made.size(), 1u) << testing::PrintToString(ErrorsWith({}));
  for (int i = 1; i <= 6; ++i) Put(*log, R(i), "d");
  const std::vector<std::string> waiting = {"LdxLogCurrent.db3", "LdxLog_0001.db3",
                                            "LdxLog_0002.db3", "LdxLog_0003.db3"};
  ASSERT_TRUE(WaitFor([&] { return Names(current) == waiting; }))
      << testing::PrintToString(Names(current));
  ASSERT_TRUE(WaitFor([&] { return Lines("error code=3068") == 1; }))
      << testing::PrintToString(ErrorsWith({}));
  EXPECT_FALSE(fs::exists(dir_.file("removable")));
  fs::create_directories(target);
  ASSERT_TRUE(WaitFor([&] { return Names(current).size() == 1; }))
      << testing::PrintToString(Names(current));
  log.reset();
  EXPECT_EQ(Names(target),
            (std::vector<std::string>{"LdxLog_0001.db3", "LdxLog_0002.db3", "LdxLog_0003.db3"}));
  EXPECT_EQ(Subjects({current, target}), EachOnce(6));
  EXPECT_EQ(Lines("error code=3026"), 1);
  EXPECT_EQ(Lines("error code=3068"), 1);
  EXPECT_EQ(Lines("is moved to the backup folder", true), 1);
}

// A folder setting that cannot be made is named in its line without the
// setting's control characters (ESC, and U+009B, a terminal's one-character
// escape), which would reach an operator's terminal: the log folder's
// stops the load, the backup folder's is said and the store loads.
TEST_F(MoveEdgesTest, AFolderThatCannotBeMadeIsNamedWithoutControlCharacters) {
  std::ofstream(dir_.file("a-file")) << "not a folder";
  const std::string odd = dir_.file(std::string("a-file/log\x1b[2J") + "\xc2\x9b" + "31m");
  const std::string shown = dir_.file("a-file/log[2J31m");
  const struct {
    const char16_t* key;
    int code;
    bool loads;
  } cases[] = {{u"Journalix-Dir", 3024, false}, {u"Journalix-BackupDir", 3026, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const MapSettings saved = settings_;
    settings_.values[c.key] = W(odd);
    const size_t before = messenger_.errors().size();
    std::u16string line;
    try {
      Make();
      EXPECT_TRUE(c.loads) << "the load succeeded";
      const auto errors = messenger_.errors();
      for (size_t i = before; i < errors.size(); ++i) {
        if (Count({errors[i]}, "error code=" + std::to_string(c.code)) > 0) line = errors[i];
      }
    } catch (const ldx::Exception& e) {
      EXPECT_FALSE(c.loads) << "the load failed: " << platform::Utf16ToUtf8(e.whatW());
      EXPECT_EQ(e.code, c.code);
      line = e.whatW();
    }
    const std::string text = platform::Utf16ToUtf8(line);
    EXPECT_NE(text.find("error code=" + std::to_string(c.code) + ": the folder " + shown +
                        " cannot be made: Not a directory"),
              std::string::npos)
        << text;
    EXPECT_EQ(line.find(u'\x1b'), std::u16string::npos) << text;
    EXPECT_EQ(line.find(u'\u009b'), std::u16string::npos) << text;
    settings_ = saved;
  }
}

}  // namespace
}  // namespace journalix
