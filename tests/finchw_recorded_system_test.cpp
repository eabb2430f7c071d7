// Network loggers upload recorded data (command 3) to the real server with
// the real log store: the reply, the dump, the recorded-data file, the
// stored block, the settings-first rule and the refused uploads.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>

#include "LdxFinchw/c3_data.h"
#include "LdxFinchw/c5/tests/c5_warn_body.h"
#include "LdxFinchw/tests/finchw_test_support.h"
#include "ldx/plugin/xml/xml_helper.h"
#include "platform/utf.h"
#include "tests/finchw_server.h"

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
  // Samples a to b of one series: number n at 60 n seconds, values n and
  // 1000 + n, as a logger that resends sends them again.
  const auto span = [](int a, int b) {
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
  };
  const std::string blocks =
      "SELECT index_id, ch, count, prior_index_id, division_reason_id, "
      "first_data_time - 1700000000, last_data_id FROM t_recdata ORDER BY index_id, ch";
  ASSERT_EQ(PostC3(span(0, 9)), "R=3,0\r\n");
  ASSERT_EQ(PostC3(span(20, 29)), "R=3,0\r\n");
  // 10-19 fill the gap, 20-29 are held, 30-34 follow them.
  EXPECT_EQ(PostC3(span(10, 34)), "R=3,0\r\n");
  const std::vector<std::string> four = {
      "1|1|10|0|0|0|9",    "1|2|10|0|0|0|9",    "2|1|10|1|3|1200|29", "2|2|10|1|3|1200|29",
      "3|1|10|0|0|600|19", "3|2|10|0|0|600|19", "4|1|5|3|3|1800|34",  "4|2|5|3|3|1800|34"};
  EXPECT_EQ(Rows(blocks), four);
  // Again, and a late upload inside the stored samples: nothing is new.
  EXPECT_EQ(PostC3(span(10, 34)), "R=3,0\r\n");
  EXPECT_EQ(PostC3(span(3, 6)), "R=3,0\r\n");
  EXPECT_EQ(Rows(blocks), four);
  EXPECT_EQ(Value("SELECT hex(record) FROM t_recdata WHERE index_id = 4 AND ch = 2"),
            "06040704080409040A04");
  EXPECT_EQ(server_->Terminate(), 0);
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
