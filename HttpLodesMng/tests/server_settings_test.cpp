/*
 * Tests the server settings code: the text and example file name for each file-name pattern, the
 * rewriting of the plugin settings file around the manager's own keys, and a ServerSettings object
 * working on files in a temporary folder. The fixture seeds the plugin settings file before each
 * test, because writing settings fails without it. Writes are checked byte by byte against the
 * 512-byte record layout. Validation messages are collected through a recording ManagerEvents. A
 * file-size limit makes writes fail, and the tests check that both old files stay whole when that
 * happens.
 */
#include "HttpLodesMng/core/server_settings.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>

#include "ldx/core/key_value_file.h"
#include "testing/temp_dir.h"

namespace lodesmng {
namespace {

namespace fs = std::filesystem;

// Stands in for the manager's event sink. It collects each message id with its text, so a test can
// check which message a call showed, if any; activations counts the Activated calls.
class RecordingEvents : public ManagerEvents {
 public:
  void ShowMessage(int id, const std::string& text) override {
    ids.push_back(id);
    texts.push_back(text);
  }
  void Activated() override { ++activations; }
  std::vector<int> ids;
  std::vector<std::string> texts;
  int activations = 0;
};

std::string Read(const std::string& path) {
  return ldx::ReadWholeFile(path, nullptr).value_or("<none>");
}

// Truncates and writes in binary mode, so the content lands byte for byte with no line-end
// translation.
void Write(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

TEST(FileNamePatternTextTest, EveryPatternAndTheDefault) {
  // Patterns 0 to 5 each have their own text; 6 and -1 lie outside that range and fall back to the
  // same text as pattern 0.
  const std::pair<int32_t, std::string_view> cases[] = {
      {0, "*n(*s)-*d"}, {1, "*n-*d"},     {2, "*s-*d"},     {3, "*d-*n"},
      {4, "*d-*s"},     {5, "*d-*n(*s)"}, {6, "*n(*s)-*d"}, {-1, "*n(*s)-*d"}};
  for (const auto& [pattern, text] : cases)
    EXPECT_EQ(FileNamePatternText(pattern), text) << pattern;
}

TEST(FileNamePatternTextTest, ExamplesOfTheRecordedFileSettings) {
  // tm_year counts from 1900 and tm_mon from zero, so the month value 11 set here prints as 12 in
  // the timestamp part of each example.
  std::tm time{};
  time.tm_year = 2026 - 1900;
  time.tm_mon = 11;
  time.tm_mday = 14;
  time.tm_hour = 9;
  time.tm_min = 5;
  time.tm_sec = 7;
  // The examples show *n as the device name, *s as the serial in brackets and *d as the
  // fourteen-digit timestamp, with .qsz added; pattern 9 is out of range and gives the same name
  // as pattern 0.
  const std::pair<int32_t, std::string> cases[] = {{0, "DeviceName(5214AB12)-20261214090507.qsz"},
                                                   {1, "DeviceName-20261214090507.qsz"},
                                                   {2, "5214AB12-20261214090507.qsz"},
                                                   {3, "20261214090507-DeviceName.qsz"},
                                                   {4, "20261214090507-5214AB12.qsz"},
                                                   {5, "20261214090507-DeviceName(5214AB12).qsz"},
                                                   {9, "DeviceName(5214AB12)-20261214090507.qsz"}};
  for (const auto& [pattern, example] : cases) {
    EXPECT_EQ(FileNameExample(pattern, time), example) << pattern;
  }
}

TEST(RewritePluginSettingsTest, ReplacesTheManagersLinesKeepsOthersAndAppendsTheMissingOnes) {
  ldx::HttpSrvSettingsRecord defaults;
  ldx::HttpSrvSettingsRecord chosen;
  chosen.folder = "/srv/Data";
  chosen.separate_serial = 1;
  chosen.save_records = 1;
  chosen.file_name_pattern = 5;
  // With the default record only these five keys are appended when missing, in this order. The
  // C3QszDir, C3QszSeparateSerial and C3SaveQsz lines are rewritten when present (see the save Yes
  // case) but are not added here. A flag other than 1, such as the default, is written as No.
  const std::string appended_defaults =
      "LdxFinchw-C3SaveFileName=*n(*s)-*d\r\n"
      "Plugin-NotificationSettings=[MyLodesDocument]\\HttpLodesSys\\Manager_Settings.dat\r\n"
      "LdxKestrel-RecDir=\r\n"
      "LdxKestrel-RecSeparateSerial=No\r\n"
      "LdxKestrel-RecSave=No\r\n";
  // Whatever line ends the input uses, every output line ends in CR LF, and a last line without a
  // line end gets one.
  struct Case {
    const char* name;
    std::string input;
    const ldx::HttpSrvSettingsRecord* record;
    std::string expected;
  } cases[] = {
      {"empty file", "", &defaults, appended_defaults},
      {"comments and other keys, LF", "# c\nPlugin-Timeout=30\n", &defaults,
       "# c\r\nPlugin-Timeout=30\r\n" + appended_defaults},
      {"no final line end, CR LF", "# c\r\nPlugin-Timeout=30", &defaults,
       "# c\r\nPlugin-Timeout=30\r\n" + appended_defaults},
      {"save Yes while the record says no", "LdxFinchw-C3SaveQsz=Yes\n", &defaults,
       "LdxFinchw-C3SaveQsz=No\r\n" + appended_defaults},
      {"a blank before the key does not match", " LdxKestrel-RecDir=/x\n", &defaults,
       " LdxKestrel-RecDir=/x\r\n" + appended_defaults},
      {"every line present, chosen values",
       "LdxFinchw-C3QszDir=a\nLdxKestrel-RecDir=b\nLdxFinchw-C3QszSeparateSerial=No\n"
       "LdxKestrel-RecSeparateSerial=No\nLdxFinchw-C3SaveQsz=No\nLdxFinchw-C3SaveFileName=x\n"
       "LdxKestrel-RecSave=No\nPlugin-NotificationSettings=D:\\my.dat\nJournalix-Save=1\n",
       &chosen,
       "LdxFinchw-C3QszDir=/srv/Data\r\nLdxKestrel-RecDir=/srv/Data\r\n"
       "LdxFinchw-C3QszSeparateSerial=Yes\r\nLdxKestrel-RecSeparateSerial=Yes\r\n"
       "LdxFinchw-C3SaveQsz=Yes\r\nLdxFinchw-C3SaveFileName=*d-*n(*s)\r\n"
       "LdxKestrel-RecSave=Yes\r\nPlugin-NotificationSettings=D:\\my.dat\r\nJournalix-Save=1\r\n"},
  };
  // Comments, other keys, a key with a blank before it and an existing Plugin-NotificationSettings
  // value all come out unchanged. With the chosen record the folder goes to both directory keys,
  // flags of 1 become Yes and pattern 5 becomes *d-*n(*s).
  for (const Case& c : cases) {
    EXPECT_EQ(RewritePluginSettings(c.input, *c.record), c.expected) << c.name;
  }
}

class ServerSettingsTest : public ::testing::Test {
 protected:
  // dir_ is declared before settings_, so the temporary folder exists when settings_ is built in
  // it.
  ServerSettingsTest() : settings_(dir_.path().string(), &texts_, &events_) {
    Write(settings_.PluginSettingsPath(), "# defaults\r\nPlugin-Timeout=30\r\n");
  }

  testing_support::TempDir dir_;
  ManagerTexts texts_;
  RecordingEvents events_;
  ServerSettings settings_;
};

TEST_F(ServerSettingsTest, RecordHoldsEachFieldAtItsOffsetAndZerosElsewhere) {
  settings_.mutable_record().folder = "/srv/Data";
  settings_.mutable_record().separate_serial = 1;
  settings_.mutable_record().save_records = 1;
  settings_.mutable_record().file_name_pattern = 5;
  ASSERT_EQ(settings_.WriteHttpSrvSettings("192.168.0.10", "8080"), 0);
  EXPECT_TRUE(events_.ids.empty());

  // The record is 512 bytes. The address sits at 0 and the port at 64 as a 4-byte little-endian
  // integer. The folder sits at 68 and ends by 324. separate_serial, save_records and
  // file_name_pattern follow as 4-byte integers at 324, 328 and 332, and unused bytes stay zero.
  std::string expected(512, '\0');
  expected.replace(0, 12, "192.168.0.10");
  // 8080 is 0x1F90, stored low byte first as 0x90 0x1F.
  expected.replace(64, 4, std::string("\x90\x1f\0\0", 4));
  expected.replace(68, 9, "/srv/Data");
  expected.replace(324, 4, std::string("\1\0\0\0", 4));
  expected.replace(328, 4, std::string("\1\0\0\0", 4));
  expected.replace(332, 4, std::string("\5\0\0\0", 4));
  EXPECT_EQ(Read(settings_.RecordPath()), expected);
  EXPECT_EQ(Read(settings_.PluginSettingsPath()).find("LdxKestrel-RecDir=/srv/Data\r\n") !=
                std::string::npos,
            true);

  // A fresh object on the same folder reads the record back, so the layout round-trips.
  ServerSettings reread(dir_.path().string(), &texts_, &events_);
  ASSERT_EQ(reread.ReadHttpSrvSettings(), 0);
  EXPECT_EQ(reread.record().address, "192.168.0.10");
  EXPECT_EQ(reread.record().port, 8080);
  EXPECT_EQ(reread.record().folder, "/srv/Data");
  EXPECT_EQ(reread.record().file_name_pattern, 5);
}

TEST_F(ServerSettingsTest, PluginSettingsKeepTheirModeWhenRewritten) {
  // Two modes are tried in turn, showing that the rewrite keeps whatever mode the file had rather
  // than setting one fixed mode.
  for (const auto mode : {fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
                          fs::perms::owner_read | fs::perms::owner_write}) {
    fs::permissions(settings_.PluginSettingsPath(), mode);
    ASSERT_EQ(settings_.WriteHttpSrvSettings("127.0.0.1", "8080"), 0);
    EXPECT_EQ(fs::status(settings_.PluginSettingsPath()).permissions(), mode);
  }
}

TEST_F(ServerSettingsTest, ReadingAMissingOrShortRecord) {
  // With no record file yet, the read fails and leaves the defaults in place, such as port 80 and
  // save_records -1.
  EXPECT_EQ(settings_.ReadHttpSrvSettings(), -1);
  EXPECT_EQ(settings_.record().port, 80);  // untouched defaults
  EXPECT_EQ(settings_.record().save_records, -1);
  // A 10-byte record is still accepted: the bytes past its end read as zero, so the port comes
  // back as 0.
  Write(settings_.RecordPath(), std::string("10.0.0.1\0\0", 10));
  ASSERT_EQ(settings_.ReadHttpSrvSettings(), 0);
  EXPECT_EQ(settings_.record().address, "10.0.0.1");
  EXPECT_EQ(settings_.record().port, 0);
}

TEST_F(ServerSettingsTest, InvalidFieldsShowTheirMessageAndWriteNothing) {
  const std::string long_folder(256, 'f');
  // Each case breaks one field. The address is empty or 64 characters long. The port is 0, above
  // 65535, not all digits, empty, signed, or too long to fit. The folder is 256 characters long.
  struct Case {
    std::string address;
    std::string port;
    std::string folder;
    int message;
  } cases[] = {
      {"", "80", "", kStrAddressInvalid},
      {std::string(64, '1'), "80", "", kStrAddressInvalid},
      {"127.0.0.1", "0", "", kStrPortInvalid},
      {"127.0.0.1", "65536", "", kStrPortInvalid},
      {"127.0.0.1", "8o", "", kStrPortInvalid},
      {"127.0.0.1", "", "", kStrPortInvalid},
      {"127.0.0.1", "+80", "", kStrPortInvalid},
      {"127.0.0.1", "99999999999", "", kStrPortInvalid},
      {"127.0.0.1", "80", long_folder, kStrFolderTooLong},
  };
  for (const Case& c : cases) {
    // The ids are cleared for each case, so each case must show exactly one message, and it must
    // be its own.
    events_.ids.clear();
    settings_.mutable_record().folder = c.folder;
    EXPECT_EQ(settings_.WriteHttpSrvSettings(c.address, c.port), -1) << c.address << ":" << c.port;
    EXPECT_EQ(events_.ids, std::vector<int>{c.message}) << c.address << ":" << c.port;
    // No write has succeeded in this test so far, so the record file must still be absent.
    EXPECT_FALSE(std::filesystem::exists(settings_.RecordPath()));
  }
  // The text passed to ShowMessage is the table text for that id.
  EXPECT_EQ(events_.texts.back(), texts_.Text(kStrFolderTooLong));
  EXPECT_EQ(texts_.Text(kStrPortInvalid), "ポート番号を正しく設定してください。");

  // These values sit just inside the limits: a 255-character folder, a 63-character address, and
  // ports with a leading zero or at 65535 are all accepted.
  settings_.mutable_record().folder = std::string(255, 'f');
  for (const char* port : {"80", "080", "65535"}) {
    EXPECT_EQ(settings_.WriteHttpSrvSettings(std::string(63, '1'), port), 0) << port;
  }
}

TEST_F(ServerSettingsTest, MissingPluginSettingsIsAFailureNotAnEmptyFile) {
  // With the plugin settings file removed, the write fails with its own message and does not
  // create the file.
  std::filesystem::remove(settings_.PluginSettingsPath());
  EXPECT_EQ(settings_.WriteHttpSrvSettings("127.0.0.1", "80"), -1);
  EXPECT_EQ(events_.ids, std::vector<int>{kStrPluginSettingsFailed});
  EXPECT_FALSE(std::filesystem::exists(settings_.PluginSettingsPath()));
}

// A file-size limit stops writes for every user, root included.
class FileSizeLimit {
 public:
  // Only the soft limit is lowered, which needs no privilege. The old limit and signal handler are
  // kept for the destructor.
  explicit FileSizeLimit(rlim_t bytes) {
    old_handler_ = signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  // Restores both the limit and the handler, so later writes in the test run without the lowered
  // limit.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  sighandler_t old_handler_;
};

TEST_F(ServerSettingsTest, AFailedWriteLeavesTheOldFileWhole) {
  // Seeds a plugin settings file of over 700 bytes, so its rewrite exceeds the 600-byte limit
  // below while the 512-byte record still fits.
  Write(settings_.PluginSettingsPath(), "# " + std::string(700, 'c') + "\r\n");
  ASSERT_EQ(settings_.WriteHttpSrvSettings("127.0.0.1", "8080"), 0);
  const std::string old_record = Read(settings_.RecordPath());
  const std::string old_plugin = Read(settings_.PluginSettingsPath());
  {
    FileSizeLimit limit(100);  // below the record's 512 bytes
    EXPECT_EQ(settings_.WriteHttpSrvSettings("10.0.0.2", "81"), -1);
  }
  // The record write fails first, so neither file changes.
  EXPECT_EQ(events_.ids, std::vector<int>{kStrSettingsWriteFailed});
  EXPECT_EQ(Read(settings_.RecordPath()), old_record);
  EXPECT_EQ(Read(settings_.PluginSettingsPath()), old_plugin);
  {
    FileSizeLimit limit(600);  // the record fits, the rewritten settings file does not
    EXPECT_EQ(settings_.WriteHttpSrvSettings("10.0.0.2", "81"), -1);
  }
  // The ids are not cleared between the two failures, so the second failure's message follows the
  // first.
  EXPECT_EQ(events_.ids, (std::vector<int>{kStrSettingsWriteFailed, kStrPluginSettingsFailed}));
  EXPECT_EQ(Read(settings_.PluginSettingsPath()), old_plugin);
  // Counts the directory entries: only the record and the plugin settings file may remain.
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 2u);  // no temporary file left behind
}

}  // namespace
}  // namespace lodesmng
