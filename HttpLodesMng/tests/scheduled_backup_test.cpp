// The backup schedule, the settings file, and backup copies of a real
// database file.
#include "HttpLodesMng/core/scheduled_backup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "UpdateLdDb/testing/schema_fixture.h"
#include "platform/staged_folder.h"
#include "testing/temp_dir.h"
#include "testing/version8_database.h"

namespace lodesmng {
namespace {

namespace fs = std::filesystem;

// Sets TZ for one test and puts the old value back.
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    if (const char* old = getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTz() {
    if (old_.empty()) unsetenv("TZ");
    else setenv("TZ", old_.c_str(), 1);
    tzset();
  }

 private:
  std::string old_;
};

int64_t Utc(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return static_cast<int64_t>(timegm(&t));
}

// The names in `folder`, hidden ones too, sorted.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(BackupScheduleTest, NextTimeInLocalStandardTime) {
  testing_support::TempDir dir;
  ASSERT_TRUE(EnsureBackupSettings(dir.path().string()));
  BackupSettingsRecord record;
  ASSERT_EQ(LoadBackupSettings(dir.file(kBackupSettingsFile), record), 0);

  ScopedTz tz("JST-9");
  // Wednesday 3 January 2024, local times (UTC + 9 h).
  const int64_t wednesday_0200 = Utc(2024, 1, 2, 17, 0, 0);
  const struct {
    int64_t now;
    int64_t next;
  } cases[] = {
      {Utc(2024, 1, 2, 16, 59, 55), wednesday_0200 + 7 * 86400},  // 01:59:55: only 5 s ahead
      {Utc(2024, 1, 2, 16, 0, 0), wednesday_0200},                // 01:00: today
      {Utc(2024, 1, 1, 0, 0, 0), wednesday_0200},                 // Monday 09:00
      {Utc(2024, 1, 4, 0, 0, 0), wednesday_0200 + 7 * 86400},     // Thursday
  };
  for (const auto& c : cases) EXPECT_EQ(NextBackupTimeOf(record, c.now), c.next) << c.now;

  record.weekdays = 0;
  EXPECT_EQ(NextBackupTimeOf(record, cases[0].now), 0);
  record.weekdays = 0x7F;
  record.enabled = 0;
  EXPECT_EQ(NextBackupTimeOf(record, cases[0].now), 0);
}

TEST(BackupScheduleTest, SettingsFileDefaultRoundTripAndValidation) {
  testing_support::TempDir dir;
  const std::string data = dir.path().string();
  ASSERT_TRUE(EnsureBackupSettings(data));
  EXPECT_EQ(fs::file_size(dir.file(kBackupSettingsFile)), kBackupSettingsSize);
  EXPECT_TRUE(fs::is_directory(data + "/Database/Backup/AutoBackup"));

  BackupSettingsRecord record;
  ASSERT_EQ(LoadBackupSettings(dir.file(kBackupSettingsFile), record), 0);
  EXPECT_EQ(record.enabled, 1);
  EXPECT_EQ(record.folder, data + "/Database/Backup/AutoBackup");
  EXPECT_EQ(record.generations, 5);
  EXPECT_EQ(record.weekdays, 8);
  EXPECT_EQ(record.start, 7200);
  EXPECT_EQ(record.Timeout(), 300);

  record.folder = "/srv/backup";
  record.timeout = 1200;
  ASSERT_EQ(SaveBackupSettings(dir.file(kBackupSettingsFile), record), 0);
  ASSERT_TRUE(EnsureBackupSettings(data));  // an existing file is kept
  BackupSettingsRecord read;
  ASSERT_EQ(LoadBackupSettings(dir.file(kBackupSettingsFile), read), 0);
  EXPECT_EQ(read.folder, "/srv/backup");
  EXPECT_EQ(read.timeout, 1200);
  EXPECT_EQ(LoadBackupSettings(dir.file("missing"), read), -1);
  EXPECT_EQ(read.enabled, 0);

  const struct {
    int32_t enabled;
    std::string folder;
    uint8_t weekdays;
    int expected;
  } cases[] = {
      {1, "/srv/backup", 1, 0},
      {1, "", 1, kStrBackupFolderInvalid},
      {1, "/" + std::string(254, 'a'), 1, 0},  // 255 bytes fit
      {1, "/" + std::string(255, 'a'), 1, kStrBackupFolderInvalid},
      {1, "/srv/backup", 0, kStrBackupNoWeekday},
      {0, "", 0, 0},
  };
  for (const auto& c : cases) {
    BackupSettingsRecord r;
    r.enabled = c.enabled;
    r.folder = c.folder;
    r.weekdays = c.weekdays;
    EXPECT_EQ(ValidateBackupSettings(r), c.expected) << c.folder.size();
  }
  EXPECT_EQ(BackupDuration(0), "0m0s");
  EXPECT_EQ(BackupDuration(3900), "65m0s");
  EXPECT_EQ(BackupDuration(61), "1m1s");
}

class BackupRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(data() + "/Database");
    testing_support::CreateVersion8Database(data() + "/Database/Lodestar.db3");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((data() + "/Database/Lodestar.db3").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "INSERT INTO t_sendmail (type, mail_from, mail_from_name, mail_to,"
                           " mail_cc, mail_bcc, subject, body, created_at, updated_at)"
                           " VALUES (1, 'a', '', 'b', '', '', 's', 'body', 1, 1)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    record_.enabled = 1;
    record_.folder = data() + "/Backup";
    record_.generations = 5;
    record_.weekdays = 8;
  }

