#include "Journalix/ldx_log.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>

#include "Journalix/tests/test_host.h"
#include "ldx/core/exception.h"
#include "platform/utf.h"
#include "testing/temp_dir.h"

namespace journalix {
namespace {

namespace fs = std::filesystem;

std::u16string W(const std::string& s) { return platform::Utf8ToUtf16(s); }

// "subject:data|subject:data|..." of one log file, in id order; "NULL" for
// a record without bytes.
std::string Records(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return "<cannot open>";
  }
  std::string out;
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT subject, data FROM log_table ORDER BY id", -1, &stmt, nullptr);
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    if (!out.empty()) out += "|";
    out += reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    out += ":";
    out += sqlite3_column_type(stmt, 1) == SQLITE_NULL
               ? std::string("NULL")
               : std::string(static_cast<const char*>(sqlite3_column_blob(stmt, 1)),
                             sqlite3_column_bytes(stmt, 1));
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return out;
}

class LdxLogTest : public ::testing::Test {
 protected:
  LdxLogTest() {
    settings_.values = {
        {u"Journalix-Save", u"Yes"},
        {u"Journalix-MaxCount", u"1000"},
        {u"Journalix-Dir", W(dir_.file("current"))},
        {u"Journalix-BackupDir", W(dir_.file("backup"))},
        {u"Journalix-CompressBackup", u"No"},
        {u"Journalix-SaveTags", u"ALL"},
    };
  }

  std::unique_ptr<LdxLog> Make() {
    auto log = std::make_unique<LdxLog>(&settings_, &messenger_);
    log->Open();
    return log;
  }

  int CreateCode() {
    try {
      Make();
    } catch (const ldx::Exception& e) {
      return e.code;
    }
    return 0;
  }

  void Put(LdxLog& log, const std::string& subject, const std::string& data) {
    log.Write(u"tag", W(subject).c_str(), reinterpret_cast<const unsigned char*>(data.data()),
              static_cast<int>(data.size()));
  }

  std::string Current() { return dir_.file("current/LdxLogCurrent.db3"); }
  std::string Backup(const std::string& name) { return dir_.file("backup/" + name); }

  testing_support::TempDir dir_;
  MapSettings settings_;
  RecordingMessenger messenger_;
};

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
    for (int i = 1; i <= 7; ++i) Put(*log, "r" + std::to_string(i), "d");
  }
  EXPECT_EQ(Records(Backup("LdxLog_0001.db3")), "r1:d|r2:d|r3:d");
  EXPECT_EQ(Records(Backup("LdxLog_0002.db3")), "r4:d|r5:d|r6:d");
  EXPECT_EQ(Records(Current()), "r7:d");
  EXPECT_TRUE(messenger_.errors().empty());

  // A restart numbers on and appends to the current file.
  {
    auto log = Make();
    for (int i = 8; i <= 10; ++i) Put(*log, "r" + std::to_string(i), "d");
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
    auto log = Make();
    for (int i = 1; i <= 3; ++i) Put(*log, "r" + std::to_string(i), "d");
  }
  EXPECT_TRUE(fs::exists(Backup("LdxLog_0001.zip")));
  EXPECT_FALSE(fs::exists(Backup("LdxLog_0001.db3")));

  // An archiver that fails keeps the only copy of the records.
  settings_.values[u"Journalix-7za"] = u"/bin/false";
  {
    auto log = Make();
    Put(*log, "r4", "d");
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

}  // namespace
}  // namespace journalix
