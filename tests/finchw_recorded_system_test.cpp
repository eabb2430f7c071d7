// Network loggers upload recorded data (command 3) to the real server with
// the real log store: the reply, the dump, the recorded-data file, the
// stored block, the settings-first rule and the refused uploads.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "LdxFinchw/c3_data.h"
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

}  // namespace
}  // namespace system_test
