/*
 * Checks that WarnXmlLoader turns a posted warning XML body into a WarnDataFile, and which code
 * and subcode it throws for each kind of bad document. Each test starts from warn_testing's
 * default WarnDoc and edits a few fields. It renders the document with xml() and hands the bytes
 * to the loader with the model rules built here. Failures are reported with kRead or kCheck as
 * their code, and the subcode tells the cases apart. Body-level failures, such as a wrong root,
 * unreadable XML or a null body, get codes of their own.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "LdxKestrel/warn/error_codes.h"
#include "LdxKestrel/warn/tests/warn_bodies.h"
#include "LdxKestrel/warn/warn_xml_loader.h"
#include "ldx/core/exception.h"

namespace {

using namespace warn_testing;
using namespace korvex::warn;

// Model rules the loader checks remote units against. Only the name PipitA-2 maps to model 66 and
// every other name maps to 0. Model 66 expects channel types 13, 77 and 144 at channel indexes
// below 2, and any other model expects no types at all.
WarnModelRules Rules() {
  WarnModelRules rules;
  rules.modelCodeByName = [](const std::u16string& model) { return model == u"PipitA-2" ? 66 : 0; };
  rules.expectedChTypes = [](int32_t index, int32_t model) {
    return model == 66 && index < 2 ? std::vector<int32_t>{13, 77, 144} : std::vector<int32_t>{};
  };
  return rules;
}

// xml is kept in a named local so that its buffer outlives the loader call, which reads it only
// through a pointer and a length.
WarnDataFile Load(const WarnDoc& doc) {
  const std::string xml = doc.xml();
  return WarnXmlLoader(reinterpret_cast<const uint8_t*>(xml.data()),
                       static_cast<int32_t>(xml.size()), Rules());
}

// "code/subcode" of the failure, "ok" without one.
std::string Outcome(const WarnDoc& doc) {
  // The loaded result is thrown away because only a thrown ldx::Exception matters here; exceptions
  // of other types are not caught and fail the test.
  try {
    Load(doc);
  } catch (const ldx::Exception& e) {
    return std::to_string(e.code) + "/" + std::to_string(e.subCode);
  }
  return "ok";
}

// The default document with three edits, read back field by field. The header's time difference is
// posted in minutes and stored in seconds, so 540 becomes 32400.
TEST(WarnDocument, ReadsEveryField) {
  WarnDoc doc;
  doc.devices[0].aliasGroup = "Alias";
  // State 1 (ended) with an empty event time and an empty level; the reader accepts both and
  // stores them as zeros.
  doc.devices[0].battery = StateItem{"1", "", ""};
  doc.devices[0].chs[0].valueRaw = "010";
  const WarnDataFile file = Load(doc);
  EXPECT_EQ(file.type, 1);
  EXPECT_EQ(file.author, u"test");
  ASSERT_NE(file.header, nullptr);
  EXPECT_EQ(file.header->createdUnixtime, 1700000400);
  EXPECT_EQ(file.header->timeDiff, 540 * 60);
  EXPECT_TRUE(file.header->stdSelect);
  EXPECT_EQ(file.header->dstBias, 3600);
  EXPECT_FALSE(file.header->dstSelect);
  ASSERT_NE(file.header->baseUnit, nullptr);
  EXPECT_EQ(file.header->baseUnit->serial, kBaseSerial);
  EXPECT_EQ(file.header->baseUnit->name, u"Base");
  ASSERT_EQ(file.remoteUnits.size(), 1u);
  const WarnDataRemoteUnit& unit = file.remoteUnits[0];
  EXPECT_EQ(unit.serial, kUnitSerial);
  EXPECT_EQ(unit.aliasGroup, u"Alias");
  ASSERT_EQ(unit.chs.size(), 1u);
  const WarnDataCh& ch = unit.chs[0];
  EXPECT_EQ(ch.state, 11);
  EXPECT_EQ(ch.warnType, 11);
  EXPECT_EQ(ch.id, 5);
  EXPECT_EQ(ch.valueRaw, 10u);  // leading zeros change nothing
  EXPECT_EQ(ch.upperLimitRaw, 1300u);
  EXPECT_EQ(ch.judgementTime, 600);
  EXPECT_TRUE(ch.notify);
  ASSERT_NE(unit.battery, nullptr);
  EXPECT_EQ(unit.battery->level, 0);  // empty level of an ended warning
  EXPECT_EQ(unit.battery->eventUnixtime, 0);
  ASSERT_NE(unit.comm, nullptr);
  EXPECT_EQ(unit.comm->state, 1);
}

// Each case edits a fresh default document and names the Outcome string it expects. The ok cases
// pin what the loader still accepts next to the nearby cases it refuses.
TEST(WarnDocument, Failures) {
  const std::string read = std::to_string(kRead) + "/";
  const std::string check = std::to_string(kCheck) + "/";
  struct Case {
    const char* name;
    std::function<void(WarnDoc&)> edit;
    std::string outcome;
  };
  // Some pairs are worth reading together. Version 1.1 and 1.1e0 pass while 1.2 and 1.10a fail
  // with different subcodes. A sensor warning without an id passes but an upper-limit warning
  // without one fails. A missing raw value fails for the default channel type but not for type 77.
  const std::vector<Case> cases = {
      {"version 1.1", [](WarnDoc& d) { d.version = "1.1"; }, "ok"},
      {"version 1.1e0", [](WarnDoc& d) { d.version = "1.1e0"; }, "ok"},
      {"version 1.2", [](WarnDoc& d) { d.version = "1.2"; }, read + "504305"},
      {"version with a letter", [](WarnDoc& d) { d.version = "1.10a"; }, read + "504304"},
      {"type 3", [](WarnDoc& d) { d.type = "3"; }, read + "504308"},
      {"negative time difference", [](WarnDoc& d) { d.timeDiff = "-60"; }, "ok"},
      {"time difference not a number", [](WarnDoc& d) { d.timeDiff = "1h"; }, read + "504323"},
      {"base unit serial of another model", [](WarnDoc& d) { d.baseSerial = kUnitSerial; },
       check + "504510"},
      {"comm state 1 with empty type",
       [](WarnDoc& d) {
         // StateItem fields are the state, the event time and then the type (for comm) or the
         // level (for battery), all as text.
         d.devices[0].comm = StateItem{"1", "5", ""};
       },
       read + "504371"},
      {"comm state 0 with event time",
       [](WarnDoc& d) {
         // State 0 with event time 5 fails, even though the third field is left unset.
         d.devices[0].comm = StateItem{"0", "5", std::nullopt};
       },
       read + "504364"},
      {"comm state 2",
       [](WarnDoc& d) {
         d.devices[0].comm = StateItem{"2", "5", "0"};
       },
       read + "504366"},
      {"battery state 10 with empty level",
       [](WarnDoc& d) {
         d.devices[0].battery = StateItem{"10", "5", ""};
       },
       read + "504391"},
      {"sensor warning without id",
       [](WarnDoc& d) {
         // Replaces the whole channel with a sensor warning whose id is empty, which the reader
         // accepts for the sensor kind.
         d.devices[0].chs[0] =
             Ch{"10", "13", "5", "1", "n", "", "13", "", std::nullopt, "C", "", "", ""};
       },
       "ok"},
      {"upper-limit warning without id", [](WarnDoc& d) { d.devices[0].chs[0].id = ""; },
       read + "504436"},
      {"id of 65536", [](WarnDoc& d) { d.devices[0].chs[0].id = "65536"; }, read + "504438"},
      {"type 77 without raw",
       [](WarnDoc& d) {
         // Type 77 is among model 66's expected types, so this case gets past the type check to
         // the raw-value rule, where for this type the raw value may be missing.
         d.devices[0].chs[0].type = "77";
         d.devices[0].chs[0].valueRaw.reset();
       },
       "ok"},
      {"value without raw", [](WarnDoc& d) { d.devices[0].chs[0].valueRaw.reset(); },
       read + "504440"},
      {"upper limit without judgement time",
       [](WarnDoc& d) { d.devices[0].chs[0].judgementTime = ""; }, read + "504450"},
      {"both biases selected", [](WarnDoc& d) { d.dstSelect = true; }, check + "504507"},
      {"no base unit", [](WarnDoc& d) { d.withBaseUnit = false; }, check + "504508"},
      {"changes without remote units", [](WarnDoc& d) { d.devices.clear(); }, check + "504502"},
      {"full report without comm",
       [](WarnDoc& d) {
         // Switching to a full report (type 0) makes comm required for each remote unit, while the
         // default changes report passes without that rule.
         d.type = "0";
         d.devices[0].comm.reset();
       },
       check + "504503"},
      {"sending test without anything",
       [](WarnDoc& d) {
         // A sending test (type 2) passes with neither a base unit nor any remote units. A changes
         // report with either one missing is refused in the cases above.
         d.type = "2";
         d.withBaseUnit = false;
         d.devices.clear();
       },
       "ok"},
      {"remote unit of a base-unit model", [](WarnDoc& d) { d.devices[0].serial = kBaseSerial; },
       check + "504515"},
      {"model the table does not know", [](WarnDoc& d) { d.devices[0].model = "Other"; },
       check + "504560"},
      {"channel type the model does not carry", [](WarnDoc& d) { d.devices[0].chs[0].type = "14"; },
       check + "504561"},
      {"battery level 6",
       [](WarnDoc& d) {
         d.devices[0].battery = StateItem{"10", "5", "6"};
       },
       check + "504522"},
      {"comm type 2",
       [](WarnDoc& d) {
         d.devices[0].comm = StateItem{"10", "5", "2"};
       },
       check + "504532"},
      {"channel state 0", [](WarnDoc& d) { d.devices[0].chs[0].state = "0"; }, check + "504540"},
      {"pulse warning without value",
       [](WarnDoc& d) {
         d.devices[0].chs[0].state = "14";
         d.devices[0].chs[0].value = "";
       },
       check + "504549"},
  };
  // SCOPED_TRACE tags any failing expectation with the case name. Each case builds its own
  // WarnDoc, so edits never carry over from one case to the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WarnDoc doc;
    c.edit(doc);
    EXPECT_EQ(Outcome(doc), c.outcome);
  }
}

// Bodies that fail before any warning field is read.
TEST(WarnDocument, LoaderFailures) {
  // Returns the pair (0, 0) when the loader throws nothing, and no expected pair below uses it.
  const auto code = [](const std::string& body) {
    try {
      WarnXmlLoader(reinterpret_cast<const uint8_t*>(body.data()),
                    static_cast<int32_t>(body.size()), Rules());
    } catch (const ldx::Exception& e) {
      return std::make_pair(e.code, e.subCode);
    }
    return std::make_pair(0, 0);
  };
  EXPECT_EQ(code("<other/>"), std::make_pair(kRead, kRootNotFile));
  // An empty but non-null body fails the root check just like a wrong root does; kNoBody comes
  // only from the null pointer further down.
  EXPECT_EQ(code(""), std::make_pair(kRead, kRootNotFile));
  const auto broken = code("<file format=\"warning\"><header>");
  // Truncated XML fails with its own code rather than kRead. The subcode is passed on from the XML
  // reader, so the test checks only that it is nonzero.
  EXPECT_EQ(broken.first, kXmlUnreadable);
  EXPECT_NE(broken.second, 0);  // the XML reader's result
  // A file root with a version and a type but no format attribute.
  EXPECT_EQ(code("<file version=\"1.10\" type=\"1\"/>"), std::make_pair(kRead, kFormatMissing));
  try {
    // ADD_FAILURE is reached only if the loader returns instead of throwing.
    WarnXmlLoader(nullptr, 0, Rules());
    ADD_FAILURE();
  } catch (const ldx::Exception& e) {
    EXPECT_EQ(e.code, kNoBody);
  }
}

}  // namespace
