#include "Journalix/log_database.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "Journalix/tests/fake_archiver.h"
#include "ldx/core/exception.h"
#include "testing/temp_dir.h"

namespace journalix {
namespace {

TEST(GetNewBackupFilePath, NumbersOnFromTheHighestOwnFile) {
  struct Case {
    std::vector<std::string> present;
    std::string next;
    std::vector<std::string> numbered;  // the .db3 files waiting for the archiver, in order
    std::vector<std::string> waiting;   // beside the current file
  } cases[] = {
      {{}, "LdxLog_0001.db3", {}, {}},
      {{"LdxLog_0007.zip"}, "LdxLog_0008.db3", {}, {}},
      {{"LdxLog_0002.db3", "LdxLog_0010.zip", "LdxLog_0003.db3"},
       "LdxLog_0011.db3",
       {"LdxLog_0002.db3", "LdxLog_0003.db3"},
       {}},
      {{"LdxLog_9999.db3", "LdxLog_10000.db3", "LdxLog_0998.db3"},
       "LdxLog_10001.db3",
       {"LdxLog_0998.db3", "LdxLog_9999.db3", "LdxLog_10000.db3"},
       {}},
      // Files that are not the store's own are ignored, not fatal.
      {{"LdxLog_old.db3", "LdxLog_0050.txt", "notes.zip", "LdxLog_.zip", "LdxLog_0004.db3"},
       "LdxLog_0005.db3",
       {"LdxLog_0004.db3"},
       {}},
      // Files waiting for the backup folder keep their numbers.
      {{"LdxLog_0003.db3", "LdxLog_0001.zip"},
       "LdxLog_0006.db3",
       {"LdxLog_0003.db3"},
       {"LdxLog_0005.db3", "LdxLog_0002.db3"}},
  };
  for (const auto& c : cases) {
    testing_support::TempDir dir;
    std::filesystem::create_directories(dir.file("backup"));
    for (const auto& name : c.present) std::ofstream(dir.file("backup/" + name)) << "x";
    for (const auto& name : c.waiting) std::ofstream(dir.file(name)) << "x";
    LogDatabase db;
    db.current_dir = dir.path().string();
    db.backup_dir = dir.file("backup");
    EXPECT_EQ(db.GetNewBackupFilePath(), dir.file("backup/" + c.next)) << c.next;
    std::vector<std::string> numbered;
    for (const auto& name : c.numbered) numbered.push_back(dir.file("backup/" + name));
    EXPECT_EQ(db.NumberedFiles(), numbered) << c.next;
    // What a start takes on, lowest number first, from both folders.
    std::vector<std::string> left;
    for (const auto& name : c.waiting) left.push_back(dir.file(name));
    left.insert(left.end(), numbered.begin(), numbered.end());
    std::sort(left.begin(), left.end(), [](const std::string& a, const std::string& b) {
      const auto number = [](const std::string& path) {
        const std::string name = std::filesystem::path(path).stem().string();
        return std::stoll(name.substr(name.find('_') + 1));
      };
      return number(a) < number(b);
    });
    EXPECT_EQ(db.FilesLeft(true), left) << c.next;
  }
}

// A copy or an archive under way that a killed move or archiver left goes
// at the next start's sweep; one a living process is making (its lock
// held), and names the store does not make, stay. The files were written
// just now: a sweep that finds their pages still on their way leaves them
// to a later one.
TEST(LogDatabase, RemoveUnheldCopiesTakesOnlyTheStoresOwnUnheldCopies) {
  testing_support::TempDir dir;
  const struct {
    const char* name;
    bool removed;
  } cases[] = {
      {".LdxLog_0003.db3.partial-a1B2c3", true},
      {".LdxLog_0004.db3.partial-held00", false},  // locked below
      {".LdxLog_0005.db3.partial-abc", false},
      {".LdxLog_0006.zip.partial-a1B2c3", false},  // a file: an archive is made in a folder
      {".notes.db3.partial-a1B2c3", false},
      {"LdxLog_0007.db3.partial-a1B2c3", false},
      {"LdxLog_0008.db3", false},
      {".LdxLog_0009.db3.partial-fifo00", false},  // a FIFO: must not block the start
      // The folders of archives under way, with what the archiver wrote.
      {".LdxLog_0010.zip.partial-a1B2c3", true},
      {".LdxLog_0011.zip.partial-held00", false},
      {".LdxLog_0012.db3.partial-dir000", false},  // a copy is a file, never a folder
  };
  for (const auto& c : cases) {
    const std::string name = c.name;
    if (name.find("fifo") != std::string::npos) {
      ASSERT_EQ(mkfifo(dir.file(c.name).c_str(), 0600), 0);
    } else if (name.find("_0006.") == std::string::npos &&
               (name.find(".zip.partial-") != std::string::npos ||
                name.find("dir000") != std::string::npos)) {
      std::filesystem::create_directory(dir.file(c.name));
      std::ofstream(dir.file(name + "/LdxLog.zip")) << "half";
    } else {
      std::ofstream(dir.file(c.name)) << "x";
    }
  }
  const int held = open(dir.file(".LdxLog_0004.db3.partial-held00").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  const int held_folder =
      open(dir.file(".LdxLog_0011.zip.partial-held00").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(flock(held_folder, LOCK_EX), 0);
  const int folder = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  std::vector<std::string> left = HiddenCopies(folder, /*archives=*/true);
  EXPECT_TRUE(WaitFor([&] { return (left = RemoveUnheldCopies(folder, left, {})).empty(); }))
      << testing::PrintToString(left);
  close(folder);
  close(held);
  close(held_folder);
  for (const auto& c : cases)
    EXPECT_EQ(!std::filesystem::exists(dir.file(c.name)), c.removed) << c.name;
}

// An older file is numbered like a full one: in the backup folder where a
// rename takes it there, else waiting beside the current file. Either way
// the store goes on into a fresh current file.
TEST(LogDatabase, OlderCurrentFileIsRotatedAwayBeforeUse) {
  for (const bool backup_missing : {false, true}) {
    SCOPED_TRACE(backup_missing ? "backup folder missing" : "backup folder there");
    testing_support::TempDir dir;
    {
      // A file of an older layout: the table is there, user_version is still 0.
      sqlite3* old = nullptr;
      ASSERT_EQ(sqlite3_open(dir.file("LdxLogCurrent.db3").c_str(), &old), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(old, "CREATE TABLE log_table (id INTEGER PRIMARY KEY)", nullptr,
                             nullptr, nullptr),
                SQLITE_OK);
      sqlite3_close(old);
    }
    LogDatabase db;
    db.current_dir = dir.path().string();
    db.backup_dir = dir.file("backup");
    if (!backup_missing) std::filesystem::create_directories(db.backup_dir);
    std::vector<std::string> rotated;
    db.rotated = [&](const std::string& path) { rotated.push_back(path); };
    db.OpenCurrent();
    const std::string numbered =
        dir.file(backup_missing ? "LdxLog_0001.db3" : "backup/LdxLog_0001.db3");
    EXPECT_EQ(rotated, std::vector<std::string>{numbered});
    EXPECT_TRUE(std::filesystem::exists(numbered));
    EXPECT_EQ(db.row_count(), 0);
    struct stat st;
    ASSERT_EQ(stat(db.CurrentPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The waiting file's number is not given again.
    EXPECT_EQ(db.GetNewBackupFilePath(), dir.file("backup/LdxLog_0002.db3"));
  }
}

// A batch that failed leaves its rows in the file's rollback journal: the
// rotation rolls them back before the file is renamed, so the rows that go
// back to the queue and into the next file are in no other.
TEST(LogDatabase, ARotationRollsBackWhatAFailedCommitLeft) {
  testing_support::TempDir dir;
  LogDatabase db;
  db.current_dir = dir.path().string();
  db.backup_dir = dir.path().string();
  db.Open(db.CurrentPath());
  db.Insert({"tag", "kept", {}});
  db.Close();
  // A writer that dies in the middle of its commit: pages of the file
  // changed, their old contents in the journal.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    sqlite3* db3 = nullptr;
    sqlite3_open(db.CurrentPath().c_str(), &db3);
    sqlite3_exec(db3, "PRAGMA cache_size=1; BEGIN", nullptr, nullptr, nullptr);
    const std::string blob(4096, 'x');
    for (int i = 0; i < 200; ++i) {
      const std::string insert =
          "INSERT INTO log_table (unixtime, localtime, tag, subject, data)"
          " VALUES (0, '', 'tag', 'failed', '" +
          blob + "')";
      sqlite3_exec(db3, insert.c_str(), nullptr, nullptr, nullptr);
    }
    _exit(0);  // no commit, no rollback
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(std::filesystem::exists(db.CurrentPath() + "-journal"));
  ASSERT_FALSE(db.Rotate());
  const std::string numbered = dir.file("LdxLog_0001.db3");
  EXPECT_FALSE(std::filesystem::exists(numbered + "-journal"));
  EXPECT_FALSE(std::filesystem::exists(db.CurrentPath() + "-journal"));
  sqlite3* check = nullptr;
  ASSERT_EQ(sqlite3_open_v2(numbered.c_str(), &check, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(check, "SELECT group_concat(subject) FROM log_table", -1, &stmt, nullptr);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "kept");
  sqlite3_finalize(stmt);
  sqlite3_close(check);

  // A journal a writer was killed beginning (its header still zeros) holds
  // nothing: it goes, and does not hold the rotation up.
  db.Close();
  std::ofstream(db.CurrentPath() + "-journal") << std::string(512, '\0');
  ASSERT_FALSE(db.Rotate());
  EXPECT_TRUE(std::filesystem::exists(dir.file("LdxLog_0002.db3")));
  EXPECT_FALSE(std::filesystem::exists(db.CurrentPath() + "-journal"));
}

TEST(LogDatabase, OpenTwiceIsRefused) {
  testing_support::TempDir dir;
  LogDatabase db;
  db.current_dir = dir.path().string();
  db.Open(db.CurrentPath());
  try {
    db.Open(db.CurrentPath());
    FAIL();
  } catch (const ldx::Exception& e) {
    EXPECT_EQ(e.code, 3047);
  }
}

TEST(LocalStandardTimeText, UsesTheStandardOffsetWithoutDaylightSaving) {
  const char* saved = getenv("TZ");
  const std::string old = saved != nullptr ? saved : "";
  struct Case {
    const char* tz;
    int64_t utc;
    const char* text;
  } cases[] = {
      {"JST-9", 1700008200, "2023-11-15 09:30:00"},                       // 00:30 UTC
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1689381000, "2023-07-15 01:30:00"},  // summer: still +1
      {"UTC0", 0, "1970-01-01 00:00:00"},
  };
  for (const auto& c : cases) {
    setenv("TZ", c.tz, 1);
    EXPECT_EQ(LocalStandardTimeText(c.utc), c.text) << c.tz;
  }
  if (saved != nullptr) {
    setenv("TZ", old.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
}

TEST(SaveTags, AllAloneSavesEveryTag) {
  struct Case {
    std::u16string setting;
    std::u16string tag;
    bool saved;
  } cases[] = {
      {u" ALL\t", u"anything", true}, {u"ALL,X", u"anything", false}, {u"ALL,X", u"ALL", true},
      {u"a, b ,c", u"b", true},       {u"a,b", u"B", false},          {u"a, ,b", u"", true},
  };
  for (const auto& c : cases) {
    LogDatabase db;
    db.saved_tags = ParseSaveTags(c.setting);
    EXPECT_EQ(db.Saves(c.tag), c.saved);
  }
}

}  // namespace
}  // namespace journalix
