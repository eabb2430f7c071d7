/*
 * Checks how a posted warning body is parsed, read into a C5WarnDataFile and then checked. Read
 * chains ParseC5WarnBody, which fills an XML tree, with ReadC5WarnDataFile, which builds the
 * struct from that tree; CheckC5WarnDataFile runs afterwards on the finished struct. Each fault
 * case edits kBody with Replace and compares the code that ThrownCode reports. Faults found while
 * reading must surface from Read itself, while those in ChecksAfterReading must pass Read and
 * surface only from the later check.
 */
#include "LdxFinchw/c5/c5_warn_data_file.h"

#include <gtest/gtest.h>

#include "LdxFinchw/c5/error_codes.h"
#include "LdxFinchw/c5/tests/c5_warn_body.h"
#include "testing/ldx_code.h"

namespace {

using c5test::kBody;
using c5test::Replace;
using testing_support::ThrownCode;

// Any exception from parsing or reading passes straight out of Read, so ThrownCode around a call
// to Read sees the first code that either step raises.
C5WarnDataFile Read(const std::string& body) {
  korvex::XmlElement root;
  ParseC5WarnBody(reinterpret_cast<const uint8_t*>(body.data()), static_cast<int64_t>(body.size()),
                  root);
  return ReadC5WarnDataFile(root);
}

TEST(C5WarnDataFile, ReadsTheBody) {
  // time_diff and dst_bias are posted in minutes and stored in seconds: -540 becomes -540 × 60 =
  // -32400, and 60 becomes 3600.
  const C5WarnDataFile file = Read(Replace(kBody, "<time_diff>540", "<time_diff>-540"));
  EXPECT_EQ(file.version, u"1.01");
  EXPECT_EQ(file.prms.created_time, 1700000000);
  EXPECT_EQ(file.prms.time_diff, -32400);
  EXPECT_EQ(file.prms.dst_bias, 3600);
  // std_bias carries a select attribute, empty as it is, and dst_bias carries none; that presence
  // alone gives std_selected true and dst_selected false.
  EXPECT_TRUE(file.prms.std_selected);
  EXPECT_FALSE(file.prms.dst_selected);
  EXPECT_EQ(file.device.serial, c5test::kSerial);
  EXPECT_EQ(file.device.model, u"WA-29");
  EXPECT_EQ(file.device.group, u"G1");
  EXPECT_EQ(file.device.battery.code, C5WarnDataFile::kBatteryNormal);
  EXPECT_EQ(file.device.battery.time, 1700000100);
  EXPECT_EQ(file.device.battery.value, 5);
  ASSERT_EQ(file.device.channels.size(), 2u);
  const auto& ch1 = file.device.channels[0];
  EXPECT_EQ(ch1.code, C5WarnDataFile::kChUpper);
  EXPECT_EQ(ch1.id, 7);
  EXPECT_EQ(ch1.unix_time, 1700000200);
  EXPECT_EQ(ch1.value, u"30.5");
  EXPECT_EQ(ch1.upper_limit, u"30.0");
  const auto& ch2 = file.device.channels[1];
  EXPECT_EQ(ch2.code, C5WarnDataFile::kChNormal);
  // Channel 2's empty id and empty unix_time read as 0 instead of raising a code.
  EXPECT_EQ(ch2.id, 0);
  EXPECT_EQ(ch2.unix_time, 0);
  EXPECT_NO_THROW(CheckC5WarnDataFile(file));
}

// Posted state numbers are mapped, not copied: battery 2 reads as 10 and 80 as 9; channel 3 reads
// as 12, 4 as 13, 80 as 9 and 81 as 3.
TEST(C5WarnDataFile, StateCodesAndSerials) {
  struct Case {
    const char* batt;
    int battCode;
    const char* ch;
    int chCode;
  };
  for (const Case& c : {Case{"1", 1, "1", 1}, Case{"2", 10, "3", 12}, Case{"80", 9, "4", 13},
                        Case{"1", 1, "80", 9}, Case{"1", 1, "81", 3}}) {
    // The first Replace touches only the batt element and the second only channel 1, so each case
    // sets the two states independently.
    const auto file = Read(
        Replace(Replace(kBody, "batt state=\"1\"", std::string("batt state=\"") + c.batt + "\""),
                "num=\"1\" state=\"2\"", std::string("num=\"1\" state=\"") + c.ch + "\""));
    EXPECT_EQ(file.device.battery.code, c.battCode) << c.batt;
    EXPECT_EQ(file.device.channels[0].code, c.chCode) << c.ch;
  }
  // The serial attribute is read as hex, and a nine-digit value that overflows 32 bits also gives
  // 0xFFFFFFFF, with no code thrown.
  EXPECT_EQ(Read(Replace(kBody, "503A0001", "ffffffff")).device.serial, 0xFFFFFFFFu);
  EXPECT_EQ(Read(Replace(kBody, "503A0001", "1503A0001")).device.serial, 0xFFFFFFFFu);
}

TEST(C5WarnDataFile, EachFaultHasItsCode) {
  struct Case {
    std::string from, to;
    int code;
  };
  // Replace changes every occurrence, so a from text such as prms> or batt renames the opening and
  // closing tags together. Several faults share a code: a non-integer and a 20-digit created_time
  // both give 102322, a missing or a second device both give 102314, and a missing second or an
  // extra third channel both give 102347.
  const Case cases[] = {
      {"format=\"warning\" ", "", 102310},
      {"format=\"warning\"", "format=\"Warning\"", 102311},
      {"version=\"1.01\" ", "", 102312},
      {"prms>", "params>", 102313},
      {"created_time>", "created>", 102320},
      {">1700000000<", "><", 102321},
      {">1700000000<", ">17e8<", 102322},
      {">1700000000<", ">99999999999999999999<", 102322},
      {"time_diff>", "diff>", 102323},
      {">540<", "><", 102324},
      {">540<", ">+-540<", 102325},
      {">540<", ">3000000000<", 102325},
      {"std_bias", "std", 102326},
      {">0</std_bias>", "></std_bias>", 102327},
      {">0</std_bias>", ">1.5</std_bias>", 102328},
      {"dst_bias", "dst", 102329},
      {">60<", "><", 102330},
      {">60<", ">x<", 102331},
      {"device", "unit", 102314},
      {"</device>", "</device><device/>", 102314},
      {"serial=\"503A0001\"", "id=\"1\"", 102340},
      {"503A0001", "", 102341},
      {"503A0001", "503A000G", 102341},
      {"model=\"WA-29\"", "", 102342},
      {"WA-29", "", 102343},
      {"name=\"Store\"", "", 102344},
      {"group=\"G1\"", "", 102345},
      {"batt", "battery", 102346},
      {"batt state=\"1\"", "batt", 102350},
      {"batt state=\"1\"", "batt state=\"-1\"", 102351},
      {"batt state=\"1\"", "batt state=\"3\"", 102352},
      {"<unix_time>1700000100</unix_time>", "", 102353},
      {">1700000100<", ">1.7<", 102354},
      {"<value>5</value>", "", 102355},
      {"<value>5</value>", "<value>-5</value>", 102356},
      {"num=\"1\" ", "", 102360},
      {"num=\"1\"", "num=\"one\"", 102361},
      {" state=\"2\"", "", 102362},
      {"state=\"2\"", "state=\"+2\"", 102363},
      {"state=\"2\"", "state=\"5\"", 102364},
      {"<name>Temp</name>", "", 102365},
      {"<unix_time>1700000200</unix_time>", "", 102366},
      {">1700000200<", ">-1<", 102367},
      {"<id>7</id>", "", 102368},
      {"<id>7</id>", "<id>3000000000</id>", 102369},
      {"<value>30.5</value>", "", 102370},
      {">30.5<", ">30,5<", 102371},
      {"<unit>C</unit>", "", 102372},
      {"<upper_limit>30.0</upper_limit>", "", 102373},
      {">30.0<", ">high<", 102374},
      {"<lower_limit></lower_limit>", "", 102375},
      {">10</lower", ">01.0</lower", 102376},
      {"<ch num=\"2\" state=\"1\"><name>Hum</name><unix_time></unix_time><id></id>"
       "<value>45</value><unit>%</unit><upper_limit></upper_limit><lower_limit>10</lower_limit>"
       "</ch>",
       "", 102347},
      {"</device>",
       "<ch num=\"3\" state=\"1\"><name>X</name><unix_time/><id/><value/><unit/>"
       "<upper_limit/><lower_limit/></ch></device>",
       102347},
  };
  for (const Case& c : cases) {
    const std::string body = Replace(kBody, c.from, c.to);
    // Stops on a from text that no longer occurs in kBody, which would otherwise test the valid
    // body instead of the fault.
    ASSERT_NE(body, kBody) << c.from;
    EXPECT_EQ(ThrownCode([&] { Read(body); }), c.code) << c.from << " -> " << c.to;
  }
}

// These bodies read without error, and their codes come only from CheckC5WarnDataFile. Examples
// are a zero created_time (102510), select on both biases or on neither (102511), and a channel
// numbered 3 (102542).
TEST(C5WarnDataFile, ChecksAfterReading) {
  struct Case {
    std::string from, to;
    int code;
  };
  const Case cases[] = {
      {"version=\"1.01\"", "version=\"1.00\"", 102500},
      {">1700000000<", ">0<", 102510},
      {"<dst_bias>", "<dst_bias select=\"1\">", 102511},
      {"<std_bias select=\"\">", "<std_bias>", 102511},
      {"503A0001", "0", 102520},
      {"name=\"Store\"", "name=\"\"", 102522},
      {"503A0001", "500F0001", 102523},  // model code 7
      {"num=\"1\"", "num=\"3\"", 102542},
      {"<name>Temp</name>", "<name></name>", 102543},
  };
  for (const Case& c : cases) {
    // Read sits outside ThrownCode here, so a body that already fails while reading ends the test
    // with an exception instead of a wrong code.
    const C5WarnDataFile file = Read(Replace(kBody, c.from, c.to));
    EXPECT_EQ(ThrownCode([&] { CheckC5WarnDataFile(file); }), c.code) << c.from << " -> " << c.to;
  }
  // Channels posted as 2, 1 are refused, not reordered.
  const std::string swapped =
      Replace(Replace(Replace(kBody, "num=\"1\"", "num=\"x\""), "num=\"2\"", "num=\"1\""),
              "num=\"x\"", "num=\"2\"");
  // The x step keeps the second rename from undoing the first. The result posts channel 2 first
  // and gets the same 102542 as a channel numbered 3.
  EXPECT_EQ(ThrownCode([&] { CheckC5WarnDataFile(Read(swapped)); }), 102542);
}

TEST(C5WarnDataFile, ParseFailures) {
  korvex::XmlElement root;
  // A null buffer gives 102300, a negative size gives 102301, and a truncated document gives
  // 102302 together with a nonzero subCode from the parser.
  EXPECT_EQ(ThrownCode([&] { ParseC5WarnBody(nullptr, 0, root); }), 102300);
  const uint8_t byte = '<';
  EXPECT_EQ(ThrownCode([&] { ParseC5WarnBody(&byte, -1, root); }), 102301);
  const std::string broken = "<file format=\"warning\"><prms>";
  try {
    ParseC5WarnBody(reinterpret_cast<const uint8_t*>(broken.data()),
                    static_cast<int64_t>(broken.size()), root);
    ADD_FAILURE() << "a broken document was parsed";
  } catch (const ldx::Exception& e) {
    EXPECT_EQ(e.code, 102302);
    EXPECT_NE(e.subCode, 0);
  }
  // A document type declaration is refused before the first element: no
  // root, which the command answers with its own code.
  const std::string doctype = "<!DOCTYPE file [<!ENTITY x \"y\">]><file/>";
  // Parsing returns without throwing yet leaves root unnamed, so the caller has to test the name
  // itself.
  ParseC5WarnBody(reinterpret_cast<const uint8_t*>(doctype.data()),
                  static_cast<int64_t>(doctype.size()), root);
  EXPECT_TRUE(root.name.empty());
}

}  // namespace