  std::string data() const { return dir_.path().string() + "/data"; }

  int Run() {
    return RunBackup(record_, data(), progress_, texts_, [this](int level, const std::string& t) {
      log_.push_back(std::to_string(level) + " " + t);
    });
  }

  std::vector<std::string> Entries() const { return Names(record_.folder); }

  testing_support::TempDir dir_;
  BackupSettingsRecord record_;
  BackupProgress progress_;
  ManagerTexts texts_;
  std::vector<std::string> log_;
};

TEST_F(BackupRunTest, CopyOpensWithTheSameRowsAndOldGenerationsGo) {
  const std::string outside = dir_.path().string() + "/outside";
  fs::create_directories(outside);
  std::ofstream(outside + "/keep") << "x";
  for (const char* name : {"20240101_020000", "20240102_020000", "20240103_020000",
                           "20240104_020000", "20240105_020000", "x20240101_020000",
                           "20240101_020000_old"}) {
    fs::create_directories(record_.folder + "/" + name);
  }
  // A link with a stamp's name is neither a generation nor ever followed.
  fs::create_directory_symlink(outside, record_.folder + "/19990101_000000");
  // The copy keeps out whom the database keeps out, whatever the umask lets.
  fs::permissions(data() + "/Database/Lodestar.db3",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const mode_t umask_before = umask(022);

  ASSERT_EQ(Run(), 1);
  umask(umask_before);
  ASSERT_EQ(log_.size(), 2u);
  EXPECT_EQ(log_[0], "0 データベースファイルのバックアップ開始。");
  EXPECT_EQ(log_[1].rfind("0 バックアップが完了しました(0m", 0), 0u) << log_[1];
  EXPECT_EQ(progress_.Percent(), 100);

  // The new copy is the only name not made here.
  auto names = Entries();
  const std::string copy_name = names[6];
  EXPECT_TRUE(copy_name.rfind("20", 0) == 0 && copy_name.size() == 15) << copy_name;
  names.erase(names.begin() + 6);
  EXPECT_EQ(names, (std::vector<std::string>{"19990101_000000", "20240101_020000_old",
                                             "20240102_020000", "20240103_020000",
                                             "20240104_020000", "20240105_020000",
                                             "x20240101_020000"}));  // the oldest of six went
  EXPECT_TRUE(fs::exists(outside + "/keep"));

  const std::string copy = record_.folder + "/" + copy_name + "/Lodestar.db3";
  EXPECT_EQ(fs::status(record_.folder + "/" + copy_name).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(copy).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ldx::Database::Handle handle(platform::Utf8ToUtf16(copy).c_str());
  ASSERT_TRUE(handle);
  EXPECT_EQ(testing_support::DumpRows(handle.get(), "SELECT mail_to, body FROM t_sendmail"),
            "b,body");
  EXPECT_EQ(testing_support::DumpRows(handle.get(), "PRAGMA integrity_check"), "ok");
}

TEST_F(BackupRunTest, ACopyEndsWhileAnotherWriterCommitsEvery50Ms) {
  const std::string source = data() + "/Database/Lodestar.db3";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(source.c_str(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 5000);
  // WAL, as the host runs it, and 80 MB: copied in steps that each read
  // anew, a copy of this size met a commit before its end every time.
  ASSERT_EQ(sqlite3_exec(db,
                         "PRAGMA journal_mode=WAL; CREATE TABLE ballast(b BLOB);"
                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                         "WHERE i < 160) INSERT INTO ballast SELECT randomblob(512 * 1024) FROM n;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  std::atomic<bool> done{false};
  std::atomic<int> commits{0};
  std::thread writer([&] {
    while (!done) {
      if (sqlite3_exec(db,
                       "INSERT INTO t_sendmail (type, mail_from, mail_from_name, mail_to, mail_cc,"
                       " mail_bcc, subject, body, created_at, updated_at)"
                       " VALUES (1, 'a', '', 'c', '', '', 's', 'later', 1, 1)",
                       nullptr, nullptr, nullptr) == SQLITE_OK) {
        ++commits;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  // A copy that never ends is cancelled here, and fails the test.
  std::thread limit([&] {
    for (int i = 0; i < 1200 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    progress_.cancel = true;
  });
  const int result = Run();
  done = true;
  writer.join();
  limit.join();
  sqlite3_close(db);
  ASSERT_EQ(result, 1) << (log_.empty() ? "" : log_.back());
  EXPECT_GT(commits.load(), 0);

  const std::string copy = record_.folder + "/" + Entries().front() + "/Lodestar.db3";
  ldx::Database::Handle handle(platform::Utf8ToUtf16(copy).c_str());
  ASSERT_TRUE(handle);
  EXPECT_EQ(testing_support::DumpRows(handle.get(), "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(testing_support::DumpRows(handle.get(), "SELECT count(*) FROM ballast"), "160");
}

TEST_F(BackupRunTest, CancelledOrFailedCopyLeavesNothing) {
  progress_.cancel = true;
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(log_, (std::vector<std::string>{"0 データベースファイルのバックアップ開始。",
                                            "1 バックアップに失敗しました。",
                                            "1 バックアップ タイムアウト"}));
  EXPECT_TRUE(Entries().empty());

  // A stamp folder that exists fails the run before a page is copied, and
  // is left as it was. The run's second is among the next minute's.
  progress_.cancel = false;
  log_.clear();
  {
    ScopedTz tz("UTC0");
    const time_t now = std::time(nullptr);
    for (int i = 0; i < 60; ++i) {
      const time_t t = now + i;
      std::tm fields{};
      gmtime_r(&t, &fields);
      char name[32];
      std::strftime(name, sizeof(name), "%Y%m%d_%H%M%S", &fields);
      fs::create_directories(record_.folder + "/" + name);
      std::ofstream(record_.folder + "/" + name + "/Lodestar.db3") << "older copy";
    }
    EXPECT_EQ(Run(), 0);
  }
  ASSERT_EQ(log_.size(), 3u);
  EXPECT_EQ(log_[2].rfind("1 cannot create " + record_.folder + "/", 0), 0u) << log_[2];
  EXPECT_EQ(progress_.total, 0);
  const std::vector<std::string> stamps = Entries();
  EXPECT_EQ(stamps.size(), 60u);
  for (const std::string& name : stamps) {
    std::ifstream kept(record_.folder + "/" + name + "/Lodestar.db3");
    std::string content;
    std::getline(kept, content);
    EXPECT_EQ(content, "older copy") << name;
  }
  fs::remove_all(record_.folder);

  log_.clear();
  fs::remove(data() + "/Database/Lodestar.db3");
  EXPECT_EQ(Run(), 0);
  ASSERT_EQ(log_.size(), 3u);
  EXPECT_EQ(log_[1], "1 バックアップに失敗しました。");
  EXPECT_TRUE(Entries().empty());
  EXPECT_FALSE(fs::exists(data() + "/Database/Lodestar.db3"));  // never created by the copy

  record_.enabled = 0;
  log_.clear();
  EXPECT_EQ(Run(), 1);
  EXPECT_TRUE(log_.empty());
}

// A run killed before its copy is whole (SIGKILL, a closed terminal, a
// power cut) leaves nothing under a stamp name: a damaged database is put
// back from the newest of those, and they are the generations counted. The
// next run clears what the killed one left and copies whole.
TEST_F(BackupRunTest, ARunKilledMidCopyLeavesNoStampFolderAndTheNextClearsIt) {
  const std::string source = data() + "/Database/Lodestar.db3";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(source.c_str(), &db), SQLITE_OK);
  // 16 MB: about 16 steps of 256 pages.
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE ballast(b BLOB);"
                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                         "WHERE i < 32) INSERT INTO ballast SELECT randomblob(512 * 1024) FROM n;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);

  // The child's progress, in memory the parent reads.
  void* shared = mmap(nullptr, sizeof(BackupProgress), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  bool killed_mid_copy = false;
  // The child is stopped once its progress is past 0, and killed; only a
  // stop short of the last page is a kill mid-copy. A child that ended
  // first, on a loaded machine, left a whole backup: it goes, and another
  // child runs.
  for (int tries = 0; tries < 10 && !killed_mid_copy; ++tries) {
    fs::remove_all(record_.folder);
    BackupProgress* progress = new (shared) BackupProgress;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      RunBackup(record_, data(), *progress, texts_, [](int, const std::string&) {});
      _exit(0);
    }
    int status = 0;
    bool ended = false;
    while (progress->done == 0 && !ended) {
      ended = waitpid(child, &status, WNOHANG) == child;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (ended) continue;
    ASSERT_EQ(kill(child, SIGSTOP), 0);
    ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
    if (!WIFSTOPPED(status)) continue;  // ended before the stop, and reaped
    killed_mid_copy = progress->done < progress->total;
    ASSERT_EQ(kill(child, SIGKILL), 0);
    ASSERT_EQ(waitpid(child, &status, 0), child);
  }
  munmap(shared, sizeof(BackupProgress));
  ASSERT_TRUE(killed_mid_copy) << "every copy ended before its child was stopped";

  const std::vector<std::string> left = Entries();
  ASSERT_EQ(left.size(), 1u) << testing::PrintToString(left);
  EXPECT_EQ(left[0].rfind(".", 0), 0u) << left[0] << " looks like a backup";

  ASSERT_EQ(Run(), 1) << log_.back();
  const std::vector<std::string> names = Entries();
  ASSERT_EQ(names.size(), 1u) << testing::PrintToString(names);  // the leftover went
  const std::string copy_folder = record_.folder + "/" + names[0];
  EXPECT_EQ(Names(copy_folder), std::vector<std::string>{"Lodestar.db3"});  // no journal
  ldx::Database::Handle original(platform::Utf8ToUtf16(source).c_str());
  ldx::Database::Handle copy(platform::Utf8ToUtf16(copy_folder + "/Lodestar.db3").c_str());
  ASSERT_TRUE(original && copy);
  EXPECT_EQ(testing_support::DumpRows(copy.get(), "PRAGMA integrity_check"), "ok");
  for (const char* sql : {"SELECT count(*), sum(length(b)), hex(max(substr(b, 1, 16))) FROM ballast",
                          "SELECT mail_to, body FROM t_sendmail"}) {
    EXPECT_EQ(testing_support::DumpRows(copy.get(), sql),
              testing_support::DumpRows(original.get(), sql))
        << sql;
  }
}

// Staged folders are no generations. Another program's, whose maker still
// runs, stays; one whose maker ended goes with the next run.
TEST_F(BackupRunTest, StagedFoldersAreNoGenerationsAndALivingMakersStays) {
  fs::create_directories(record_.folder);
  int error = 0;
  const auto living = platform::StagedFolder::Make(record_.folder, "20240101_030000", &error);
  ASSERT_NE(living, nullptr) << error;
  std::ofstream(living->path() + "/Lodestar.db3") << "being copied";
  const std::string abandoned = ".20240101_020000.partial-a1b2c3";  // nobody holds it
  fs::create_directories(record_.folder + "/" + abandoned);
  fs::create_directories(record_.folder + "/20231231_020000");
  record_.generations = 1;

  ASSERT_EQ(Run(), 1) << log_.back();
  const std::vector<std::string> names = Entries();
  ASSERT_EQ(names.size(), 2u) << testing::PrintToString(names);
  EXPECT_EQ(names[0], fs::path(living->path()).filename());
  EXPECT_TRUE(names[1].rfind("20", 0) == 0 && names[1] != "20231231_020000") << names[1];
  std::ifstream kept(living->path() + "/Lodestar.db3");
  std::string content;
  std::getline(kept, content);
  EXPECT_EQ(content, "being copied");
}

}  // namespace
}  // namespace lodesmng
