// Recorded-data uploads (command 3) in process: the document's checks, the
// dump, the file name and the recorded-data file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "LdxFinchw/c3_data.h"
#include "LdxFinchw/c3_run.h"
#include "LdxFinchw/tests/finchw_test_support.h"
#include "ldx/plugin/xml/xml_helper.h"
#include "platform/utf.h"
#include "testing/temp_dir.h"

namespace finchw_test {
namespace {

using LdxFinchw::C3Data;
using LdxFinchw::C3Run;

C3Data Parsed(const std::string& xml) {
  C3Data data;
  data.Parse(xml.data(), xml.data() + xml.size());
  return data;
}

// Replaces the first `from` in `text` by `to`.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  // A missing `from` records a test failure and returns the text unchanged, so a mistyped pattern
  // shows up instead of quietly testing the good document.
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(C3Data, ParsesTheDocument) {
  C3Doc doc;
  doc.serial = "1234abcd";  // read as hexadecimal
  doc.serial = "5018abcd";
  doc.timeDiff = "-540";
  const C3Data d = Parsed(doc.Xml() + "\r\n");  // the part keeps its CR LF
  EXPECT_EQ(d.serial, 0x5018ABCDu);
  EXPECT_EQ(d.model, u"Finch L-12");
  EXPECT_EQ(d.name, u"Room1");
  EXPECT_EQ(d.groupName, u"Floor");
  // time_diff is given in minutes and kept in seconds: -540 * 60 = -32400.
  EXPECT_EQ(d.timeDiff, -540 * 60);
  EXPECT_EQ(d.timeZone, u"JST");
  EXPECT_EQ(d.recordUnixTime, 1700000000);
  EXPECT_EQ(d.currentUnixTime, 1700000120);
  EXPECT_EQ(d.dataId, 100);
  EXPECT_EQ(d.count, 3);
  EXPECT_EQ(d.batt, 4);
  EXPECT_EQ(d.interval, 60);
  EXPECT_EQ(d.ch1Name, u"Temp");
  EXPECT_EQ(d.ch2Unit, u"C");
  EXPECT_EQ(d.ch2Type, 208);
  // Channel data stays as raw bytes, two per sample, low byte first.
  EXPECT_EQ(d.ch1Data, (std::vector<uint8_t>{101, 0, 102, 0, 103, 0}));
}

TEST(C3Data, RefusesDocumentsOfAnotherShape) {
  const std::string good = C3Doc().Xml();
  // zero and one show, at the end, that documents with no sample or a single sample still parse.
  C3Doc zero;
  zero.ch1 = zero.ch2 = {};
  C3Doc one;
  one.ch1 = {5};
  one.ch2 = {6};
  // Replaced changes only the first match, so cases that must alter an element present in both
  // channels, such as the serial or unix_time, nest two calls.
  struct Case {
    std::string xml;
    int code;
  } cases[] = {
      {"<file><base/>", 100200},
      {"<!DOCTYPE file><file/>", 100201},
      {"<other/>", 100201},
      {Replaced(good, "</group>", "</group><group/>"), 100220},
      {Replaced(good, "<std_bias>0</std_bias><dst_bias>0</dst_bias>",
                "<dst_bias>0</dst_bias><std_bias>0</std_bias>"),
       100246},
      {Replaced(good, "<time_diff>540<", "<time_diff>5.5<"), 100245},
      {Replaced(good, "<time_diff>540<", "<time_diff> 540<"), 100245},
      {Replaced(good, "<time_diff>540<", "<time_diff><"), 100245},
      {Replaced(good, "<time_diff>540<", "<time_diff>99999999<"), 100245},  // beyond 32 bits x 60
      {Replaced(good, "<num>0</num>", "<num>00</num>"), 100262},
      {Replaced(Replaced(good, "50180001", "002C0000"), "50180001", "002C0000"), 100302},
      {Replaced(good, "<model>Finch L-12</model><num>", "<model></model><num>"), 100304},
      {Replaced(Replaced(good, "<ch><num>1<", "<ch><num>X<"), "<ch><num>2<", "<ch><num>1<"),
       100362},
      {Replaced(Replaced(good, "<ch><num>1<", "<ch><num>3<"), "<ch><num>2<", "<ch><num>1<"),
       100363},
      {Replaced(good, "<ch><num>2<", "<ch><num>1<"), 100321},
      {Replaced(Replaced(good, "<ch><num>2<", "<ch><num>1<"), "<ch><num>1<", "<ch><num>2<"),
       100320},
      {Replaced(good, "valid=\"true\"", "valid=\"TRUE\""), 100386},
      {Replaced(good, "<batt>4<", "<batt>6<"), 100390},
      {Replaced(good, "<interval>60<", "<interval>0<"), 100409},
      {Replaced(good, "<count>3<", "<count>40000<"), 100416},
      {Replaced(good, "<data>ZQBmAGcA<", "<data>ZQBm!AGcA<"), 100414},
      {Replaced(good, "<data>ZQBmAGcA<", "<data>ZQBmAGcAaA==<"), 100415},
      {Replaced(good, "<batt>4</batt>", "<batt>5</batt>"), 100324},
      {Replaced(Replaced(good, "<unix_time>1700000120<", "<unix_time>1700000121<"),
                "<unix_time>1700000120<", "<unix_time>1700000121<"),
       100340},
      {Replaced(Replaced(one.Xml(), "<unix_time>1700000000</unix_time><time_str>",
                         "<unix_time>1700000001</unix_time><time_str>"),
                "<unix_time>1700000000</unix_time><time_str>",
                "<unix_time>1700000001</unix_time><time_str>"),
       100341},
      {Replaced(good, "<data_id>100<", "<data_id>4294967296<"), 100406},  // beyond its field
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    // A case that parses is a failure; a refusal must carry the case's code.
    try {
      Parsed(c.xml);
      ADD_FAILURE() << "parsed";
    } catch (const ldx::Exception& e) {
      EXPECT_EQ(e.code, c.code);
      // Only the unclosed document, code 100200, comes with a nonzero sub code.
      EXPECT_EQ(e.subCode != 0, c.code == 100200);
    }
  }
  EXPECT_EQ(Parsed(zero.Xml()).count, 0);
  EXPECT_EQ(Parsed(one.Xml()).count, 1);
}

TEST(C3Data, DumpLayout) {
  C3Doc doc;
  doc.ch1 = {0x0102};
  doc.ch2 = {0x0304};
  C3Data d = Parsed(doc.Xml());
  std::vector<uint8_t> dump;
  d.Dump(dump);
  const auto text = [](const std::string& s) {
    // A dumped text is a 16-bit little-endian byte count followed by the UTF-16LE units: 'JST'
    // gives 6, 0, 'J', 0, 'S', 0, 'T', 0.
    std::vector<uint8_t> out = {static_cast<uint8_t>(2 * s.size()), 0};
    for (char c : s) out.insert(out.end(), {static_cast<uint8_t>(c), 0});
    return out;
  };
  // The dump opens with the class name padded with zeros to 30 bytes; the -1 leaves out the
  // literal's terminating zero.
  std::vector<uint8_t> want(std::begin("LdxFinchw.C3Data"), std::end("LdxFinchw.C3Data") - 1);
  want.resize(30, 0);
  const auto append = [&](std::vector<uint8_t> bytes) {
    want.insert(want.end(), bytes.begin(), bytes.end());
  };
  // The serial 0x50180001 follows, low byte first.
  append({1, 0, 0x01, 0x00, 0x18, 0x50});
  append(text("Finch L-12"));
  append(text("Room1"));
  append({0x90, 0x7E, 0, 0, 0, 0, 0, 0});  // 32400, 0, 0
  append(text("JST"));
  // Two 8-byte little-endian times follow, each 1700000000, which is 0x6553F100.
  append({0x00, 0xF1, 0x53, 0x65, 0, 0, 0, 0, 0x00, 0xF1, 0x53, 0x65, 0, 0, 0, 0});
  append({100, 0, 1, 0});
  append(text("Floor"));
  append({4, 60, 0});
  append(text("Temp"));
  append(text("C"));
  // Channel 1's type 13 leads its block, which ends with the sample 0x0102, low byte first.
  append({13, 2, 0, 0x02, 0x01});
  append(text("Humid"));
  append(text("C"));
  append({208, 2, 0, 0x04, 0x03});
  ASSERT_EQ(dump.size(), want.size());
  // Compared byte by byte, so a mismatch reports its offset.
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(dump[i], want[i]) << "byte " << i;
}

TEST(C3Run, FileNamesFromTheTemplate) {
  C3Doc doc;
  doc.serial = "1A2B3C4D";
  C3Data d;
  d.serial = 0x1A2B3C4D;
  d.name = u"Room1";
  // TZ is pinned to UTC so the *d stamp does not depend on the machine's zone; it is unset again
  // at the end.
  setenv("TZ", "UTC", 1);
  tzset();
  const int64_t t = 1637940330;  // 2021-11-26 15:25:30 UTC
  // *n gives the name, *s the serial in upper-case hexadecimal, and *d the time from year to
  // second. ** is a literal star, and an unknown pair such as *q stays as written. .qsz is
  // appended in each case, even to an empty pattern.
  struct Case {
    std::u16string pattern;
    std::u16string want;
  } cases[] = {
      {u"*n(*s)-*d", u"Room1(1A2B3C4D)-20211126152530.qsz"},
      {u"**x*", u"*x.qsz"},
      {u"a*qb", u"a*qb.qsz"},
      {u"", u".qsz"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(C3Run::MakeQszFileName(c.pattern, t, d), c.want) << platform::Utf16ToUtf8(c.pattern);
  }
  // Each name is refused: a parent step, a wildcard, a backslash, a colon, a control character, or
  // a leading dot, which also covers the bare '.qsz' that an empty pattern yields.
  for (const std::u16string name :
       {u"../x.qsz", u"x?y.qsz", u"a\\b.qsz", u"a:b.qsz", u"a\x01.qsz", u".qsz", u".x.qsz"}) {
    EXPECT_FALSE(C3Run::IsSafeFileName(name)) << platform::Utf16ToUtf8(name);
  }
  // Spaces and parentheses, which the *n(*s) pattern produces, are accepted.
  EXPECT_TRUE(C3Run::IsSafeFileName(u"Room 1 (1A2B3C4D)-20211126152530.qsz"));
  unsetenv("TZ");
  tzset();
}

TEST(C3Run, TheRecordedDataFile) {
  C3Doc doc;
  doc.timeDiff = "-540";
  doc.ch1 = {1, 2};
  doc.ch2 = {3, 4};
  const C3Data d = Parsed(doc.Xml());
  testing_support::TempDir dir;
  const std::string path = dir.file("Room1.qsz");
  // A file of the same name exists before the save; one entry afterwards shows the save replaced
  // it and left no other file beside it.
  std::ofstream(path) << "an older file of the same name";
  korvex::XmlElement root;
  C3Run::BuildQszTree(d, u"Room1.qsz", u"LdxFinchw.dll Ver.1.30", root);
  ASSERT_EQ(korvex::XmlHelper::save("UTF-8", platform::Utf8ToUtf16(path).c_str(), root), 0);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);  // nothing left beside it

  std::stringstream content;
  content << std::ifstream(path).rdbuf();
  const std::string text = content.str();
  // rfind from position 0 is a prefix check: the declaration and the root with its four attributes
  // must open the file.
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<file author=\"LdxFinchw.dll "
                       "Ver.1.30\" format=\"recorded_data\" name=\"Room1.qsz\" version=\"1.23\">",
                       0),
            0u)
      << text;
  // Empty values are written as open and close tags, not self-closed.
  EXPECT_NE(text.find("<upper_limit></upper_limit>"), std::string::npos);
  EXPECT_NE(text.find("<record_prop></record_prop>"), std::string::npos);
  // Channel 2's name element carries the channel name in its tag attribute and the logger name as
  // text.
  EXPECT_NE(text.find("<name tag=\"Humid\">Room1</name>"), std::string::npos);
  // The line's CR is a character reference, so readers get CR LF back.
  EXPECT_NE(text.find("<data>AwAEAA==&#13;\n</data>"), std::string::npos) << text;

