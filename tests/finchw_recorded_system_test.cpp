// Network loggers upload recorded data (command 3) to the real server with
// the real log store: the reply, the dump, the recorded-data file, the
// stored block, the settings-first rule and the refused uploads.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "LdxFinchw/c3_data.h"
#include "LdxFinchw/c5/tests/c5_warn_body.h"
#include "LdxFinchw/tests/finchw_test_support.h"
#include "ldx/plugin/xml/xml_helper.h"
#include "ldx/core/format.h"
#include "platform/utf.h"
#include "tests/finchw_server.h"
#include "tests/stored_records.h"

namespace system_test {
namespace {

using finchw_test::C3Doc;
using finchw_test::Content;
using finchw_test::FinchAPart;
using finchw_test::Part;
using finchw_test::Request;
namespace fs = std::filesystem;

constexpr uint32_t kFinchL12 = 0x50180001;
constexpr uint32_t kFinchA29 = 0x503A0001;

class FinchwRecordedTest : public FinchwServerTest {
 protected:
  std::string PostC3(const C3Doc& doc, uint32_t head = kFinchL12) {
    return Send(Request("POST", Part(Content(3, head) + doc.Xml()))).body;
  }

  // Every stored sample of channel 1 of the logger `serial` as "n:value", n
  // its time's place in the 60 s series from 1700000000.
  std::multiset<std::string> StoredSamples(uint32_t serial) const {
    std::multiset<std::string> out;
    for (const std::string& row :
         Rows("SELECT r.first_data_time - 1700000000, r.count, hex(r.record) FROM t_recdata r "
              "JOIN t_recdata_index i ON i.id = r.index_id JOIN t_device d ON d.id = i.device_id "
              "WHERE r.ch = 1 AND d.serial = '" + Serial(serial) + "'")) {
      const size_t a = row.find('|'), b = row.find('|', a + 1);
      const int first = std::stoi(row.substr(0, a));
      const int count = std::stoi(row.substr(a + 1, b - a - 1));
      AddRecords(out, first / 60, count, row.substr(b + 1));
    }
    return out;
  }

  static std::string Serial(uint32_t serial) { return korvex::Format("%08X", serial); }

  // Samples a to b of one series: number n at 60 n seconds, values n and
  // 1000 + n, as a logger that resends sends them again.
  static C3Doc Span(int a, int b) {
    C3Doc doc;
    doc.first = 1700000000 + int64_t{60} * a;
    doc.dataId = b;
    doc.ch1.clear();
    doc.ch2.clear();
    for (int n = a; n <= b; ++n) {
      doc.ch1.push_back(static_cast<uint16_t>(n));
      doc.ch2.push_back(static_cast<uint16_t>(1000 + n));
    }
    return doc;
  }

