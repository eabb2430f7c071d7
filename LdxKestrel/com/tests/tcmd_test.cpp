/*
 * Tests the exception types' texts and the Tcmd command: how parseFrame reports envelope, payload,
 * name and STATUS failures by code, the rule by which a reply counts as success, assignment
 * through the Tcmd base, and the JSON form written by toJson and read back by fromJson. Json
 * parses a literal with picojson and fails the test on a parse error.
 */
#include "LdxKestrel/com/tcmd.h"

#include <gtest/gtest.h>

#include "LdxKestrel/com/cmd_emonr.h"
#include "LdxKestrel/com/error_codes.h"
#include "LdxKestrel/com/simple_commands.h"
#include "LdxKestrel/com/tests/test_support.h"

namespace korvex::com {
namespace {

using testing::B;
using testing::ComLibCode;
using testing::Frame;

picojson::value Json(const std::string& text) {
  picojson::value v;
  const std::string err = picojson::parse(v, text);
  EXPECT_TRUE(err.empty()) << err;
  return v;
}

TEST(ComLibException, Texts) {
  // what() shows the code and subcode, or the code alone when only one was given, while describe()
  // names both fields.
  EXPECT_STREQ(ComLibException(1, 4).what(), "ComLibException (1,4)");
  EXPECT_STREQ(ComLibException(3).what(), "ComLibException (3)");
  EXPECT_EQ(ComLibException(3).describe(), "ComLibException m_code=3 m_subcode=0");
}

TEST(ArgException, TextsAndFunctors) {
  const ArgException plain(ArgException::kIllegalValue, "ELOGS.MODE", 0);
  EXPECT_STREQ(plain.what(), "IllegalValue \"ELOGS.MODE\"");
  EXPECT_EQ(plain.m_subcode, 0);
  const ArgException odd(7, "X.Y", 5);
  // A type with no name prints as its number, and a nonzero code is appended in parentheses.
  EXPECT_STREQ(odd.what(), "Unkown(7) \"X.Y\" (5)");
  EXPECT_EQ(odd.describe(), "ArgException m_type=Unkown(7) m_name=X.Y m_code=5");

  // Caught through the base, with the kind and name the functor was given.
  try {
    // The functor returns the exception rather than throwing it, so this throw is what sends it to
    // the ComLibException handler.
    throw ArgException::NotFoundFunctor("RVGRP.DATA", 9)();
  } catch (const ComLibException& e) {
    const auto& arg = dynamic_cast<const ArgException&>(e);
    EXPECT_EQ(arg.m_type, ArgException::kNotFound);
    EXPECT_EQ(arg.m_name, "RVGRP.DATA");
    EXPECT_EQ(arg.m_code, 9);
    EXPECT_EQ(e.describe(), "ArgException m_type=NotFound m_name=RVGRP.DATA m_code=9");
  }
  EXPECT_EQ(ArgException::IllegalTypeFunctor("A", 0)().m_type, ArgException::kIllegalType);
  EXPECT_EQ(ArgException::IllegalValueFunctor("A", 0)().m_type, ArgException::kIllegalValue);
}

TEST(Tcmd, ParseFrameFailures) {
  const Bytes good = Frame("ELOGS", {{"STATUS", B("0002-0000")}});
  Bytes bad_checksum = good;
  bad_checksum.back() ^= 0x01;
  Bytes bad_payload = Tcmd::makeTcmdPrmsFrame("ELOGS", TcmdPrms());
  // Offset 9 is the ':' right after the 4-byte header and "ELOGS".
  bad_payload[9] = 'X';  // the ':' goes, the checksum is fixed below
  // "ELOGS:" sums to 436 = 0x1B4; adding 'X' - ':' = 30 to the low checksum byte gives 0xD2 with
  // no carry, so the checksum still matches and only the missing colon fails.
  bad_payload[bad_payload.size() - 2] += 'X' - ':';
  struct Case {
    const char* what;
    Bytes frame;
    std::string expected;
  } cases[] = {
      {"good", good, "none"},
      {"bad checksum", bad_checksum, "1,6"},
      {"no colon", bad_payload, "2,2"},
      {"other command", Frame("EMONR", {{"STATUS", B("0002-0000")}}), "3,0"},
      {"no STATUS", Frame("ELOGS", {{"DATA", B("x")}}), "4,1"},
      {"STATUS of 8 characters", Frame("ELOGS", {{"STATUS", B("0002-000")}}), "4,2"},
  };
  // The first number names the stage: 1 with the envelope kind, here 6 for a width-'2' checksum, 2
  // with the payload kind, 3 for another command name, 4 with the STATUS kind from
  // getStatusValues.
  for (const auto& c : cases) {
    Tcmd cmd("ELOGS");
    EXPECT_EQ(ComLibCode([&] { cmd.parseFrame(Icmd::kFirstRequest, c.frame); }), c.expected)
        << c.what;
  }
  // A name mismatch is found after the parameters were stored.
  Tcmd emonr("EMONR");
  EXPECT_EQ(ComLibCode([&] {
              emonr.parseFrame(Icmd::kFirstRequest,
                               Frame("ELOGS", {{"GRP", B("3")}, {"STATUS", B("0002-0000")}}));
            }),
            "3,0");
  // GRP is readable although parseFrame threw, so the received parameters are stored before the
  // name is compared.
  EXPECT_EQ(*emonr.getRecvPrms().getString("GRP"), "3");
}

TEST(Tcmd, GenericSuccessRule) {
  struct Case {
    const char* status;
    bool success;
  } cases[] = {{"0002-0000", true}, {"0002-0001", false}, {"0003-0090", false},
               {"0000-0000", false}};
  for (const auto& c : cases) {
    KestrelBW::CmdRWARP cmd;
    cmd.parseFrame(Icmd::kFirstRequest, Frame("RWARP", {{"STATUS", B(c.status)}}));
    // Only the pair 2,0 counts as success; 0,0 does not.
    EXPECT_EQ(cmd.isSuccess(), c.success) << c.status;
  }
}

TEST(Tcmd, CopyTakesAllTcmdFields) {
  KestrelBM::CmdEMONR a;
  a.getSendPrms().setText("GRP", "2");
  a.parseFrame(Icmd::kFirstRequest, Frame("EMONR", {{"GRP", B("7")}, {"STATUS", B("0002-0000")}}));
  KestrelBM::CmdEMONR b;
  // Assigning through the Tcmd reference copies everything the checks below read from a: group,
  // status, sent parameters and the frame they make.
  static_cast<Tcmd&>(b) = a;
  EXPECT_EQ(b.getGroup(), 7);
  EXPECT_EQ(b.getStatus(), (Tcmd::StatusPair{2, 0}));
  EXPECT_EQ(b.getSendPrms(), a.getSendPrms());
  EXPECT_EQ(b.makeFrame(Icmd::kFirstRequest), a.makeFrame(Icmd::kFirstRequest));
}

TEST(Tcmd, JsonForm) {
  Tcmd cmd("ELOGS");
  cmd.getSendPrms().setText("ACT", "1");
  cmd.parseFrame(Icmd::kFirstRequest, Frame("ELOGS", {{"STATUS", B("0002-0001")}}));
  const picojson::value json = cmd.toJson();
  // Parameter values are written as arrays of byte values, so "0002-0001" becomes the character
  // codes 48 to 49.
  EXPECT_EQ(json.serialize(),
            R"({"cmd":"ELOGS","rprms":{"STATUS":[48,48,48,50,45,48,48,48,49]},"sprms":{"ACT":[49]}})");

  Tcmd copy("ELOGS");
  // fromJson returns 0 on success and also sets the status from the STATUS in rprms.
  EXPECT_EQ(copy.fromJson(json), 0);
  EXPECT_EQ(copy.getSendPrms(), cmd.getSendPrms());
  EXPECT_EQ(copy.getRecvPrms(), cmd.getRecvPrms());
  EXPECT_EQ(copy.getStatus(), (Tcmd::StatusPair{2, 1}));
}

TEST(Tcmd, FromJsonCodes) {
  struct Case {
    const char* json;
    int result;
  } cases[] = {
      {R"({"cmd": "ELOGS"})", kJsonCmdMismatch},
      {R"([1])", kJsonNotObject},
      {R"({"cmd": 5})", kJsonCmdNotString},
      {R"({"rprms": {"DATA": [1, 2, 300]}})", kJsonArrayNotByte},
      {R"({"rprms": {"DATA": [1, -1]}})", kJsonArrayNotByte},
      {R"({"rprms": {"DATA": [1, "2"]}})", kJsonArrayNotNumber},
      {R"({"rprms": {"DATA": [1.5]}})", kJsonArrayNotIntegral},
      {R"({"rprms": {"DATA": 1.5}})", kJsonNumberNotIntegral},
      {R"({"rprms": {"DATA": 1e12}})", kJsonNumberNotIntegral},
      {R"({"rprms": {"DATA": null}})", kJsonValueType},
      {R"({"rprms": {"DATA": true}})", kJsonValueType},
      {R"({"rprms": {"DATA": {}}})", kJsonValueType},
      {R"({"rprms": {"STATUS": "0002-00"}})", kJsonStatusError},
      {R"({"sprms": 5, "rprms": []})", 0},
      {R"({})", 0},
  };
  // The command is RSETF, so a cmd of "ELOGS" mismatches. Array items must be whole numbers from 0
  // to 255, single numbers must be integral (1e12 is refused too), null, booleans and objects are
  // the wrong type, and a STATUS that does not read is kJsonStatusError; sprms or rprms that are
  // not objects are passed over.
  for (const auto& c : cases) {
    Tcmd cmd("RSETF");
    EXPECT_EQ(cmd.fromJson(Json(c.json)), c.result) << c.json;
  }
}

TEST(Tcmd, FromJsonMergesValues) {
  Tcmd cmd("EMONR");
  cmd.getSendPrms().setText("KEEP", "k");
  // Numbers are stored as their decimal text and strings as their bytes, while keys absent from
  // the JSON, like KEEP, stay.
  ASSERT_EQ(cmd.fromJson(Json(R"({"sprms": {"MODE": 1, "NAME": "ab", "NEG": -12}})")), 0);
  EXPECT_EQ(*cmd.getSendPrms().getString("MODE"), "1");
  EXPECT_EQ(*cmd.getSendPrms().getString("NAME"), "ab");
  EXPECT_EQ(*cmd.getSendPrms().getString("NEG"), "-12");
  EXPECT_EQ(*cmd.getSendPrms().getString("KEEP"), "k");
  EXPECT_EQ(cmd.getStatus(), (Tcmd::StatusPair{0, 0}));  // no STATUS: left as it was
}

}  // namespace
}  // namespace korvex::com
