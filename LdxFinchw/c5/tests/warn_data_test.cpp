/*
 * Tests ldx::WarnData::Read and ldx::WarnData::PreCheck against the sample body kBodyA. Each
 * failure case is made by replacing text in kBodyA and checking the code that is thrown. Read
 * works on a parsed element tree. PreCheck only searches the raw text, so a body can pass one and
 * fail the other. The Read and PreCheck wrappers pass the string's bytes as a begin/end pointer
 * range.
 */
#include "LdxFinchw/c5/warn_data.h"

#include <gtest/gtest.h>

#include "LdxFinchw/c5/tests/c5_warn_body.h"
#include "testing/ldx_code.h"

namespace {

using c5test::Replace;
using testing_support::ThrownCode;

// A model-12 logger: channel 1 above its upper limit (id 5, 86 F over 80),
// channel 2 normal without id, battery normal.
const std::string kBodyA =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<file format=\"warning\" version=\"1.00\" name=\"n\">"
    "<prms><created_time>1700000000</created_time><time_diff>540</time_diff>"
    "<std_bias>0</std_bias><dst_bias>60</dst_bias></prms>"
    "<device serial=\"52180001\" model=\"L-12\" name=\"Cellar\">"
    "<batt state=\"1\"><unix_time>1700000100</unix_time><value>4</value></batt>"
    "<ext_ps state=\"0\"/>"
    "<ch num=\"1\" state=\"2\"><name>Temp</name><unix_time>1700000200</unix_time><id>5</id>"
    "<value>86</value><unit>F</unit><upper_limit>80</upper_limit><lower_limit></lower_limit></ch>"
    "<ch num=\"2\" state=\"1\"><name>Hum</name><unix_time></unix_time><id></id>"
    "<value>45</value><unit>%</unit><upper_limit></upper_limit><lower_limit></lower_limit></ch>"
    "</device></file>\r\n";

ldx::WarnData::File Read(const std::string& body) {
  const auto* data = reinterpret_cast<const uint8_t*>(body.data());
  return ldx::WarnData::Read(data, data + body.size());
}

void PreCheck(const std::string& body) {
  const auto* data = reinterpret_cast<const uint8_t*>(body.data());
  ldx::WarnData::PreCheck(data, data + body.size());
}

TEST(WarnData, ReadsTheBody) {
  // The "+60" edit shows that the signed prms readers accept a leading plus sign.
  const auto file = Read(Replace(kBodyA, "<dst_bias>60", "<dst_bias>+60"));
  EXPECT_EQ(file.version, u"1.00");
  EXPECT_EQ(file.name, u"n");
  EXPECT_FALSE(file.sample.has_value());
  EXPECT_EQ(file.prms.time_diff, 540);
  EXPECT_EQ(file.prms.dst_bias, 60);
  ASSERT_EQ(file.devices.size(), 1u);
  const auto& device = file.devices[0];
  // The serial attribute "52180001" is read as hex digits, not decimal.
  EXPECT_EQ(device.serial, 0x52180001u);
  EXPECT_EQ(device.name, u"Cellar");
  ASSERT_TRUE(device.batt.has_value());
  EXPECT_EQ(device.batt->value, 4);
  ASSERT_TRUE(device.ext_ps.has_value());
  EXPECT_EQ(device.ext_ps->state, 0);
  // The ext_ps state is 0, so no unix_time is read and time stays empty.
  EXPECT_FALSE(device.ext_ps->time.has_value());
  EXPECT_FALSE(device.input.has_value());
  ASSERT_EQ(device.channels.size(), 2u);
  EXPECT_EQ(device.channels[0].id, 5);
  EXPECT_EQ(device.channels[0].value, u"86");
  // Channel 2 has an empty id and an empty unix_time, and both are kept as no value rather than
  // zero.
  EXPECT_FALSE(device.channels[1].id.has_value());
  EXPECT_FALSE(device.channels[1].unix_time.has_value());
  EXPECT_NO_THROW(PreCheck(kBodyA));

  // A state-0 channel carries num and state alone; a bare device is valid.
  const auto bare = Read(
      "<file format=\"warning\" version=\"1\"><prms><created_time>1</created_time>"
      "<time_diff>-540</time_diff><std_bias>0</std_bias><dst_bias>0</dst_bias></prms>"
      "<device serial=\"52180001\" model=\"m\" name=\"\"><ch num=\"1\" state=\"0\"/></device>"
      "<device serial=\"0x1\" model=\"m\" name=\"\"/></file>");
  // The second device has no children at all and is still read. Its serial "0x1" gives 0 because
  // hex reading stops at the first non-digit.
  ASSERT_EQ(bare.devices.size(), 2u);
  EXPECT_FALSE(bare.devices[0].channels[0].name.has_value());
  EXPECT_EQ(bare.devices[1].serial, 0u);  // reading stops at the "x"
  // The dst_bias and time_diff readers take a negative number such as -540.
  EXPECT_EQ(bare.prms.time_diff, -540);
}

TEST(WarnData, EachFaultHasItsCode) {
  struct Case {
    std::string from, to;
    int code;
  };
  // Codes step up from each element's base code by fixed offsets. For batt the base is 101640
  // (state missing), then +1 for "x", +2 for 3, +3 for no unix_time, +4 for -1, +5 for no value,
  // +6 for "four" and +7 for 6. Unparseable XML gives 101600. The last case turns channel 1 into
  // state 3 with an empty lower_limit and a non-empty value.
  const Case cases[] = {
      {"</file>", "", 101600},
      {"<file ", "<files ", 101600},  // end tag no longer matches
      {"format=\"warning\" ", "", 101602},
      {"format=\"warning\"", "format=\"warn\"", 101603},
      {"version=\"1.00\" ", "", 101604},
      {"prms>", "p>", 101610},
      {"<created_time>1700000000</created_time>", "", 101611},
      {">1700000000<", "><", 101612},
      {">1700000000<", ">1e9<", 101613},
      {"<time_diff>540</time_diff>", "", 101614},
      {">540<", "><", 101615},
      {">540<", ">40000<", 101616},  // beyond 16 bits
      {"<std_bias>0</std_bias>", "", 101617},
      {"<dst_bias>60</dst_bias>", "", 101620},
      {">60<", ">60m<", 101622},
      {"serial=\"52180001\" ", "", 101631},
      {"model=\"L-12\" ", "", 101632},
      {"name=\"Cellar\"", "", 101633},
      {"batt state=\"1\"", "batt", 101640},
      {"batt state=\"1\"", "batt state=\"x\"", 101641},
      {"batt state=\"1\"", "batt state=\"3\"", 101642},
      {"<unix_time>1700000100</unix_time>", "", 101643},
      {">1700000100<", ">-1<", 101644},
      {"<value>4</value>", "", 101645},
      {"<value>4</value>", "<value>four</value>", 101646},
      {"<value>4</value>", "<value>6</value>", 101647},
      {"<ext_ps state=\"0\"/>", "<ext_ps/>", 101650},
      {"<ext_ps state=\"0\"/>", "<ext_ps state=\"1\"/>", 101653},
      {"<ext_ps state=\"0\"/>", "<input state=\"3\"/>", 101662},
      {"<ext_ps state=\"0\"/>", "<comm state=\"1\"><unix_time>x</unix_time></comm>", 101704},
      {"num=\"1\" ", "", 101670},
      {"num=\"1\"", "num=\"a\"", 101671},
      {"num=\"1\"", "num=\"0\"", 101672},
      {" state=\"2\"", "", 101673},
      {"state=\"2\"", "state=\"-2\"", 101674},
      {"state=\"2\"", "state=\"7\"", 101675},
      {"<name>Temp</name>", "", 101676},
      {"<unix_time>1700000200</unix_time>", "", 101677},
      {">1700000200<", ">now<", 101678},
      {"<id>5</id>", "", 101679},
      {"<id>5</id>", "<id>+5</id>", 101680},
      {"<id>5</id>", "<id>256</id>", 101681},
      {"<value>86</value>", "", 101682},
      {">86<", ">12,5<", 101683},
      {"<unit>F</unit>", "", 101684},
      {"<upper_limit>80</upper_limit>", "", 101685},
      {">80<", ">8O<", 101686},
      {">80<", "><", 101687},
      {"<lower_limit></lower_limit><", "<", 101688},
      {"<lower_limit></lower_limit></ch><ch", "<lower_limit>x</lower_limit></ch><ch", 101689},
      {"state=\"2\"><name>Temp</name><unix_time>1700000200</unix_time><id>5</id>"
       "<value>86</value><unit>F</unit><upper_limit>80</upper_limit>",
       "state=\"3\"><name>Temp</name><unix_time>1700000200</unix_time><id>5</id>"
       "<value>86</value><unit>F</unit><upper_limit>80</upper_limit>",
       101690},
  };
  for (const Case& c : cases) {
    const std::string body = Replace(kBodyA, c.from, c.to);
    // Guards each case: if `from` is not in kBodyA, the body would be unchanged and the case would
    // prove nothing.
    ASSERT_NE(body, kBodyA) << c.from;
    EXPECT_EQ(ThrownCode([&] { Read(body); }), c.code) << c.from << " -> " << c.to;
  }
  // Values the decimal rule accepts; a state-1 channel needs no limit.
  EXPECT_NO_THROW(Read(Replace(kBodyA, ">86<", ">1e3<")));
  EXPECT_NO_THROW(Read(Replace(kBodyA, ">86<", ">-0.5<")));
  // The upper-limit check applies only to state 2, so an empty limit passes once the channel is
  // state 1.
  EXPECT_NO_THROW(Read(Replace(Replace(kBodyA, ">80<", "><"), "state=\"2\"", "state=\"1\"")));
}

TEST(WarnData, PreCheck) {
  struct Case {
    std::string from, to;
    int code;
  };
  // kBodyA has two "<ch" and two "/ch". The "<ch" case expects 101372, which means no "<ch"
  // remains, so Replace changes every occurrence.
  const Case cases[] = {
      {"</file>", "", 101370},   {"</prms>", "", 101371},
      {"<ch", "<x", 101372},     {"</ch><ch num=\"2\"", "<ch num=\"2\"", 101373},
      {"</device>", "", 101374},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ThrownCode([&] { PreCheck(Replace(kBodyA, c.from, c.to)); }), c.code) << c.from;
  }
  // A state-0 channel written as an empty element is read, but fails here.
  const std::string empty = Replace(
      kBodyA,
      "<ch num=\"2\" state=\"1\"><name>Hum</name><unix_time></unix_time><id></id>"
      "<value>45</value><unit>%</unit><upper_limit></upper_limit><lower_limit></lower_limit></ch>",
      "<ch num=\"2\" state=\"0\"/>");
  // "<ch num=\"2\" state=\"0\"/>" has no "/ch", so there are two openings against one closing.
  EXPECT_NO_THROW(Read(empty));
  EXPECT_EQ(ThrownCode([&] { PreCheck(empty); }), 101373);
}

}  // namespace
