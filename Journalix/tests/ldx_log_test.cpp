#include "Journalix/ldx_log.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <thread>

#include "Journalix/tests/fake_archiver.h"
#include "Journalix/tests/ldx_log_fixture.h"
#include "Journalix/tests/test_host.h"
#include "ldx/core/exception.h"
#include "platform/utf.h"
#include "testing/temp_dir.h"
#include "testing/tmpfs.h"

namespace journalix {
namespace {

TEST_F(LdxLogTest, SettingErrors) {
  struct Case {
    std::u16string key;
    const char16_t* value;  // null: removed
    int code;
  } cases[] = {
      {u"Journalix-Save", u"yes", 3020},           {u"Journalix-Save", nullptr, 3020},
      {u"Journalix-MaxCount", u"0", 3022},         {u"Journalix-MaxCount", u"-5", 3022},
      {u"Journalix-MaxCount", u"12a", 3021},       {u"Journalix-MaxCount", u"99999999999", 3021},
      {u"Journalix-MaxCount", nullptr, 3021},      {u"Journalix-Dir", u"relative/dir", 3023},
      {u"Journalix-Dir", nullptr, 3023},           {u"Journalix-BackupDir", u"relative", 3025},
      {u"Journalix-CompressBackup", u"YES", 3027}, {u"Journalix-SaveTags", nullptr, 3030},
  };
  for (const auto& c : cases) {
    const MapSettings saved = settings_;
    if (c.value != nullptr) {
      settings_.values[c.key] = c.value;
    } else {
      settings_.values.erase(c.key);
    }
    EXPECT_EQ(CreateCode(), c.code) << platform::Utf16ToUtf8(c.key);
    settings_ = saved;
  }
}

TEST_F(LdxLogTest, ArchiverSettingIsReadOnlyWhenCompressing) {
  EXPECT_EQ(CreateCode(), 0);  // compress "No" without Journalix-7za
  settings_.values[u"Journalix-CompressBackup"] = u"Yes";
  EXPECT_EQ(CreateCode(), 3028);
  settings_.values[u"Journalix-7za"] = W(dir_.file("no-such-7za"));
  EXPECT_EQ(CreateCode(), 3029);
  // Its line names the path looked for.
  try {
    Make();
    ADD_FAILURE() << "it loaded";
  } catch (const ldx::Exception& e) {
    EXPECT_NE(platform::Utf16ToUtf8(e.whatW()).find(dir_.file("no-such-7za")), std::string::npos)
        << platform::Utf16ToUtf8(e.whatW());
  }
}

TEST_F(LdxLogTest, FolderFromEnvironmentIsCreated) {
  setenv("JOURNALIX_TEST_ROOT", dir_.path().c_str(), 1);
  settings_.values[u"Journalix-Dir"] = u"%JOURNALIX_TEST_ROOT%/a/b/c";
  EXPECT_EQ(CreateCode(), 0);
  EXPECT_TRUE(fs::is_directory(dir_.file("a/b/c")));
  unsetenv("JOURNALIX_TEST_ROOT");
}

TEST_F(LdxLogTest, SaveNoIsInert) {
  settings_.values = {{u"Journalix-Save", u"No"}};
  {
    auto log = Make();
    Put(*log, "s", "d");
  }
  EXPECT_FALSE(fs::exists(Current()));
}

TEST_F(LdxLogTest, RotatesFullFilesIntoNumberedFilesKeepingEveryRecordOnce) {
  settings_.values[u"Journalix-MaxCount"] = u"3";
  {
    auto log = Make();
    for (int i = 1; i <= 7; ++i) Put(*log, R(i), "d");
  }
  EXPECT_EQ(Records(Backup("LdxLog_0001.db3")), "r1:d|r2:d|r3:d");
  EXPECT_EQ(Records(Backup("LdxLog_0002.db3")), "r4:d|r5:d|r6:d");
  EXPECT_EQ(Records(Current()), "r7:d");
  EXPECT_TRUE(messenger_.errors().empty());

  // A restart numbers on and appends to the current file.
  {
    auto log = Make();
    for (int i = 8; i <= 10; ++i) Put(*log, R(i), "d");
  }
  EXPECT_EQ(Records(Backup("LdxLog_0003.db3")), "r7:d|r8:d|r9:d");
  EXPECT_EQ(Records(Current()), "r10:d");
}

TEST_F(LdxLogTest, RecordsWithoutBytesUnsavedTagsAndNegativeLengths) {
  settings_.values[u"Journalix-SaveTags"] = u"keep";
  {
    auto log = Make();
    log->Write(u"keep", u"nobytes", nullptr, 0);
    log->Write(u"keep", u"empty", reinterpret_cast<const unsigned char*>(""), 0);
    log->Write(u"drop", u"dropped", reinterpret_cast<const unsigned char*>("x"), 1);
    log->Write(u"keep", u"negative", reinterpret_cast<const unsigned char*>("x"), -1);
  }
  EXPECT_EQ(Records(Current()), "nobytes:NULL|empty:NULL");
  ASSERT_EQ(messenger_.errors().size(), 1u);
  EXPECT_EQ(messenger_.errors()[0], u"error code=3040");
}

TEST_F(LdxLogTest, ArchivedNumberedFileIsDeletedOnlyAfterASuccessfulArchive) {
  if (!fs::exists("/usr/bin/7za")) GTEST_SKIP() << "7za (p7zip-full) is not installed";
  settings_.values[u"Journalix-MaxCount"] = u"2";
  settings_.values[u"Journalix-CompressBackup"] = u"Yes";
  settings_.values[u"Journalix-7za"] = u"/usr/bin/7za";
  {
    // A stop ends a running archiver: the archive is waited for first.
    auto log = Make();
    for (int i = 1; i <= 3; ++i) Put(*log, R(i), "d");
    EXPECT_TRUE(WaitFor([&] {
      return fs::exists(Backup("LdxLog_0001.zip")) && !fs::exists(Backup("LdxLog_0001.db3"));
    }));
  }
  EXPECT_EQ(system(("7za t " + Backup("LdxLog_0001.zip") + " >/dev/null").c_str()), 0);

  // An archiver that fails keeps the only copy of the records.
  settings_.values[u"Journalix-7za"] = u"/bin/false";
  {
    auto log = Make();
    Put(*log, "r4", "d");
    EXPECT_TRUE(WaitFor([&] { return !messenger_.errors().empty(); }));
  }
  EXPECT_EQ(Records(Backup("LdxLog_0002.db3")), "r3:d|r4:d");
  ASSERT_FALSE(messenger_.errors().empty());
  EXPECT_NE(platform::Utf16ToUtf8(messenger_.errors().back()).find("LdxLog_0002.db3 is kept"),
            std::string::npos);
}

TEST_F(LdxLogTest, UnwritableFileIsRetriedAndShutdownEnds) {
  auto log = Make();
  log->SetRetryTimes(std::chrono::milliseconds(20), std::chrono::milliseconds(200));
  // Another connection holds the file's lock for good: every batch fails.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(Current().c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  Put(*log, "blocked", "d");
  log.reset();  // must end although the record can never be written
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  const auto errors = messenger_.errors();
  ASSERT_FALSE(errors.empty());
  EXPECT_NE(platform::Utf16ToUtf8(errors.back()).find("could not be written"), std::string::npos);
}

// A failure of the writer that goes on is said once, and its end once, as
// good news: the records waited in the queue and are stored.
TEST_F(LdxLogTest, AWriterFailureIsSaidOnceAndItsEndOnce) {
  auto log = Make();
  log->SetRetryTimes(std::chrono::milliseconds(20), std::chrono::milliseconds(200));
  sqlite3* other = nullptr;  // holds the file's lock: batches fail, busy
  ASSERT_EQ(sqlite3_open(Current().c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  Put(*log, "r1", "d");
  ASSERT_TRUE(WaitFor([&] { return !messenger_.errors().empty(); }));
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  ASSERT_TRUE(WaitFor([&] { return Lines("is written again", true) > 0; }));
  Put(*log, "r2", "d");
  log.reset();
  EXPECT_EQ(Records(Current()), "r1:d|r2:d");
  EXPECT_EQ(messenger_.errors().size(), 1u);
  EXPECT_EQ(
      Lines("Journalix: " + Current() + " is written again; the records that waited are stored",
            true),
      1);
}

TEST_F(LdxLogTest, StopWritesEveryQueuedRecordAcrossRotationsWithoutArchiving) {
  settings_.values[u"Journalix-MaxCount"] = u"1000";
  settings_.values[u"Journalix-CompressBackup"] = u"Yes";
  settings_.values[u"Journalix-7za"] = u"/bin/false";  // would report a failure if it ran
  constexpr int kRecords = 20000;
  {
    auto log = Make();
    // The stop grace applies only while batches fail: these all succeed.
    log->SetRetryTimes(std::chrono::milliseconds(20), std::chrono::milliseconds(0));
    sqlite3* other = nullptr;  // holds the writer back until everything is queued
    ASSERT_EQ(sqlite3_open(Current().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    for (int i = 0; i < kRecords; ++i) Put(*log, R(i), "data");
    std::thread release([other] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
      sqlite3_close(other);
    });
    log.reset();
    release.join();
  }
  EXPECT_EQ(RowsInAllFiles(Current(), dir_.file("backup")), kRecords);
  EXPECT_TRUE(fs::exists(Backup("LdxLog_0019.db3")));  // rotated, left for the next start
  for (const auto& error : messenger_.errors()) {
    EXPECT_EQ(platform::Utf16ToUtf8(error).find("archiver"), std::string::npos)
        << platform::Utf16ToUtf8(error);
  }
}

TEST_F(LdxLogTest, FileAboveALoweredLimitIsRotatedBeforeTheNextBatch) {
  {
    auto log = Make();
    for (int i = 1; i <= 5; ++i) Put(*log, R(i), "d");
  }
  settings_.values[u"Journalix-MaxCount"] = u"3";
  {
    auto log = Make();
    Put(*log, "r6", "d");
  }
  EXPECT_EQ(Records(Backup("LdxLog_0001.db3")), "r1:d|r2:d|r3:d|r4:d|r5:d");
  EXPECT_EQ(Records(Current()), "r6:d");
}

// What the backup folder holds, by name.

// A backup folder on a disk of its own that fills: full files wait beside
// the current file under their numbers while the current file keeps its
// limit, the copy costs nothing while the room is short, and a stop and a
// start change nothing of that. Once room comes back they move, oldest
// first, each whole and in one place, keeping the operator's mode. The
// failure is said once a run, the recovery once, as good news.
TEST_F(LdxLogTest, AFullBackupDiskHasFullFilesWaitUnderTheirNumbersUntilThereIsRoom) {
  const std::string backup = dir_.file("backup-disk");
  testing_support::TmpfsMount disk(backup, "4m");
  if (!disk.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << disk.error();
  ASSERT_TRUE(testing_support::FillUp(backup + "/filler"));
  fs::resize_file(backup + "/filler", fs::file_size(backup + "/filler") - 256 * 1024);
  settings_.values[u"Journalix-BackupDir"] = W(backup);
  settings_.values[u"Journalix-MaxCount"] = u"4";
  const std::string data(64 * 1024, 'd');  // a file of four passes the room left
  const std::string failed = "Journalix: error code=3068: the log file " +
                             Waiting("LdxLog_0001.db3") + " cannot be moved to the backup folder " +
                             backup +
                             ": No space left on device; it and the files after it wait beside "
                             "the current file under their numbers, and the move is tried again";
  int written = 0;
  auto put = [&](LdxLog& log, int count) {
    for (int i = 0; i < count; ++i) Put(log, R(++written), data);
  };
  auto waiting = [&] {
    std::vector<std::string> names = Names(dir_.file("current"));
    names.erase(std::remove(names.begin(), names.end(), "LdxLogCurrent.db3"), names.end());
    return names;
  };
  Make();
  fs::permissions(Current(),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  {
    auto log = Make(std::chrono::hours(1));
    put(*log, 10);
    ASSERT_TRUE(WaitFor([&] { return Lines(failed) == 1; }));
    put(*log, 10);
  }
  EXPECT_EQ(Subjects({dir_.file("current"), backup}), EachOnce(written));
  EXPECT_EQ(waiting(),
            (std::vector<std::string>{"LdxLog_0001.db3", "LdxLog_0002.db3", "LdxLog_0003.db3",
                                      "LdxLog_0004.db3", "LdxLog_0005.db3"}));
  EXPECT_EQ(Names(backup), std::vector<std::string>{"filler"});

  {
    auto log = Make(std::chrono::milliseconds(20));
    ASSERT_TRUE(WaitFor([&] { return Lines(failed) == 2; }));
    put(*log, 3);
    fs::remove(backup + "/filler");
    ASSERT_TRUE(WaitFor([&] { return waiting().empty(); }));
    put(*log, 3);  // a sixth file, moved on its own
    ASSERT_TRUE(
        WaitFor([&] { return waiting().empty() && fs::exists(backup + "/LdxLog_0006.db3"); }));
  }
  EXPECT_EQ(Subjects({dir_.file("current"), backup}), EachOnce(written));
  EXPECT_EQ(Names(backup),
            (std::vector<std::string>{"LdxLog_0001.db3", "LdxLog_0002.db3", "LdxLog_0003.db3",
                                      "LdxLog_0004.db3", "LdxLog_0005.db3", "LdxLog_0006.db3"}));
  EXPECT_EQ(fs::status(backup + "/LdxLog_0001.db3").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(fs::status(backup + "/LdxLog_0002.db3").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(Lines("cannot be moved"), 2);
  EXPECT_EQ(Lines("Journalix: " + Waiting("LdxLog_0001.db3") + " is moved to the backup folder " +
                      backup + "; the files that waited follow it",
                  true),
            1);
  EXPECT_EQ(Lines("could not be written"), 0);
}

// A backup folder that is read-only or missing (an unmounted disk) keeps
// the files waiting as a full one does, an older current file among them,
// and the store loads all the same; once mended, they move within a retry,
// said once as good news.
TEST_F(LdxLogTest, AReadOnlyOrMissingBackupFolderHasFilesWaitUntilItIsMended) {
  for (const bool read_only : {true, false}) {
    SCOPED_TRACE(read_only ? "read-only" : "missing");
    testing_support::TempDir dir;
    const std::string backup = dir.file("backup-disk");
    const std::string current = dir.file("current");
    testing_support::TmpfsMount disk(backup, "16m");
    if (!disk.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << disk.error();
    settings_.values[u"Journalix-Dir"] = W(current);
    settings_.values[u"Journalix-BackupDir"] = W(backup + "/log");
    settings_.values[u"Journalix-MaxCount"] = u"2";
    fs::create_directories(current);
    {
      // A current file of an older version, with a record.
      sqlite3* old = nullptr;
      ASSERT_EQ(sqlite3_open((current + "/LdxLogCurrent.db3").c_str(), &old), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(old,
                             "CREATE TABLE log_table (id INTEGER PRIMARY KEY, subject TEXT);"
                             "INSERT INTO log_table (subject) VALUES ('r0')",
                             nullptr, nullptr, nullptr),
                SQLITE_OK);
      sqlite3_close(old);
    }
    fs::create_directories(backup + "/log");
    if (read_only) {
      ASSERT_EQ(mount(nullptr, backup.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    }
    const int failed = Lines("cannot be moved to the backup folder");
    const int news = Lines("is moved to the backup folder", true);
    auto log = std::make_unique<LdxLog>(&settings_, &messenger_);
    log->SetMoveRetry(std::chrono::milliseconds(10));
    if (!read_only) {
      // The folder is there when the store reads its settings, gone after.
      fs::remove(backup + "/log");
    }
    log->Open();
    for (int i = 1; i <= 4; ++i) Put(*log, R(i), "d");
    const std::vector<std::string> waiting = {"LdxLogCurrent.db3", "LdxLog_0001.db3",
                                              "LdxLog_0002.db3", "LdxLog_0003.db3"};
    ASSERT_TRUE(WaitFor([&] { return Names(current) == waiting; }))
        << testing::PrintToString(Names(current));
    ASSERT_TRUE(
        WaitFor([&] { return Lines("cannot be moved to the backup folder") == failed + 1; }));
    EXPECT_EQ(Lines(read_only ? "Read-only file system" : "No such file or directory"), 1);
    if (read_only) {
      ASSERT_EQ(mount(nullptr, backup.c_str(), nullptr, MS_REMOUNT, nullptr), 0);
    } else {
      fs::create_directories(backup + "/log");
    }
    ASSERT_TRUE(WaitFor([&] { return Names(current).size() == 1; }));
    log.reset();
    EXPECT_EQ(Names(backup + "/log"),
              (std::vector<std::string>{"LdxLog_0001.db3", "LdxLog_0002.db3", "LdxLog_0003.db3"}));
    EXPECT_EQ(Subjects({current, backup + "/log"}),
              (std::map<std::string, int>{{"r0", 1}, {"r1", 1}, {"r2", 1}, {"r3", 1}, {"r4", 1}}));
    EXPECT_EQ(Lines("is moved to the backup folder", true), news + 1);
  }
}

// What a SIGKILL leaves at each step of a move across file systems, and the
// start after it: killed after the rotation's rename (the file waits), in
// the middle of the copy (a hidden copy beside its number), and after the
// copy's rename (the number whole in both places). The start moves each
// file once, oldest first, and numbers on above all of them.
TEST_F(LdxLogTest, AStartFinishesWhatAKilledMoveLeftStoringEachFileOnce) {
  const std::string backup = dir_.file("backup-disk");
  testing_support::TmpfsMount disk(backup, "16m");
  if (!disk.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << disk.error();
  settings_.values[u"Journalix-MaxCount"] = u"2";
  {
    auto log = Make();  // numbered files 1 to 3, on the current file's disk
    for (int i = 1; i <= 6; ++i) Put(*log, R(i), "d");
  }
  // 1: killed during the copy; 2: after the copy's rename; 3: before the copy.
  fs::rename(Backup("LdxLog_0001.db3"), Waiting("LdxLog_0001.db3"));
  std::ofstream(backup + "/.LdxLog_0001.db3.partial-k1lLed") << "cut";
  fs::copy_file(Backup("LdxLog_0002.db3"), backup + "/LdxLog_0002.db3");
  fs::rename(Backup("LdxLog_0002.db3"), Waiting("LdxLog_0002.db3"));
  fs::rename(Backup("LdxLog_0003.db3"), Waiting("LdxLog_0003.db3"));
  settings_.values[u"Journalix-BackupDir"] = W(backup);
  {
    auto log = Make();
    for (int i = 7; i <= 8; ++i) Put(*log, R(i), "d");
    ASSERT_TRUE(WaitFor([&] {
      return fs::exists(backup + "/LdxLog_0004.db3") && Names(dir_.file("current")).size() == 1;
    }));
  }
  EXPECT_EQ(Names(dir_.file("current")), std::vector<std::string>{"LdxLogCurrent.db3"});
  EXPECT_EQ(Names(backup), (std::vector<std::string>{"LdxLog_0001.db3", "LdxLog_0002.db3",
                                                     "LdxLog_0003.db3", "LdxLog_0004.db3"}));
  EXPECT_EQ(Records(backup + "/LdxLog_0004.db3"), "r7:d|r8:d");
  EXPECT_EQ(Subjects({dir_.file("current"), backup}), EachOnce(8));
  EXPECT_TRUE(messenger_.errors().empty());
}

// A waiting file whose copy is whole but which cannot be removed (here a
// mount point) is said once a run and never copied again: its records are
// in the backup folder once, whatever comes after.
TEST_F(LdxLogTest, AWaitingFileThatCannotBeRemovedIsNeverCopiedAgain) {
  const std::string backup = dir_.file("backup-disk");
  testing_support::TmpfsMount disk(backup, "16m");
  if (!disk.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << disk.error();
  settings_.values[u"Journalix-MaxCount"] = u"2";
  {
    auto log = Make();  // LdxLog_0001.db3 on the current file's disk
    for (int i = 1; i <= 2; ++i) Put(*log, R(i), "d");
  }
  fs::rename(Backup("LdxLog_0001.db3"), Waiting("LdxLog_0001.db3"));
  const std::string stuck = Waiting("LdxLog_0001.db3");
  if (mount(stuck.c_str(), stuck.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "a file cannot be bound onto itself here: " << strerror(errno);
  }
  settings_.values[u"Journalix-BackupDir"] = W(backup);
  const std::string line =
      "Journalix: " + stuck + " is whole in the backup folder " + backup +
      " but cannot be removed: Device or resource busy; it is not copied again";
  for (int run = 1; run <= 2; ++run) {
    auto log = Make(std::chrono::milliseconds(10));
    ASSERT_TRUE(WaitFor([&] { return Lines(line) == run; }));
    for (int i = 1; i <= 4; ++i) Put(*log, R(run * 10 + i), "d");
    ASSERT_TRUE(WaitFor([&] { return Names(backup).size() == static_cast<size_t>(1 + 2 * run); }));
  }
  umount2(stuck.c_str(), MNT_DETACH);
  EXPECT_EQ(Records(backup + "/LdxLog_0001.db3"), "r1:d|r2:d");
  EXPECT_EQ(Names(backup),
            (std::vector<std::string>{"LdxLog_0001.db3", "LdxLog_0002.db3", "LdxLog_0003.db3",
                                      "LdxLog_0004.db3", "LdxLog_0005.db3"}));
  std::map<std::string, int> once = {{"r1", 1}, {"r2", 1}};
  for (int i : {11, 12, 13, 14, 21, 22, 23, 24}) once[R(i)] = 1;
  EXPECT_EQ(Subjects({backup}), once);
  EXPECT_EQ(Lines(line), 2);
}

TEST_F(LdxLogTest, FullQueueMakesWritersWaitThenDropsAndCountsRecords) {
  auto log = Make();
  log->SetRetryTimes(std::chrono::milliseconds(20), std::chrono::milliseconds(5000));
  log->SetQueueLimit(16 * 1024, std::chrono::milliseconds(5));
  sqlite3* other = nullptr;  // the writer cannot write meanwhile
  ASSERT_EQ(sqlite3_open(Current().c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  constexpr int kRecords = 100;
  const std::string kilobyte(1024, 'k');
  for (int i = 0; i < kRecords; ++i) Put(*log, R(i), kilobyte);
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  log.reset();

  // The first drop is reported at once, the rest at the stop.
  int dropped = 0;
  int reports = 0;
  for (const auto& error : messenger_.errors()) {
    std::smatch match;
    const std::string text = platform::Utf16ToUtf8(error);
    if (std::regex_search(text, match, std::regex("; (\\d+) records were dropped"))) {
      dropped += std::stoi(match[1]);
      ++reports;
    }
  }
  EXPECT_EQ(reports, 2);
  const int64_t written = RowsInAllFiles(Current(), dir_.file("backup"));
  EXPECT_GT(written, 0);
  EXPECT_LT(written, 16);  // what the bound holds
  EXPECT_EQ(written + dropped, kRecords);
}

TEST_F(LdxLogTest, StartSettlesNumberedFilesAndKeepsFilesPrivate) {
  if (!fs::exists("/usr/bin/7za")) GTEST_SKIP() << "7za (p7zip-full) is not installed";
  settings_.values[u"Journalix-MaxCount"] = u"1";
  settings_.values[u"Journalix-CompressBackup"] = u"No";
  {
    auto log = Make();  // numbered files 1 to 3, as a stop leaves them
    for (int i = 1; i <= 4; ++i) Put(*log, R(i), "d");
  }
  // 1: archived whole before a kill (the .db3 stayed); 2: beside an
  // archive of its number that does not hold it (a broken one); 3: not
  // archived at all.
  ASSERT_EQ(system(("cd " + dir_.file("backup") +
                    " && 7za a LdxLog_0001.zip LdxLog_0001.db3 "
                    ">/dev/null && echo broken > LdxLog_0002.zip")
                       .c_str()),
            0);
  settings_.values[u"Journalix-CompressBackup"] = u"Yes";
  settings_.values[u"Journalix-7za"] = u"/usr/bin/7za";
  {
    auto log = Make();
    Put(*log, "r5", "d");
    EXPECT_TRUE(WaitFor([&] {
      return fs::exists(Backup("LdxLog_0005.zip")) && !fs::exists(Backup("LdxLog_0005.db3"));
    }));
  }
  // 2 took the next free number; the archive of its old one is untouched.
  EXPECT_EQ(Content(Backup("LdxLog_0002.zip")), "broken\n");
  EXPECT_EQ(Notices("LdxLog_0002.db3 → LdxLog_0006.db3"), 1);
  ASSERT_EQ(system(("cd " + dir_.file("backup") + " && 7za e -y -o" + dir_.file("out") +
                    " LdxLog_0006.zip >/dev/null")
                       .c_str()),
            0);
  EXPECT_EQ(Records(dir_.file("out/LdxLog_0006.db3")), "r2:d");
  for (const char* number : {"0001", "0003", "0004", "0005", "0006"}) {
    SCOPED_TRACE(number);
    EXPECT_FALSE(fs::exists(Backup(std::string("LdxLog_") + number + ".db3")));
    const fs::path archive = Backup(std::string("LdxLog_") + number + ".zip");
    ASSERT_TRUE(fs::exists(archive));
    EXPECT_EQ(system(("7za t " + archive.string() + " >/dev/null").c_str()), 0);
    EXPECT_EQ(fs::status(archive).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }
  for (const std::string& folder : {dir_.file("current"), dir_.file("backup")}) {
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all) << folder;
  }
  EXPECT_EQ(fs::status(Current()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// The writer never waits for the archiver: files left by a stopped run and
// those rotated since wait their turn, oldest first, while records go on
// into new files; a stop ends the archive under way and leaves every file
// to the next start, which archives each once.
TEST_F(LdxLogTest, RecordsGoOnIntoNewFilesWhileTheArchiverWorks) {
  settings_.values[u"Journalix-MaxCount"] = u"2";
  {
    auto log = Make();  // leaves LdxLog_0001 (r1, r2) and 0002 (r3, r4) unarchived
    for (int i = 1; i <= 5; ++i) Put(*log, R(i), "d");
  }
  FakeArchiver fake(dir_.path() / "tool");
  settings_.values[u"Journalix-CompressBackup"] = u"Yes";
  settings_.values[u"Journalix-7za"] = W(fake.path());
  {
    auto log = Make();  // opens while the archiver holds LdxLog_0001
    for (int i = 6; i <= 11; ++i) Put(*log, R(i), "d");
    ASSERT_TRUE(WaitFor([&] { return Records(Current()) == "r11:d"; }));
    ASSERT_TRUE(WaitFor([&] { return !fake.Calls().empty(); }));
    EXPECT_EQ(fake.Calls(), std::vector<std::string>{"a LdxLog_0001.db3"});
  }
  EXPECT_TRUE(Ends(fake.Pid()));
  EXPECT_TRUE(Ends(fake.Child()));
  EXPECT_FALSE(fs::exists(Backup("LdxLog_0001.zip")));  // cut short, removed
  const char* kept[] = {"r1:d|r2:d", "r3:d|r4:d", "r5:d|r6:d", "r7:d|r8:d", "r9:d|r10:d"};
  for (int n = 1; n <= 5; ++n) {
    EXPECT_EQ(Records(Backup("LdxLog_000" + std::to_string(n) + ".db3")), kept[n - 1]) << n;
  }

  fake.Open("a");
  {
    auto log = Make();
    ASSERT_TRUE(WaitFor([&] { return !fs::exists(Backup("LdxLog_0005.db3")); }));
  }
  EXPECT_EQ(fake.Calls(), (std::vector<std::string>{"a LdxLog_0001.db3", "a LdxLog_0001.db3",
                                                    "a LdxLog_0002.db3", "a LdxLog_0003.db3",
                                                    "a LdxLog_0004.db3", "a LdxLog_0005.db3"}));
  for (int n = 1; n <= 5; ++n) {
    EXPECT_FALSE(fs::exists(Backup("LdxLog_000" + std::to_string(n) + ".db3"))) << n;
  }
  EXPECT_EQ(Records(Current()), "r11:d");
}

// A move never waits for an archive: while the archiver is held on the
// first file, the files rotated meanwhile reach the backup folder on the
// other disk, and the current file's folder holds the current file alone;
// the stop ends the archiver, and the next start archives each file once,
// in order.
TEST_F(LdxLogTest, FilesReachTheOtherDiskWhileTheArchiverWorks) {
  const std::string backup = dir_.file("backup-disk");
  testing_support::TmpfsMount disk(backup, "16m");
  if (!disk.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << disk.error();
  FakeArchiver fake(dir_.path() / "tool");
  settings_.values[u"Journalix-BackupDir"] = W(backup);
  settings_.values[u"Journalix-MaxCount"] = u"2";
  settings_.values[u"Journalix-CompressBackup"] = u"Yes";
  settings_.values[u"Journalix-7za"] = W(fake.path());
  {
    auto log = Make();
    for (int i = 1; i <= 7; ++i) Put(*log, R(i), "d");
    ASSERT_TRUE(WaitFor([&] { return Records(Current()) == "r7:d"; }));
    ASSERT_TRUE(WaitFor([&] {
      return !fake.Calls().empty() && Names(dir_.file("current")).size() == 1 &&
             Names(backup).size() == 4;
    })) << testing::PrintToString(Names(dir_.file("current")));
    EXPECT_EQ(fake.Calls(), std::vector<std::string>{"a LdxLog_0001.db3"});
    // The archive under way is made aside, and named only once whole.
    std::vector<std::string> names = Names(backup);
    ASSERT_EQ(names.size(), 4u);
    EXPECT_TRUE(names[0].starts_with(".LdxLog_0001.zip.partial-")) << names[0];
    EXPECT_EQ(std::vector<std::string>(names.begin() + 1, names.end()),
              (std::vector<std::string>{"LdxLog_0001.db3", "LdxLog_0002.db3", "LdxLog_0003.db3"}));
  }
  EXPECT_TRUE(Ends(fake.Pid()));
  // The cut archive went.
  EXPECT_EQ(Names(backup),
            (std::vector<std::string>{"LdxLog_0001.db3", "LdxLog_0002.db3", "LdxLog_0003.db3"}));

  fake.Open("a");
  {
    auto log = Make();
    ASSERT_TRUE(WaitFor([&] { return !fs::exists(backup + "/LdxLog_0003.db3"); }));
  }
  EXPECT_EQ(fake.Calls(), (std::vector<std::string>{"a LdxLog_0001.db3", "a LdxLog_0001.db3",
                                                    "a LdxLog_0002.db3", "a LdxLog_0003.db3"}));
  EXPECT_EQ(Names(backup),
            (std::vector<std::string>{"LdxLog_0001.zip", "LdxLog_0002.zip", "LdxLog_0003.zip"}));
  EXPECT_EQ(Records(Current()), "r7:d");
}

// The current file's disk holds a few full files only, and the archiver is
// held on the first file for the whole run: the files rotated meanwhile
// leave that disk as they come, so every record is stored, once.
TEST_F(LdxLogTest, ASmallLogDiskLosesNothingWhileTheArchiverWorks) {
  const std::string current = dir_.file("current-disk");
  const std::string backup = dir_.file("backup-disk");
  testing_support::TmpfsMount log_disk(current, "1m");
  testing_support::TmpfsMount backup_disk(backup, "64m");
  if (!log_disk.mounted() || !backup_disk.mounted()) {
    GTEST_SKIP() << "a tmpfs cannot be mounted here: " << log_disk.error() << backup_disk.error();
  }
  FakeArchiver fake(dir_.path() / "tool");
  settings_.values[u"Journalix-Dir"] = W(current);
  settings_.values[u"Journalix-BackupDir"] = W(backup);
  settings_.values[u"Journalix-MaxCount"] = u"20";
  settings_.values[u"Journalix-CompressBackup"] = u"Yes";
  settings_.values[u"Journalix-7za"] = W(fake.path());
  const std::string data(8 * 1024, 'd');  // some 170 KiB a file: 20 files, 6 on the disk
  {
    auto log = Make(std::chrono::milliseconds(10));
    for (int i = 1; i <= 400; ++i) Put(*log, R(i), data);
    // The archiver, at its lower priority, may start after the moves end.
    ASSERT_TRUE(
        WaitFor([&] { return fs::exists(backup + "/LdxLog_0020.db3") && !fake.Calls().empty(); }));
    EXPECT_EQ(fake.Calls(), std::vector<std::string>{"a LdxLog_0001.db3"});
  }
  EXPECT_EQ(Subjects({current, backup}), EachOnce(400));
  EXPECT_EQ(Lines("could not be written"), 0);
  EXPECT_EQ(Names(current), std::vector<std::string>{"LdxLogCurrent.db3"});
}

// What `runs` killed runs stored (run k wrote r<k*run_size+1>, ...): every
// record once, each run's without a gap, and the first run's first full
// file of 16 whole. A later run may be killed settling an earlier run's
// files, before a file of its own is full.
void ExpectKilledRunsWhole(const std::map<std::string, int>& stored, int runs, int run_size) {
  for (const auto& [subject, count] : stored) EXPECT_EQ(count, 1) << subject;
  for (int k = 1; k <= runs; ++k) {
    int highest = 0;
    for (int i = 1; stored.count(R(k * run_size + i)) > 0; ++i) highest = i;
    if (k == 1) {
      EXPECT_GE(highest, 16);
    }
    for (const auto& [subject, count] : stored) {
      const int i = std::stoi(subject.substr(1)) - k * run_size;
      if (i > 0 && i < run_size) {
        EXPECT_LE(i, highest) << "run " << k << ": a gap before " << subject;
      }
    }
  }
}

// Runs `write` in a forked process and kills it (SIGKILL) as soon as
// `folder` shows an event of `mask` on a name `seen` takes: a kill at the
// step that event marks. Fails where the step never came or the process
// ended by itself.
void KillAtStep(const std::string& folder, uint32_t mask,
                const std::function<bool(const std::string&)>& seen,
                const std::function<void()>& write) {
  const int watch = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, folder.c_str(), mask), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    write();
    _exit(0);
  }
  bool found = false;
  alignas(inotify_event) char events[4096];
  while (!found) {
    const ssize_t n = read(watch, events, sizeof events);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      if (event->len > 0 && seen(event->name)) found = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  close(watch);
  ASSERT_TRUE(found);
  EXPECT_TRUE(WIFSIGNALED(status));
}

// Real SIGKILLs at each step of a move across file systems, each as the
// step shows itself in the folders: after the rotation's rename, in the
// middle of the copy, after the copy's rename. The next start finishes the
// moves: every record that reached a file is in exactly one, the records of
// each killed run are there without a gap, no numbered file is cut, and
// nothing is left waiting or half copied.
TEST_F(LdxLogTest, ASigkillAtEachStepOfAMoveLosesNoFileAndStoresNoneTwice) {
  const std::string backup = dir_.file("backup-disk");
  testing_support::TmpfsMount disk(backup, "256m");
  if (!disk.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << disk.error();
  settings_.values[u"Journalix-BackupDir"] = W(backup);
  settings_.values[u"Journalix-MaxCount"] = u"16";
  Make();                                   // the folders
  const std::string data(512 * 1024, 'd');  // files of 8 MiB: a copy of several steps
  const struct {
    const char* step;
    std::string folder;
    uint32_t event;
    const char* prefix;
  } steps[] = {
      {"after the rotation's rename", dir_.file("current"), IN_MOVED_TO, "LdxLog_0"},
      {"during the copy", backup, IN_CREATE, ".LdxLog_"},
      {"after the copy's rename", backup, IN_MOVED_TO, "LdxLog_"},
  };
  constexpr int kRun = 100000;  // run k writes r<k*kRun+1>, r<k*kRun+2>, ...
  int run = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.step);
    ++run;
    KillAtStep(
        step.folder, step.event,
        [&](const std::string& name) { return name.rfind(step.prefix, 0) == 0; },
        [&] {
          auto log = Make();
          for (int i = 1;; ++i) Put(*log, R(run * kRun + i), data);
        });
    if (HasFatalFailure()) return;
  }
  {
    auto log = Make(std::chrono::milliseconds(10));
    Put(*log, R(0), "d");  // its commit takes away a journal a kill left
    ASSERT_TRUE(WaitFor([&] { return Names(dir_.file("current")).size() == 1; }))
        << testing::PrintToString(Names(dir_.file("current")));
  }
  EXPECT_EQ(Names(dir_.file("current")), std::vector<std::string>{"LdxLogCurrent.db3"});
  for (const std::string& name : Names(backup)) {
    SCOPED_TRACE(name);
    ASSERT_EQ(name.rfind("LdxLog_", 0), 0u);  // no copy left half made
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((backup + "/" + name).c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "ok");
    sqlite3_finalize(stmt);
    sqlite3_close(db);
  }
  ExpectKilledRunsWhole(Subjects({dir_.file("current"), backup}), run, kRun);
}

// The same with compression, at the archive's steps: killed while 7za
// makes an archive (in its hidden folder) and right after the archive is
// renamed into place (the .db3 still beside it). The start removes the half
// archive, proves the whole one holds its file before it removes that, and
// stores every record once, in an archive or a file.
TEST_F(LdxLogTest, ASigkillAtEachStepOfAnArchiveLosesNoFileAndStoresNoneTwice) {
  if (!fs::exists("/usr/bin/7za")) GTEST_SKIP() << "7za (p7zip-full) is not installed";
  settings_.values[u"Journalix-MaxCount"] = u"16";
  settings_.values[u"Journalix-CompressBackup"] = u"Yes";
  settings_.values[u"Journalix-7za"] = u"/usr/bin/7za";
  Make();  // the folders
  const std::string backup = dir_.file("backup");
  const std::string data(64 * 1024, 'd');
  const struct {
    const char* step;
    uint32_t event;
    const char* prefix;
  } steps[] = {
      {"while 7za makes the archive", IN_CREATE, ".LdxLog_"},
      {"after the archive's rename", IN_MOVED_TO, "LdxLog_"},
  };
  constexpr int kRun = 100000;
  int run = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.step);
    ++run;
    KillAtStep(
        backup, step.event,
        [&](const std::string& name) {
          return name.rfind(step.prefix, 0) == 0 && name.find(".zip") != std::string::npos;
        },
        [&] {
          auto log = Make();
          for (int i = 1;; ++i) Put(*log, R(run * kRun + i), data);
        });
    if (HasFatalFailure()) return;
  }
  {
    auto log = Make(std::chrono::milliseconds(10));
    ASSERT_TRUE(WaitFor([&] {
      const auto names = Names(backup);
      return std::all_of(names.begin(), names.end(),
                         [](const std::string& name) { return name.ends_with(".zip"); });
    })) << testing::PrintToString(Names(backup));
  }
  const std::string out = dir_.file("out");
  for (const std::string& name : Names(backup)) {
    ASSERT_EQ(name.rfind("LdxLog_", 0), 0u) << name;  // no half archive left
    ASSERT_EQ(system(("7za e -y -o" + out + " " + backup + "/" + name + " >/dev/null").c_str()), 0)
        << name;
  }
  ExpectKilledRunsWhole(Subjects({dir_.file("current"), out}), run, kRun);
}

// A log file of an earlier run, holding one record of `subject`.
void OldLogFile(const std::string& path, const std::string& subject) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  const std::string sql =
      "CREATE TABLE log_table (id INTEGER PRIMARY KEY, subject TEXT, data BLOB);"
      "INSERT INTO log_table (subject) VALUES ('" +
      subject + "')";
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

// A backup folder that goes away at a run's first rotations (renamed, or its
// disk unmounted) and comes back, or one set back at a start, holds older
// files under the numbers of the files that waited meanwhile: an archive,
// another log file, a folder. None of them is taken for a waiting file's
// copy: each waiting file moves under the next free number, said in a line,
// and nothing older is touched; every record is stored once.
TEST_F(LdxLogTest, AWaitingFileWhoseNumberTheBackupFolderHoldsMovesUnderANewNumber) {
  enum class Away { kRenamed, kUnmounted, kSetBack };
  for (const Away away : {Away::kRenamed, Away::kUnmounted, Away::kSetBack}) {
    SCOPED_TRACE(away == Away::kRenamed     ? "renamed"
                 : away == Away::kUnmounted ? "unmounted"
                                            : "set back");
    testing_support::TempDir dir;
    const std::string current = dir.file("current");
    const std::string disk = dir.file("disk");
    const std::string backup = disk + "/backup";
    std::optional<testing_support::TmpfsMount> tmpfs;
    const std::string store = dir.file("store");  // the unmounted disk's files
    auto bind = [&] { return mount(store.c_str(), disk.c_str(), nullptr, MS_BIND, nullptr) == 0; };
    if (away == Away::kUnmounted) {
      // A bind mount is a file system of its own to a rename, as another disk.
      fs::create_directories(store);
      fs::create_directories(disk);
      if (!bind()) GTEST_SKIP() << "a folder cannot be bound here: " << strerror(errno);
    } else {
      tmpfs.emplace(disk, "16m");
      if (!tmpfs->mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << tmpfs->error();
    }
    fs::create_directories(backup);
    std::ofstream(backup + "/LdxLog_0001.zip") << "an older archive";
    OldLogFile(backup + "/LdxLog_0002.db3", "older");
    fs::create_directories(backup + "/LdxLog_0003.db3");
    settings_.values[u"Journalix-Dir"] = W(current);
    settings_.values[u"Journalix-MaxCount"] = u"2";
    settings_.values[u"Journalix-BackupDir"] =
        W(away == Away::kSetBack ? dir.file("elsewhere") : backup);
    const int failed = Lines("cannot be moved to the backup folder");
    const int renamed = Notices("new number");

    auto log = std::make_unique<LdxLog>(&settings_, &messenger_);
    log->SetMoveRetry(std::chrono::milliseconds(10));
    log->Open();
    switch (away) {
      case Away::kRenamed:
        fs::rename(backup, disk + "/away");
        break;
      case Away::kUnmounted:
        ASSERT_EQ(umount2(disk.c_str(), MNT_DETACH), 0);
        break;
      case Away::kSetBack:
        fs::remove(dir.file("elsewhere"));  // the run's own backup folder is away
        break;
    }
    for (int i = 1; i <= 8; ++i) Put(*log, R(i), "d");
    const std::vector<std::string> waiting = {"LdxLogCurrent.db3", "LdxLog_0001.db3",
                                              "LdxLog_0002.db3", "LdxLog_0003.db3",
                                              "LdxLog_0004.db3"};
    ASSERT_TRUE(WaitFor([&] { return Names(current) == waiting; }))
        << testing::PrintToString(Names(current));
    ASSERT_TRUE(
        WaitFor([&] { return Lines("cannot be moved to the backup folder") == failed + 1; }));
    // Nothing made the missing folder again.
    EXPECT_FALSE(fs::exists(away == Away::kSetBack ? dir.file("elsewhere") : backup));
    switch (away) {
      case Away::kRenamed:
        fs::rename(disk + "/away", backup);
        break;
      case Away::kUnmounted:
        ASSERT_TRUE(bind());
        break;
      case Away::kSetBack:
        log.reset();
        settings_.values[u"Journalix-BackupDir"] = W(backup);
        log = Make(std::chrono::milliseconds(10));
        break;
    }
    ASSERT_TRUE(WaitFor([&] { return Names(current).size() == 1; }))
        << testing::PrintToString(Names(current));
    log.reset();

    EXPECT_EQ(Names(backup),
              (std::vector<std::string>{"LdxLog_0001.zip", "LdxLog_0002.db3", "LdxLog_0003.db3",
                                        "LdxLog_0004.db3", "LdxLog_0005.db3", "LdxLog_0006.db3",
                                        "LdxLog_0007.db3"}));
    EXPECT_EQ(Content(backup + "/LdxLog_0001.zip"), "an older archive");
    EXPECT_EQ(Records(backup + "/LdxLog_0002.db3"), "older:NULL");
    EXPECT_TRUE(fs::is_directory(backup + "/LdxLog_0003.db3"));
    EXPECT_EQ(Records(backup + "/LdxLog_0004.db3"), "r7:d|r8:d");
    EXPECT_EQ(Records(backup + "/LdxLog_0005.db3"), "r1:d|r2:d");
    EXPECT_EQ(Records(backup + "/LdxLog_0006.db3"), "r3:d|r4:d");
    EXPECT_EQ(Records(backup + "/LdxLog_0007.db3"), "r5:d|r6:d");
    // Said as a warning, the files renamed together in one line.
    EXPECT_EQ(Notices("Journalix: the backup folder " + backup +
                      " holds other files under the "
                      "numbers of 3 log files; they take new numbers: LdxLog_0001.db3 → "
                      "LdxLog_0005.db3, LdxLog_0002.db3 → LdxLog_0006.db3, LdxLog_0003.db3 → "
                      "LdxLog_0007.db3"),
              1);
    EXPECT_EQ(Notices("new number"), renamed + 1);
    if (away == Away::kUnmounted) {
      ASSERT_EQ(umount2(disk.c_str(), MNT_DETACH), 0);
    }
  }
}

// The archiver works in the folder its file was moved to, held open: a
// backup disk unmounted under it gets its archive all the same, and no
// backup folder is made below the mount point, neither by the archiver nor
// by the moves, which wait with their line until the disk is back.
TEST_F(LdxLogTest, ABackupDiskUnmountedUnderTheArchiverIsNeverMadeAgainBelowIt) {
  const std::string store = dir_.file("store");
  const std::string disk = dir_.file("disk");
  const std::string backup = disk + "/backup";
  fs::create_directories(store);
  fs::create_directories(disk);
  auto bind = [&] { return mount(store.c_str(), disk.c_str(), nullptr, MS_BIND, nullptr) == 0; };
  if (!bind()) GTEST_SKIP() << "a folder cannot be bound here: " << strerror(errno);
  FakeArchiver fake(dir_.path() / "tool");
  settings_.values[u"Journalix-BackupDir"] = W(backup);
  settings_.values[u"Journalix-MaxCount"] = u"2";
  settings_.values[u"Journalix-CompressBackup"] = u"Yes";
  settings_.values[u"Journalix-7za"] = W(fake.path());
  const std::string current = dir_.file("current");
  {
    auto log = Make(std::chrono::milliseconds(10));
    Put(*log, R(1), "d");
    Put(*log, R(2), "d");
    ASSERT_TRUE(WaitFor([&] { return !fake.Calls().empty(); }));
    ASSERT_EQ(umount2(disk.c_str(), MNT_DETACH), 0);
    for (int i = 3; i <= 6; ++i) Put(*log, R(i), "d");
    ASSERT_TRUE(WaitFor([&] { return Lines("cannot be moved to the backup folder") == 1; }));
    fake.Open("a");
    // The archive is made in the unmounted disk's folder, and its file goes.
    ASSERT_TRUE(WaitFor([&] { return !fs::exists(store + "/backup/LdxLog_0001.db3"); }));
    EXPECT_EQ(Names(store + "/backup"), std::vector<std::string>{"LdxLog_0001.zip"});
    const std::vector<std::string> waiting = {"LdxLogCurrent.db3", "LdxLog_0002.db3",
                                              "LdxLog_0003.db3"};
    ASSERT_TRUE(WaitFor([&] { return Names(current) == waiting; }))
        << testing::PrintToString(Names(current));
    EXPECT_TRUE(fs::is_empty(disk));
    ASSERT_TRUE(bind());
    ASSERT_TRUE(WaitFor([&] {
      return Names(current).size() == 1 &&
             Names(backup) ==
                 std::vector<std::string>{"LdxLog_0001.zip", "LdxLog_0002.zip", "LdxLog_0003.zip"};
    })) << testing::PrintToString(Names(backup));
  }
  umount2(disk.c_str(), MNT_DETACH);
  EXPECT_EQ(fake.Calls(), (std::vector<std::string>{"a LdxLog_0001.db3", "a LdxLog_0002.db3",
                                                    "a LdxLog_0003.db3"}));
  // Each archive holds its file whole: the stand-in's bytes, then "whole".
  for (int n = 1; n <= 3; ++n) {
    const std::string zip = store + "/backup/LdxLog_000" + std::to_string(n) + ".zip";
    const std::string bytes = Content(zip);
    ASSERT_GE(bytes.size(), 5u);
    std::ofstream(dir_.file("unzipped.db3")) << bytes.substr(0, bytes.size() - 5);
    EXPECT_EQ(Records(dir_.file("unzipped.db3")), R(2 * n - 1) + ":d|" + R(2 * n) + ":d") << zip;
  }
  EXPECT_EQ(Lines("is moved to the backup folder", true), 1);
}

// An entry of a store's name that is no regular file (a FIFO, a folder, a
// link) is neither moved, nor followed, nor archived: said once, it stays
// where it is, and the files after it go their way; a stop is not held up.
TEST_F(LdxLogTest, AnEntryOfAStoresNameThatIsNoRegularFileIsLeftWhereItIs) {
  const std::string backup = dir_.file("backup-disk");
  testing_support::TmpfsMount disk(backup, "16m");
  if (!disk.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << disk.error();
  FakeArchiver fake(dir_.path() / "tool");
  fake.Open("a");
  settings_.values[u"Journalix-BackupDir"] = W(backup);
  settings_.values[u"Journalix-MaxCount"] = u"2";
  settings_.values[u"Journalix-CompressBackup"] = u"Yes";
  settings_.values[u"Journalix-7za"] = W(fake.path());
  const std::string current = dir_.file("current");
  OldLogFile(dir_.file("elsewhere.db3"), "linked");
  const struct {
    const char* entry;
    bool in_backup;
    std::function<void(const std::string&)> make;
  } cases[] = {
      {"a FIFO", false, [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
      {"a folder", false, [](const std::string& p) { fs::create_directory(p); }},
      {"a symbolic link", false,
       [&](const std::string& p) { fs::create_symlink(dir_.file("elsewhere.db3"), p); }},
      {"a FIFO", true, [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.entry) + (c.in_backup ? " in the backup folder" : " waiting"));
    fs::remove_all(current);
    for (const std::string& name : Names(backup)) fs::remove_all(backup + "/" + name);
    fs::create_directories(current);
    const std::string odd = (c.in_backup ? backup : current) + "/LdxLog_0001.db3";
    c.make(odd);
    const int said = Lines(odd + " is not a regular file");
    for (int run = 1; run <= 2; ++run) {
      auto log = Make(std::chrono::milliseconds(10));
      for (int i = 1; i <= 2; ++i) Put(*log, R(run * 10 + i), "d");
      const std::string archive = backup + "/LdxLog_000" + std::to_string(run + 1) + ".zip";
      ASSERT_TRUE(WaitFor([&] {
        return fs::exists(archive) && Names(current).size() == (c.in_backup ? 1u : 2u);
      })) << testing::PrintToString(Names(current));
      ASSERT_TRUE(WaitFor([&] { return Lines(odd + " is not a regular file") == said + run; }));
    }  // the stop ends although a FIFO is among the files
    struct stat st;
    ASSERT_EQ(lstat(odd.c_str(), &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode));
    EXPECT_EQ(Names(c.in_backup ? current : backup).size(), c.in_backup ? 1u : 2u);
    EXPECT_EQ(Records(dir_.file("elsewhere.db3")), "linked:NULL");
  }
  for (const std::string& call : fake.Calls()) EXPECT_NE(call, "a LdxLog_0001.db3");
}

// The folders are made at the load; one that cannot be made stops the load
// with a line that names it and says why.
TEST_F(LdxLogTest, AFolderThatCannotBeMadeIsNamedWithTheReason) {
  std::ofstream(dir_.file("a-file")) << "not a folder";
  const std::string words =
      "the folder " + dir_.file("a-file/log") + " cannot be made: Not a directory";
  // Without its own folder the store cannot load.
  settings_.values[u"Journalix-Dir"] = W(dir_.file("a-file/log"));
  try {
    Make();
    ADD_FAILURE() << "the load succeeded";
  } catch (const ldx::Exception& e) {
    EXPECT_EQ(e.code, 3024);
    EXPECT_NE(platform::Utf16ToUtf8(e.whatW()).find(words), std::string::npos)
        << platform::Utf16ToUtf8(e.whatW());
  }
  // Without its backup folder it loads, and keeps the records beside the
  // current file.
  settings_.values[u"Journalix-Dir"] = W(dir_.file("current"));
  settings_.values[u"Journalix-BackupDir"] = W(dir_.file("a-file/log"));
  settings_.values[u"Journalix-MaxCount"] = u"1";
  {
    auto log = Make();
    Put(*log, "r1", "d");
    Put(*log, "r2", "d");
  }
  EXPECT_EQ(Lines("Journalix: error code=3026: " + words + "; the full log files wait in " +
                  dir_.file("current") + " until it is there"),
            1);
  EXPECT_EQ(Records(Waiting("LdxLog_0001.db3")), "r1:d")
      << testing::PrintToString(Names(dir_.file("current")));
  EXPECT_EQ(Records(Waiting("LdxLog_0002.db3")), "r2:d");

  // A link on the way to it that leads nowhere (a disk not mounted) is named.
  fs::create_symlink(dir_.file("no-disk"), dir_.file("usb"));
  settings_.values[u"Journalix-BackupDir"] = W(dir_.file("usb/backup"));
  Make();
  EXPECT_EQ(Lines("cannot be made: " + dir_.file("usb") + " is a link to " + dir_.file("no-disk") +
                  ", which leads nowhere"),
            1);
}

// A current file's folder that is full (here: of inodes, with room for the
// current file and its journal alone) while the backup folder is away: after
// a rotation no new current file can be made, and the writer fails again
// and again, faster through the stop's grace; it says each failure once.
TEST_F(LdxLogTest, AFullLogFolderSaysEachFailureOnce) {
  const std::string current = dir_.file("current-disk");
  testing_support::TmpfsMount disk(current, "1m,nr_inodes=3");
  if (!disk.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << disk.error();
  settings_.values[u"Journalix-Dir"] = W(current);
  settings_.values[u"Journalix-MaxCount"] = u"1";
  auto log = std::make_unique<LdxLog>(&settings_, &messenger_);
  log->SetRetryTimes(std::chrono::milliseconds(5), std::chrono::milliseconds(1000));
  log->SetMoveRetry(std::chrono::milliseconds(10));
  log->Open();
  fs::remove_all(dir_.file("backup"));  // the full file stays beside the current file
  Put(*log, R(1), "d");
  Put(*log, R(2), "d");
  ASSERT_TRUE(WaitFor([&] { return Lines("error code=3049") > 0; }));
  log.reset();
  std::map<std::string, int> said;
  for (const auto& line : messenger_.errors()) ++said[platform::Utf16ToUtf8(line)];
  for (const auto& [line, count] : said) EXPECT_EQ(count, 1) << line;
  EXPECT_EQ(Lines("error code=3049"), 1);
  EXPECT_EQ(Lines("stopped with 1 records that could not be written"), 1);
  EXPECT_EQ(Records(current + "/LdxLog_0001.db3"), "r1:d");
}

}  // namespace
}  // namespace journalix
