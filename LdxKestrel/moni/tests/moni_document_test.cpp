// The monitoring-data document without a server: model names, the reader's
// and the checks' codes, scale expressions and the split into samples.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "LdxKestrel/moni/model_table.h"
#include "LdxKestrel/moni/moni_data_file.h"
#include "LdxKestrel/moni/remote_unit_check.h"
#include "LdxKestrel/testing/kestrel_requests.h"
#include "ldx/plugin/xml/xml_helper.h"

namespace {

using kestrel_testing::MoniChannel;
using kestrel_testing::MoniDocument;
using kestrel_testing::MoniGroup;
using kestrel_testing::MoniRemote;
using kestrel_testing::Recorded;
using kestrel_testing::Replace;

// Fixed base time; Samples prints each sample's time relative to it.
constexpr uint32_t kT0 = 1765000000;

// A reader failure becomes ldx::Exception 501000 with the reader's code, so Code reports it like
// any check code.
std::shared_ptr<MoniDataFile> Parse(const std::string& xml) {
  korvex::XmlElement root;
  const int rc = korvex::XmlHelper::parse(xml.data(), static_cast<int>(xml.size()), root);
  if (rc != 0) throw ldx::Exception(501000, rc);
  return MoniDataFile::parse(root);
}

// "code,subcode" of parsing and checking `xml`, or "none".
std::string Code(const std::string& xml) {
  // Parsing and checking throw through one lambda, so a case names whichever stage rejects it
  // first.
  return settings_testing::Code([&] { Parse(xml)->check(); });
}

// One group with one remote unit that has one channel; the defaults pass every check, as the
// "good" case shows, so each case fails only on what it changes.
MoniDocument One(const MoniChannel& channel, const std::string& model = "Kestrel R-64",
                 uint32_t serial = settings_testing::kPipitA1Serial) {
  MoniRemote remote;
  remote.model = model;
  remote.serial = serial;
  remote.channels = {channel};
  MoniDocument document;
  document.groups = {MoniGroup{1, "G1", {remote}}};
  return document;
}

TEST(ModelTable, NamesAndCodes) {
  EXPECT_EQ(ModelTable::findByName(u"Kestrel R-92"), 92);
  EXPECT_EQ(ModelTable::findByName(u"Kestrel RG-92"), 92);
  EXPECT_EQ(ModelTable::findByName(u"Kestrel R-97-TC"), 265);
  EXPECT_EQ(ModelTable::findByName(u"Model MG-41"), 41);
  EXPECT_EQ(ModelTable::findByName(u"kestrel r-92"), std::nullopt);
  EXPECT_EQ(ModelTable::findByName(u"Kestrel R-92 "), std::nullopt);
  EXPECT_EQ(ModelTable::findByCode(6), nullptr);
  ASSERT_NE(ModelTable::findByCode(44), nullptr);
  EXPECT_EQ(ModelTable::findByCode(44)->name, u"Kestrel B-44");
}

// Each case makes a single textual replacement in a document that passes, so its expected code
// comes from that change alone.
TEST(MoniDataFile, ReaderAndCheckCodes) {
  const std::string good = One(Recorded(kT0, 10, 3)).xml();
  struct Case {
    const char* name;
    std::string xml;
    std::string code;
  } cases[] = {
      {"good", good, "none"},
      {"version 1.25", Replace(good, "version=\"1.26\"", "version=\"1.25\""), "501807,0"},
      {"version no number", Replace(good, "version=\"1.26\"", "version=\"x\""), "501806,0"},
      {"no version", Replace(good, "version=\"1.26\"", ""), "501805,0"},
      {"wrong format", Replace(good, "current_readings", "readings"), "501802,0"},
      {"signed time_diff", Replace(good, "<time_diff>540", "<time_diff>-540"), "501117,0"},
      {"time_diff beyond its field", Replace(good, "<time_diff>540", "<time_diff>99999999999"),
       "501117,0"},
      {"serial not hex", Replace(good, "<remote><serial>", "<remote><serial>G"), "501303,0"},
      {"unknown base model", Replace(good, "Kestrel B-44", "Kestrel B-45"), "501107,0"},
      {"state 6", Replace(good, "state=\"0\"", "state=\"6\""), "501603,0"},
      {"valid in capitals", Replace(good, "<value>", "<value valid=\"TRUE\">"), "501616,0"},
      {"valid value without text", Replace(good, "<value>21.5", "<value>"), "501617,0"},
      {"battery above 5", Replace(good, "<batt>5", "<batt>+7"), "501645,0"},
      {"battery -1", Replace(good, "<batt>5", "<batt>-1"), "none"},
      {"current time too large",
       Replace(good, "<unix_time>" + std::to_string(kT0), "<unix_time>4294967296"), "501607,0"},
      {"scale of three lines", Replace(good, "<scale_expr>", "<scale_expr>1\n0\n3"), "501511,0"},
      // Written as character references: an XML reader turns a literal CR LF into LF.
      {"scale with CR LF",
       Replace(good, "<scale_expr>", "<scale_expr>1&#13;\n0&#13;\n3&#13;\nmV"),
       "501513,0"},
      {"scale of four lines", Replace(good, "<scale_expr>", "<scale_expr>1\n0\n3\nmV"), "none"},
      {"data of another length", Replace(good, "<count>3", "<count>2"), "501756,0"},
      {"not Base64", Replace(good, "<data>", "<data>@"), "501726,0"},
      {"no group", Replace(Replace(good, "<group>", "<x>"), "</group>", "</x>"), "501815,0"},
      {"sample without group or base",
       "<file format=\"current_readings\" version=\"1.30\" sample=\"\"/>", "none"},
      {"unit number 0", Replace(good, "<num>1</num><name>unit", "<num>0</num><name>unit"),
       "501402,0"},
      {"rssi 6", Replace(good, "<rssi>4", "<rssi>6"), "501403,1"},
  };
  // The streamed name tells which case failed.
  for (const Case& c : cases) EXPECT_EQ(Code(c.xml), c.code) << c.name;

  // The rssi element gets a repeater attribute and loses its text; the unit then reads with
  // neither rssi nor repeater.
  const auto parsed = Parse(Replace(Replace(good, "<rssi>4", "<rssi repeater=\"9\">"),
                                    "<scale_expr>", "<scale_expr>1.234567\n0\n3\nmV"));
  // The posted time_diff of 540 is held as 32400, 60 times the text.
  EXPECT_EQ(parsed->base->timeDiff, 32400);
  const auto& unit = *parsed->groups[0]->remotes[0];
  EXPECT_FALSE(unit.rssi);
  EXPECT_FALSE(unit.repeater);
  const auto& scale = *unit.channels[0]->scaleExpr;
  // The slope 1.234567 is kept to ScaleDecimal's default 5 digits by cutting, which gives 1.2345;
  // the third line of the expression gives sigDigits 3.
  EXPECT_EQ(scale.slope.fixed, u"1.2345");
  EXPECT_DOUBLE_EQ(scale.slope.value, 1.2345);
  EXPECT_EQ(scale.intercept.fixed, u"0");
  EXPECT_EQ(scale.sigDigits, 3);
  EXPECT_EQ(scale.unit, u"mV");
}

// The version's hundredths, truncated, must reach 126: decided on the
// digits, so neither a value beyond any integer nor a double's rounding
// changes the outcome.
TEST(MoniDataFile, VersionFrom126Hundredths) {
  // Each case swaps only the version attribute of a document that otherwise passes.
  const std::string good = One(Recorded(kT0, 10, 3)).xml();
  const std::string digits63(63, '9');
  struct Case {
    std::string version;
    std::string code;
  } cases[] = {
      {"1.26", "none"},
      {"1.3", "none"},
      {"+1.26", "none"},
      {"012", "none"},
      {"126e-2", "none"},
      {"0.0126E+2", "none"},
      {digits63, "none"},
      {digits63 + "." + digits63, "none"},
      {"1e99999999999999999999", "none"},
      {"1.25", "501807,0"},
      {"1.259999", "501807,0"},
      {"1.2599999999999999999", "501807,0"},  // 1.26 once it is a double
      {"1", "501807,0"},
      {"-" + digits63, "501807,0"},
      {"0.000", "501807,0"},
      {"126e-3", "501807,0"},
      {"1e-99999999999999999999", "501807,0"},
      {"01.26", "501806,0"},
      {".5", "501806,0"},
  };
  // A version that is not a number fails with 501806, and one below the limit fails with 501807.
  for (const Case& c : cases) {
    EXPECT_EQ(Code(Replace(good, "version=\"1.26\"", "version=\"" + c.version + "\"")), c.code)
        << c.version;
  }
}

// The model rules are reached through parse and check, so each expected code also carries the unit
// number as sub-code.
TEST(RemoteUnitCheck, ModelRules) {
  auto humid = [](int dataId) {
    MoniChannel ch = Recorded(kT0, dataId, 2, 600, 500, 208);
    ch.num = 2;
    return ch;
  };
  // A two-channel unit of a second model whose channel 2 has type 208 and a chosen data number; 11
  // against channel 1's 10 trips the cross rule's 501453.
  auto twoChannels = [&](int secondDataId) {
    MoniDocument document = One(Recorded(kT0, 10, 2), "Kestrel R-66",
                                settings_testing::kPipitA2Serial);
    document.groups[0].remotes[0].channels.push_back(humid(secondDataId));
    return document.xml();
  };
  // Type 208 on channel 1 of the default model, which does not allow it, gives 501420 with unit 1.
  MoniChannel wrongType = Recorded(kT0, 10, 2, 600, 500, 208);
  // State 3 with values is refused with sub-code 0, so this comes from the document check and not
  // from the per-unit rules.
  MoniChannel stateWithValues = Recorded(kT0, 10, 2);
  stateWithValues.state = 3;
  stateWithValues.valid = "false";
  struct Case {
    const char* name;
    std::string xml;
    std::string code;
  } cases[] = {
      {"two channels agree", twoChannels(10), "none"},
      {"two channels, other data numbers", twoChannels(11), "501453,1"},
      {"type not of the model", One(wrongType).xml(), "501420,1"},
      {"a state without values, with values", One(stateWithValues).xml(), "501551,0"},
      {"serial of another model", One(Recorded(kT0, 10, 2), "Kestrel R-65").xml(), "501401,1"},
      {"a model without rules", One(Recorded(kT0, 10, 2), "Kestrel R-63").xml(), "501440,0"},
      {"data number above 16 bits", One(Recorded(kT0, 65536, 2)).xml(), "501422,1"},
  };
  for (const Case& c : cases) EXPECT_EQ(Code(c.xml), c.code) << c.name;
}

// Writes each sample as "<time - kT0>/<dataId>", then for each channel its raw bytes, each
// followed by '.', then 's' and the state, and ends each sample with ';', e.g. "0/10 9.0.s0;".
std::string Samples(const std::vector<MoniCurCurrent>& samples) {
  std::string out;
  for (const auto& s : samples) {
    out += std::to_string(s.time - kT0) + "/" + std::to_string(s.dataId);
    for (const auto& r : s.rawdata) {
      out += " ";
      for (uint8_t b : r->raw) {
        out += std::to_string(b);
        out += '.';
      }
      out += 's';
      out += std::to_string(r->state);
    }
    out += ";";
  }
  return out;
}

TEST(SplitCurrent, SamplesByModel) {
  // Three values 600 s apart ending at kT0 with data number 10: data numbers count back 8, 9, 10
  // and the values 7, 8, 9 show as two-byte little-endian raws.
  const auto single = Parse(One(Recorded(kT0, 10, 3, 600, 7)).xml());
  EXPECT_EQ(Samples(SplitCurrent(*single->groups[0]->remotes[0])),
            "-1200/8 7.0.s0;-600/9 8.0.s0;0/10 9.0.s0;");
  // Data number 1 for the last of three values: the earlier ones wrap in 16 bits to 65535 and 0.
  const auto wrapped = Parse(One(Recorded(kT0, 1, 3, 600, 7)).xml());
  EXPECT_EQ(Samples(SplitCurrent(*wrapped->groups[0]->remotes[0])),
            "-1200/65535 7.0.s0;-600/0 8.0.s0;0/1 9.0.s0;");

  MoniChannel idle;
  idle.unixTime = kT0;
  idle.state = 1;  // internal 2: no values
  idle.valid = "false";
  // A state without values still gives one sample at the current time, with empty raw and internal
  // state 2.
  const auto noData = Parse(One(idle).xml());
  EXPECT_EQ(Samples(SplitCurrent(*noData->groups[0]->remotes[0])), "0/0 s2;");

  // The cumulative pulse channel is read one value ahead: count values are
  // one too few.
  MoniChannel pulse = Recorded(kT0, 10, 2, 600, 1, 77);
  MoniChannel total = Recorded(kT0, 10, 2, 600, 1, 333);
  total.num = 2;
  // Built directly, bypassing parse and check, so the byte counts can be set apart from count:
  // widths 2 and 4.
  MoniDataRemoteUnit parsed;
  parsed.modelCode = 269;
  auto channel = [](const MoniChannel& c, int width) {
    auto ch = std::make_shared<MoniDataCh>();
    ch->num = c.num;
    ch->current = std::make_shared<MoniDataCurrent>();
    ch->current->unixTime = c.unixTime;
    ch->record = std::make_shared<MoniDataRecord>();
    ch->record->unixTime = static_cast<uint32_t>(std::stoul(c.recordTime));
    ch->record->interval = 600;
    ch->record->dataId = 10;
    ch->record->count = c.count;
    ch->record->data.assign(static_cast<size_t>(c.count * width), 1);
    return ch;
  };
  parsed.channels = {channel(pulse, 2), channel(total, 4)};
  // Channel 2 has count 2 at 4 bytes, 8 bytes in all, one value short of what the split needs, so
  // it throws 501934.
  EXPECT_EQ(settings_testing::Code([&] { SplitCurrent(parsed); }), "501934,0");
  // 12 bytes are three 4-byte values, count + 1, which the split accepts, giving two samples.
  parsed.channels[1]->record->data.resize(12, 1);
  EXPECT_EQ(SplitCurrent(parsed).size(), 2u);
  // Model 63 has no split rule, so the split throws 501970.
  parsed.modelCode = 63;
  EXPECT_EQ(settings_testing::Code([&] { SplitCurrent(parsed); }), "501970,0");
}

}  // namespace