  // Runs `sql` on the host's database beside the host.
  void Exec(const std::string& sql) const {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(DatabasePath().c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << sql << ": " << (error != nullptr ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
  }

  std::vector<fs::path> QszFiles() const {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
      if (entry.path().extension() == ".qsz") files.push_back(entry.path());
    }
    return files;
  }
};

TEST_F(FinchwRecordedTest, AnUploadIsDumpedSavedAndStored) {
  settings_["LdxFinchw-C3SaveQsz"] = "Yes";
  settings_["LdxFinchw-C3QszSeparateSerial"] = "Yes";
  UseLogStore("LdxFinchw.C3Data");
  StartServer();
  const C3Doc doc;
  EXPECT_EQ(PostC3(doc), "R=3,0\r\n");
  ExpectRecord(0, kFinchL12, u"Room1", u"Recorded data received from network logger");

  EXPECT_EQ(Rows("SELECT r.ch, r.count, r.prior_index_id, r.division_reason_id, hex(r.record) "
                 "FROM t_recdata r ORDER BY r.ch"),
            (std::vector<std::string>{"1|3|0|0|650066006700", "2|3|0|0|C900CA00CB00"}));
  EXPECT_EQ(Value("SELECT count(*) FROM t_latest_device_info_ch WHERE has_value = 1"), "2");

  const std::vector<fs::path> files = QszFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].parent_path(), root_ / "qsz" / "50180001");
  EXPECT_TRUE(std::regex_match(files[0].filename().string(),
                               std::regex(R"(Room1\(50180001\)-\d{14}\.qsz)")))
      << files[0];
  std::string text;
  {
    std::ifstream in(files[0]);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  korvex::XmlElement root;
  ASSERT_EQ(korvex::XmlHelper::parse(text.data(), static_cast<int>(text.size()), root), 0);
  EXPECT_EQ(root.attributes[u"name"], platform::Utf8ToUtf16(files[0].filename().string()));
  EXPECT_EQ(root.attributes[u"author"], u"LdxFinchw.dll Ver.1.30");
  ASSERT_EQ(root.children.size(), 4u);
  EXPECT_EQ(root.children[2]->getChild(u"data")->text, u"ZQBmAGcA\r\n");

  EXPECT_EQ(server_->Terminate(), 0);
  LdxFinchw::C3Data parsed;
  const std::string xml = doc.Xml();
  parsed.Parse(xml.data(), xml.data() + xml.size());
  std::vector<uint8_t> dump;
  parsed.Dump(dump);
  EXPECT_EQ(LogStoreData("LdxFinchw.C3Data"),
            std::vector<std::string>{std::string(dump.begin(), dump.end())});
}

TEST_F(FinchwRecordedTest, AnUploadFillingAGapAndReachingOverANewerBlockStoresEachSampleOnce) {
  StartServer();
  const std::string blocks =
      "SELECT index_id, ch, count, prior_index_id, division_reason_id, "
      "first_data_time - 1700000000, last_data_id FROM t_recdata ORDER BY index_id, ch";
  ASSERT_EQ(PostC3(Span(0, 9)), "R=3,0\r\n");
  ASSERT_EQ(PostC3(Span(20, 29)), "R=3,0\r\n");
  // 10-19 fill the gap, 20-29 are held, 30-34 follow them.
  EXPECT_EQ(PostC3(Span(10, 34)), "R=3,0\r\n");
  const std::vector<std::string> four = {
      "1|1|10|0|0|0|9",    "1|2|10|0|0|0|9",    "2|1|10|1|3|1200|29", "2|2|10|1|3|1200|29",
      "3|1|10|0|0|600|19", "3|2|10|0|0|600|19", "4|1|5|3|3|1800|34",  "4|2|5|3|3|1800|34"};
  EXPECT_EQ(Rows(blocks), four);
  // Again, and a late upload inside the stored samples: nothing is new.
  EXPECT_EQ(PostC3(Span(10, 34)), "R=3,0\r\n");
  EXPECT_EQ(PostC3(Span(3, 6)), "R=3,0\r\n");
  EXPECT_EQ(Rows(blocks), four);
  EXPECT_EQ(Value("SELECT hex(record) FROM t_recdata WHERE index_id = 4 AND ch = 2"),
            "06040704080409040A04");
  EXPECT_EQ(server_->Terminate(), 0);
}

// Uploads whose blocks were committed while the latest rows' commit was
// refused (answered R=0,0), with an older upload stored after a newer one:
// the latest rows stay behind, the block with the highest id is not the
// newest in time, and the logger resends both. Each sample is stored once
// and each resend is answered as held.
TEST_F(FinchwRecordedTest, ResendsAreHeldWhateverOrderTheBlocksWereStoredIn) {
  StartServer();
  const std::string blocks =
      "SELECT index_id, ch, count, prior_index_id, division_reason_id, "
      "first_data_time - 1700000000, last_data_id FROM t_recdata ORDER BY index_id, ch";
  ASSERT_EQ(PostC3(Span(1, 96)), "R=3,0\r\n");
  Exec(
      "CREATE TRIGGER refuse_latest BEFORE UPDATE ON t_latest_device_info_ch "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_EQ(PostC3(Span(103, 108)).substr(0, 7), "R=0,0\r\n");
  EXPECT_EQ(PostC3(Span(97, 102)).substr(0, 7), "R=0,0\r\n");
  Exec("DROP TRIGGER refuse_latest");
  const std::vector<std::string> stored = {"1|1|96|0|0|60|96",   "1|2|96|0|0|60|96",
                                           "2|1|6|1|3|6180|108", "2|2|6|1|3|6180|108",
                                           "3|1|6|0|0|5820|102", "3|2|6|0|0|5820|102"};
  ASSERT_EQ(Rows(blocks), stored);
  EXPECT_EQ(Rows("SELECT rec_last_data_time - 1700000000 FROM t_latest_device_info_ch"),
            (std::vector<std::string>{"5760", "5760"}));

  EXPECT_EQ(PostC3(Span(97, 102)), "R=3,0\r\n");
  EXPECT_EQ(PostC3(Span(103, 108)), "R=3,0\r\n");
  EXPECT_EQ(Rows(blocks), stored);
  std::multiset<std::string> once;
  AddRecords(once, 1, 108, [] {
    std::string hex;
    for (int n = 1; n <= 108; ++n) hex += korvex::Format("%02X00", n);
    return hex;
  }());
  EXPECT_EQ(StoredSamples(kFinchL12), once);
  EXPECT_EQ(Rows("SELECT ch, sum(count) FROM t_recdata GROUP BY ch"),
            (std::vector<std::string>{"1|108", "2|108"}));
  EXPECT_EQ(server_->Terminate(), 0);
  const std::string log = server_->Stderr();
  size_t held = 0;
  for (size_t at = log.find("Room1 : records=0 held=6"); at != std::string::npos;
       at = log.find("Room1 : records=0 held=6", at + 1)) {
    ++held;
  }
  EXPECT_EQ(held, 2u) << log;
}

// A sample at a stored time is held only when both channels hold it as
// stored; new values at stored times (a logger whose clock went back, a
// changed sample) are stored as new data, a wholly held resend writes no
// row at all, and the latest state only moves forward. Each case has a
// logger of its own with samples 0-59 stored (values 100 + n and 1000 + n
// at 1700000000 + 60 n, data number n).
TEST_F(FinchwRecordedTest, ChangedSamplesAtStoredTimesAreStoredAndTheLatestStateMovesOnlyForward) {
  // Samples numbered from `number` on, at the times of samples from `at`
  // on, with values from `value` on; the sample at offset `changed` gets
  // 999 on channel 1.
  const auto posted = [](int number, int at, int count, int value, int changed = -1,
                         int batt = 4) {
    C3Doc doc;
    doc.first = 1700000000 + int64_t{60} * at;
    doc.dataId = number + count - 1;
    doc.batt = batt;
    doc.ch1.clear();
    doc.ch2.clear();
    for (int k = 0; k < count; ++k) {
      doc.ch1.push_back(static_cast<uint16_t>(k == changed ? 999 : value + k));
      doc.ch2.push_back(static_cast<uint16_t>(value + 900 + k));
    }
    return doc;
  };
  const struct Case {
    const char* what;
    std::vector<C3Doc> posts;  // after the history; the last is the case's
    const char* stored;        // the last post's new samples of channel 1, "n:value" by time
    const char* log;           // its line
    const char* latest;        // per channel: rec_last_data_time - 1700000000, rec_data_raw
  } cases[] = {
      {"clock back 30 intervals, new values, data numbers going on",
       {posted(60, 30, 30, 500)},
       "30:500 31:501 32:502 33:503 34:504 35:505 36:506 37:507 38:508 39:509 40:510 41:511 "
       "42:512 43:513 44:514 45:515 46:516 47:517 48:518 49:519 50:520 51:521 52:522 53:523 "
       "54:524 55:525 56:526 57:527 58:528 59:529",
       "records=30 held=0", "3540|159 3540|1059"},
      {"window resent with one sample changed", {posted(40, 40, 10, 140, 5)}, "45:999",
       "records=1 held=9", "3540|159 3540|1059"},
      {"true resend with another battery level", {posted(30, 30, 10, 130, -1, 2)}, "",
       "records=0 held=10", "3540|159 3540|1059"},
      {"gap filled late", {posted(70, 70, 10, 170), posted(60, 60, 10, 160)},
       "60:160 61:161 62:162 63:163 64:164 65:165 66:166 67:167 68:168 69:169",
       "records=10 held=0", "4740|179 4740|1079"},
  };

  StartServer();
  std::vector<std::string> lines;
  for (size_t u = 0; u < std::size(cases); ++u) {
    const Case& c = cases[u];
    SCOPED_TRACE(c.what);
    const uint32_t serial = 0x50180011 + static_cast<uint32_t>(u);
    const std::string name = "Logger" + std::to_string(u);
    const auto send = [&](C3Doc doc) {
      doc.serial = Serial(serial);
      doc.name = name;
      return PostC3(doc, serial);
    };
    ASSERT_EQ(send(posted(0, 0, 60, 100)), "R=3,0\r\n");
    for (size_t k = 0; k + 1 < c.posts.size(); ++k) ASSERT_EQ(send(c.posts[k]), "R=3,0\r\n");
    const std::string device = "(SELECT id FROM t_device WHERE serial = '" + Serial(serial) + "')";
    const std::string rows =
        "SELECT (SELECT count(*) FROM t_battery), i.*, c.* FROM t_latest_device_info i "
        "JOIN t_latest_device_info_ch c ON c.device_id = i.device_id WHERE i.device_id = " + device;
    const std::vector<std::string> latestRows = Rows(rows);
    const std::multiset<std::string> before = StoredSamples(serial);
    EXPECT_EQ(send(c.posts.back()), "R=3,0\r\n");
    const std::string stored = Added(before, StoredSamples(serial));
    EXPECT_EQ(stored, c.stored);
    std::string latest;
    for (const std::string& row : Rows("SELECT rec_last_data_time - 1700000000, rec_data_raw FROM "
                                       "t_latest_device_info_ch WHERE device_id = " + device +
                                       " ORDER BY ch")) {
      latest += (latest.empty() ? "" : " ") + row;
    }
    EXPECT_EQ(latest, c.latest);
    if (stored.empty()) {
      EXPECT_EQ(Rows(rows), latestRows) << "a held upload writes nothing";
    }
    lines.push_back(name + " : " + c.log);
  }
  EXPECT_EQ(server_->Terminate(), 0);
  const std::string log = server_->Stderr();
  for (const std::string& line : lines) EXPECT_NE(log.find(line), std::string::npos) << line;
}

TEST_F(FinchwRecordedTest, FinchALoggersPostTheirSettingsFirst) {
  StartServer();
  C3Doc doc;
  doc.serial = "503A0001";
  const std::string request =
      Request("POST", FinchAPart(Content(3, kFinchA29) + doc.Xml()), finchw_test::kFinchAAgent);
  EXPECT_EQ(Send(request).body, "R=0,2\r\nerror code=100502\r\n");
  EXPECT_FALSE(NextRecord(300));
  EXPECT_EQ(Value("SELECT count(*) FROM t_recdata"), "0");

  const finchw_test::Block settings = finchw_test::SampleC4DataFinchA(kFinchA29);
  ASSERT_EQ(Send(Request("POST", FinchAPart(Content(4, kFinchA29) + settings.bytes),
                         finchw_test::kFinchAAgent))
                .body,
            "R=4,0\r\n");
  ASSERT_TRUE(NextRecord());
  EXPECT_EQ(Send(request).body, "R=3,0\r\n");
  EXPECT_EQ(Value("SELECT count(*) FROM t_recdata"), "2");
  EXPECT_EQ(server_->Terminate(), 0);
}

TEST_F(FinchwRecordedTest, RefusedUploads) {
  settings_["LdxFinchw-C3SaveQsz"] = "Yes";
  StartServer();
  C3Doc up;
  up.name = "../x";
  C3Doc question;
  question.name = "x?y";
  std::string swapped = C3Doc().Xml();
  swapped.replace(swapped.find("<std_bias>0</std_bias><dst_bias>0</dst_bias>"), 44,
                  "<dst_bias>0</dst_bias><std_bias>0</std_bias>");
  struct Case {
    std::string payload;
    std::string error;
  } cases[] = {
      {up.Xml(), "100600(1020)"},
      {question.Xml(), "100600(1020)"},
      {"<other/>", "100201"},
      {swapped, "100246"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    EXPECT_EQ(Send(Request("POST", Part(Content(3, kFinchL12) + c.payload))).body,
              "R=0,0\r\nerror code=" + c.error + "\r\nc=3\r\n");
    auto record = NextRecord();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->level, 1);
  }
  EXPECT_TRUE(QszFiles().empty());
  EXPECT_EQ(Value("SELECT count(*) FROM t_recdata"), "0");
  EXPECT_EQ(server_->Terminate(), 0);
}

// A FINCH-W logger's warning (path A) between two recorded-data uploads:
// the channels keep the properties the uploads gave them, so the second
// upload continues the first one's block with the limits of the settings.
TEST_F(FinchwRecordedTest, APathAWarningKeepsTheRecordedChainAndItsLimits) {
  StartServer();
  finchw_test::Block settings = finchw_test::SampleC4Data(kFinchL12);
  settings.U8(32, 13).U8(33, 208);  // temperature and humidity, as the uploads post them
  ASSERT_EQ(Send(Request("POST", Part(Content(4, kFinchL12) + settings.bytes))).body, "R=4,0\r\n");
  const C3Doc doc;
  ASSERT_EQ(PostC3(doc), "R=3,0\r\n");
  const std::string limits =
      "SELECT c.ch, p.name, p.type, p.upper_limit_is_enabled, p.lower_limit_is_enabled, "
      "p.upper_limit_raw, p.lower_limit_raw FROM t_latest_device_info_ch c "
      "JOIN t_ch_property p ON p.id = c.ch_property_id ORDER BY c.ch";
  const std::vector<std::string> before = Rows(limits);
  ASSERT_EQ(before,
            (std::vector<std::string>{"1|Temp|13|1|1|500|65436", "2|Humid|208|0|0|800|36864"}));
  const std::vector<std::string> properties = Rows("SELECT * FROM t_device_property");
  const std::vector<std::string> chProperties = Rows("SELECT * FROM t_ch_property ORDER BY id");

  // The logger as the uploads named it, its first channel above its limit.
  std::string warning = c5test::Replace(c5test::kFinchWBody, "model=\"L-12\" name=\"Cellar\"",
                                        "model=\"Finch L-12\" name=\"Room1\"");
  warning = c5test::Replace(warning, "<name>Hum</name>", "<name>Humid</name>");
  ASSERT_EQ(Send(Request("POST", Part(Content(5, kFinchL12) + warning))).body,
            "R=5,0\r\n" + std::string(14, '\0'));
  EXPECT_EQ(Value("SELECT type || '/' || status || '/' || logger_warning_id FROM t_warning"),
            "7/1/5");
  EXPECT_EQ(Value("SELECT warning_id = (SELECT id FROM t_warning) FROM t_latest_device_info_ch "
                  "WHERE ch = 1"),
            "1");
  EXPECT_EQ(Rows(limits), before);
  EXPECT_EQ(Rows("SELECT * FROM t_device_property"), properties);  // the uploads' row was found
  // The warning's own channel descriptions, without limits, are the only
  // new ones; they name the warning's rows, not the channels.
  EXPECT_EQ(Rows("SELECT name, interval, type, upper_limit_is_enabled, lower_limit_is_enabled, "
                 "upper_limit_raw, lower_limit_raw FROM t_ch_property WHERE id > " +
                 std::to_string(chProperties.size()) + " ORDER BY id"),
            (std::vector<std::string>{"Temp|0|13|0|0|0|0", "Humid|0|208|0|0|0|0"}));
  EXPECT_EQ(Value("SELECT count(*) FROM t_latest_device_info_ch WHERE ch_property_id > " +
                  std::to_string(chProperties.size())),
            "0");

  ASSERT_EQ(PostC3(doc.Next(2)), "R=3,0\r\n");
  EXPECT_EQ(
      Rows("SELECT ch, count, prior_index_id, division_reason_id, hex(record) FROM "
           "t_recdata ORDER BY ch"),
      (std::vector<std::string>{"1|5|0|0|65006600670068006900", "2|5|0|0|C900CA00CB00CC00CD00"}));
  EXPECT_EQ(Rows(limits), before);
  EXPECT_EQ(server_->Terminate(), 0);
}

// Two loggers whose recorded-data files get one name (a template without
// the serial): neither replaces the other's file, and both are owner-only.
TEST_F(FinchwRecordedTest, SavedFilesNeverReplaceAnotherLoggersFile) {
  settings_["LdxFinchw-C3SaveQsz"] = "Yes";
  settings_["LdxFinchw-C3SaveDB"] = "No";
  settings_["LdxFinchw-C3SaveFileName"] = "*n";
  StartServer();
  C3Doc one;
  C3Doc other;
  other.serial = "50180002";
  EXPECT_EQ(PostC3(one), "R=3,0\r\n");
  EXPECT_EQ(PostC3(other, 0x50180002), "R=3,0\r\n");
  EXPECT_EQ(PostC3(other, 0x50180002), "R=3,0\r\n");
  C3Doc hidden;
  hidden.name = ".Room1";
  EXPECT_EQ(PostC3(hidden), "R=0,0\r\nerror code=100600(1020)\r\nc=3\r\n");

  const fs::path folder = root_ / "qsz";
  std::map<std::string, std::string> serials;  // file name -> serial it holds
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::ifstream in(entry.path());
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    korvex::XmlElement root;
    ASSERT_EQ(korvex::XmlHelper::parse(text.data(), static_cast<int>(text.size()), root), 0);
    const std::string name = entry.path().filename().string();
    EXPECT_EQ(root.attributes[u"name"], platform::Utf8ToUtf16(name));
    serials[name] = platform::Utf16ToUtf8(root.getChild(u"base")->getChild(u"serial")->text);
    struct stat info {};
    ASSERT_EQ(stat(entry.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
  }
  EXPECT_EQ(serials, (std::map<std::string, std::string>{{"Room1.qsz", "50180001"},
                                                         {"Room1_50180002.qsz", "50180002"},
                                                         {"Room1_50180002_2.qsz", "50180002"}}));
  struct stat info {};
  ASSERT_EQ(stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(server_->Terminate(), 0);
}

// The codes of uploads the store cannot take or the reader cannot read.
TEST_F(FinchwRecordedTest, ReplyCodesOfUnreadableAndUnknownUploads) {
  StartServer();
  C3Doc unknown;
  unknown.serial = "F0180001";  // a destination without a product row
  struct Case {
    std::string payload;
    uint32_t head;
    std::string error;
  } cases[] = {
      {unknown.Xml(), 0xF0180001, "101020"},
      {"<file><base>", kFinchL12, "100200(4601)"},
      // Refused by the reader before its first element: an empty document,
      // whose root is not "file".
      {"no XML at all", kFinchL12, "100201"},
      {"<!DOCTYPE file [<!ENTITY x \"y\">]><file/>", kFinchL12, "100201"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    EXPECT_EQ(Send(Request("POST", Part(Content(3, c.head) + c.payload))).body,
              "R=0,0\r\nerror code=" + c.error + "\r\nc=3\r\n");
  }
  EXPECT_EQ(Value("SELECT count(*) FROM t_device"), "0");
  EXPECT_EQ(server_->Terminate(), 0);
}

}  // namespace
}  // namespace system_test
