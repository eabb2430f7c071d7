#include "Journalix/log_database.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "ldx/core/exception.h"
#include "testing/temp_dir.h"

namespace journalix {
namespace {

TEST(GetNewBackupFilePath, NumbersOnFromTheHighestOwnFile) {
  struct Case {
    std::vector<std::string> present;
    std::string next;
    std::vector<std::string> numbered;  // the .db3 files waiting for the archiver, in order
  } cases[] = {
      {{}, "LdxLog_0001.db3", {}},
      {{"LdxLog_0007.zip"}, "LdxLog_0008.db3", {}},
      {{"LdxLog_0002.db3", "LdxLog_0010.zip", "LdxLog_0003.db3"},
       "LdxLog_0011.db3",
       {"LdxLog_0002.db3", "LdxLog_0003.db3"}},
      {{"LdxLog_9999.db3", "LdxLog_10000.db3", "LdxLog_0998.db3"},
       "LdxLog_10001.db3",
       {"LdxLog_0998.db3", "LdxLog_9999.db3", "LdxLog_10000.db3"}},
      // Files that are not the store's own are ignored, not fatal.
      {{"LdxLog_old.db3", "LdxLog_0050.txt", "notes.zip", "LdxLog_.zip", "LdxLog_0004.db3"},
       "LdxLog_0005.db3",
       {"LdxLog_0004.db3"}},
  };
  for (const auto& c : cases) {
    testing_support::TempDir dir;
    for (const auto& name : c.present) std::ofstream(dir.file(name)) << "x";
    LogDatabase db;
    db.backup_dir = dir.path().string();
    EXPECT_EQ(db.GetNewBackupFilePath(), dir.file(c.next)) << c.next;
    std::vector<std::string> numbered;
    for (const auto& name : c.numbered) numbered.push_back(dir.file(name));
    EXPECT_EQ(db.NumberedFiles(), numbered) << c.next;
  }
}

// A copy a killed move left goes at the next start; one a living process
// is making (its lock held), and names the store does not make, stay.
TEST(LogDatabase, RemoveAbandonedCopiesTakesOnlyTheStoresOwnUnheldCopies) {
  testing_support::TempDir dir;
  const struct {
    const char* name;
    bool removed;
  } cases[] = {
      {".LdxLog_0003.db3.partial-a1B2c3", true},
      {".LdxLog_0004.db3.partial-held00", false},  // locked below
      {".LdxLog_0005.db3.partial-abc", false},
      {".LdxLog_0006.zip.partial-a1B2c3", false},
      {".notes.db3.partial-a1B2c3", false},
      {"LdxLog_0007.db3.partial-a1B2c3", false},
      {"LdxLog_0008.db3", false},
  };
  for (const auto& c : cases) std::ofstream(dir.file(c.name)) << "x";
  const int held = open(dir.file(".LdxLog_0004.db3.partial-held00").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  LogDatabase db;
  db.backup_dir = dir.path().string();
  db.RemoveAbandonedCopies();
  close(held);
  for (const auto& c : cases)
    EXPECT_EQ(!std::filesystem::exists(dir.file(c.name)), c.removed) << c.name;
}

TEST(LogDatabase, OlderCurrentFileIsRotatedAwayBeforeUse) {
  testing_support::TempDir dir;
  {
    // A file of an older layout: the table is there, user_version is still 0.
    sqlite3* old = nullptr;
    ASSERT_EQ(sqlite3_open(dir.file("LdxLogCurrent.db3").c_str(), &old), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(old, "CREATE TABLE log_table (id INTEGER PRIMARY KEY)", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    sqlite3_close(old);
  }
  LogDatabase db;
  db.current_dir = dir.path().string();
  db.backup_dir = dir.path().string();
  db.OpenCurrent();
  EXPECT_TRUE(std::filesystem::exists(dir.file("LdxLog_0001.db3")));
  EXPECT_EQ(db.row_count(), 0);
  struct stat st;
  ASSERT_EQ(stat(db.CurrentPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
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