  korvex::XmlElement back;
  ASSERT_EQ(korvex::XmlHelper::parse(text.data(), static_cast<int>(text.size()), back), 0);
  // The root holds base, the group, and one element per channel.
  ASSERT_EQ(back.children.size(), 4u);
  EXPECT_EQ(back.children[0]->name, u"base");
  EXPECT_EQ(back.children[1]->getChild(u"name")->text, u"Floor");
  const korvex::XmlElement& ch2 = *back.children[3];
  std::vector<std::u16string> names;
  for (const auto& child : ch2.children) names.push_back(child->name);
  EXPECT_EQ(names, (std::vector<std::u16string>{
                       u"serial", u"model", u"name", u"num", u"time_diff", u"std_bias", u"dst_bias",
                       u"time_zone", u"type", u"unix_time", u"data_id", u"interval", u"count",
                       u"data", u"upper_limit", u"lower_limit", u"scale_expr", u"record_prop"}));
  // The file keeps time_diff in minutes, the value posted, though C3Data holds seconds.
  EXPECT_EQ(ch2.getChild(u"time_diff")->text, u"-540");
  EXPECT_EQ(ch2.getChild(u"num")->text, u"2");
  // 4 bytes: 8 Base64 characters and the line's CR LF.
  EXPECT_EQ(ch2.getChild(u"data")->text, u"AwAEAA==\r\n");
}

}  // namespace
}  // namespace finchw_test
