/*
 * Checks several command classes on answer parsing and parameter checks. EMONR's GRP range check
 * and group reader are tested, along with RVGRP's binary group-list decoder and its error code for
 * each truncation. RDTIM's mapping of status to success and follow-up is tested with its clock
 * difference, as are the RUINF, RSUCP and RCURP readers on absent or malformed values. ArgOf turns
 * an ArgException into "kind name code" text, or "none", so each case compares one string.
 * GroupData builds RVGRP DATA by hand so that single bytes can be damaged.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "LdxKestrel/com/cmd_emonr.h"
#include "LdxKestrel/com/cmd_rcurp.h"
#include "LdxKestrel/com/cmd_rdtim.h"
#include "LdxKestrel/com/cmd_ruinf.h"
#include "LdxKestrel/com/cmd_rvgrp.h"
#include "LdxKestrel/com/error_codes.h"
#include "LdxKestrel/com/tests/reg_image.h"
#include "LdxKestrel/com/tests/test_support.h"

namespace korvex::com::KestrelBM {
namespace {

using namespace korvex::com::testing;
// "0002-0000" is the status these tests use for an answer that succeeded.
const Bytes kOk = B("0002-0000");

// Only ArgException is caught. Any other exception escapes and fails the test rather than being
// turned into text.
std::string ArgOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const ArgException& e) {
    return ArgException::KindText(e.m_type) + " " + e.m_name + " " + std::to_string(e.m_code);
  }
  return "none";
}

// GRP must be a decimal number from 1 to 255. An absent GRP gives NotFound; "0", "256" and "a"
// give IllegalValue. Every failure carries code 0.
TEST(CmdEMONR, CheckSendParams) {
  struct Case {
    const char* grp;  // null: absent
    const char* expected;
  } cases[] = {
      {nullptr, "NotFound EMONR.GRP 0"}, {"0", "IllegalValue EMONR.GRP 0"},
      {"256", "IllegalValue EMONR.GRP 0"}, {"a", "IllegalValue EMONR.GRP 0"},
      {"1", "none"}, {"255", "none"},
  };
  for (const auto& c : cases) {
    CmdEMONR cmd;
    if (c.grp) cmd.getSendPrms().setText("GRP", c.grp);
    EXPECT_EQ(ArgOf([&] { cmd.checkSendParams(); }), c.expected) << (c.grp ? c.grp : "absent");
  }
}

// getGroup reads GRP from the answer. The non-numeric "x" yields 0 instead of an error.
TEST(CmdEMONR, GroupOfAnAnswer) {
  CmdEMONR cmd;
  cmd.parseFrame(Icmd::kFirstRequest, Frame("EMONR", {{"GRP", B("12")}, {"STATUS", kOk}}));
  EXPECT_EQ(cmd.getGroup(), 12);
  EXPECT_TRUE(cmd.isSuccess());
  CmdEMONR bad;
  bad.parseFrame(Icmd::kFirstRequest, Frame("EMONR", {{"GRP", B("x")}, {"STATUS", kOk}}));
  EXPECT_EQ(bad.getGroup(), 0);
}

// Group data: the head, then records of (name, serials).
Bytes GroupData(std::initializer_list<std::pair<std::string, std::vector<uint32_t>>> groups) {
  // The 16-byte head holds the text "VGRP", a version byte of 1 and the group count at byte 5,
  // zero-filled to 16. The counts are cut to 8 bits by static_cast.
  Bytes data = B("VGRP");
  data.push_back(1);
  data.push_back(static_cast<uint8_t>(groups.size()));
  data.resize(16, 0);
  for (const auto& [name, values] : groups) {
    data.push_back(static_cast<uint8_t>(name.size()));
    data.insert(data.end(), name.begin(), name.end());
    // A value-count byte is followed by three zero bytes. A record therefore takes 1 + name length
    // + 4 + 4 per value bytes: 5 for an empty one, 16 for "Lab" with two values.
    data.push_back(static_cast<uint8_t>(values.size()));
    data.insert(data.end(), {0, 0, 0});
    for (uint32_t v : values) {
      data.resize(data.size() + 4);
      // Put32 writes each value little-endian, low byte first.
      Put32(data, data.size() - 4, v);
    }
  }
  return data;
}

// Each group renders as "[name v1 v2 ...]", so empty groups show as "[]".
std::string Render(const std::vector<CmdRVGRP::Group>& groups) {
  std::string out;
  for (const auto& g : groups) {
    out += '[';
    out += g.name;
    for (uint32_t v : g.values) out.append(" ").append(std::to_string(v));
    out += "]";
  }
  return out;
}

TEST(CmdRVGRP, ParsesGroupData) {
  CmdRVGRP cmd;
  // The name "Ab\0c" renders as "Ab", so the decoder's name stops at the NUL. 0xFFFFFFFF checks
  // that values stay unsigned 32-bit.
  Bytes data = GroupData({{"Lab", {1, 0xFFFFFFFF}}, {"", {}}, {std::string("Ab\0c", 4), {7}}});
  data.push_back(0xEE);  // trailing bytes are ignored
  cmd.parseFrame(Icmd::kFirstRequest, Frame("RVGRP", {{"DATA", data}, {"STATUS", kOk}}));
  EXPECT_EQ(Render(cmd.getGroups()), "[Lab 1 4294967295][][Ab 7]");

  // An empty DATA leaves the list; a later reset empties it.
  cmd.parseFrame(Icmd::kFirstRequest, Frame("RVGRP", {{"DATA", {}}, {"STATUS", kOk}}));
  EXPECT_EQ(cmd.getGroups().size(), 3u);
  cmd.reset();
  EXPECT_TRUE(cmd.getGroups().empty());
}

TEST(CmdRVGRP, MalformedGroupData) {
  Bytes head_only = GroupData({});
  Bytes one_missing = head_only;
  // The head now announces one group but nothing follows it.
  one_missing[5] = 1;
  Bytes name_past = GroupData({{"abc", {}}});
  // Only the length byte and two of the three name characters remain.
  name_past.resize(16 + 3);
  Bytes count_past = GroupData({{"abc", {}}});
  // 16 + 1 + 3 keeps the whole name, and 3 more bytes leave the 4-byte count field one byte short.
  count_past.resize(16 + 4 + 3);
  Bytes value_past = GroupData({{"a", {1, 2}}});
  // Drops the last byte of the second value.
  value_past.pop_back();
  Bytes magic = head_only;
  magic[0] = 'X';
  Bytes version = head_only;
  version[4] = 2;
  struct Case {
    const char* what;
    Bytes data;
    const char* expected;
  } cases[] = {
      {"head only", head_only, "none"},
      {"15 bytes", Bytes(head_only.begin(), head_only.end() - 1), "IllegalValue RVGRP.data -1"},
      {"magic", magic, "IllegalValue RVGRP.data -2"},
      {"version", version, "IllegalValue RVGRP.data -3"},
      {"count 1, nothing after the head", one_missing, "IllegalValue RVGRP.data -4"},
      {"name past the data", name_past, "IllegalValue RVGRP.data -5"},
      {"value count past the data", count_past, "IllegalValue RVGRP.data -6"},
      {"value past the data", value_past, "IllegalValue RVGRP.data -7"},
  };
  // The codes -1 to -7 follow the order of the decoder's checks: length below 16, magic, version,
  // missing record, name, value count, value.
  for (const auto& c : cases) {
    EXPECT_EQ(ArgOf([&] { CmdRVGRP::ParseGroups(c.data); }), c.expected) << c.what;
  }
  // A record of empty name and no values takes 5 bytes.
  EXPECT_EQ(Render(CmdRVGRP::ParseGroups(GroupData({{"", {}}, {"b", {}}}))), "[][b]");
}

// A missing DATA raises NotFound even under a status other than "0002-0000".
TEST(CmdRVGRP, AnswerWithoutDataFailsWhateverTheStatus) {
  CmdRVGRP cmd;
  EXPECT_EQ(ArgOf([&] {
              cmd.parseFrame(Icmd::kFirstRequest, Frame("RVGRP", {{"STATUS", B("0003-0001")}}));
            }),
            "NotFound RVGRP.DATA 0");
}

// The copy gets its groups and its success flag from the JSON alone.
TEST(CmdRVGRP, JsonRoundTripRestoresTheGroups) {
  CmdRVGRP cmd;
  cmd.parseFrame(Icmd::kFirstRequest,
                 Frame("RVGRP", {{"DATA", GroupData({{"G", {5}}})}, {"STATUS", kOk}}));
  CmdRVGRP copy;
  EXPECT_EQ(copy.fromJson(cmd.toJson()), 0);
  EXPECT_EQ(Render(copy.getGroups()), "[G 5]");
  EXPECT_TRUE(copy.isSuccess());
}

// Success and follow-up depend on both halves of the status. "0003-0090" is a success that asks
// for a next request, while "0002-0090" is neither. "0001-0003" counts as success but "0001-0000"
// does not.
TEST(CmdRDTIM, StatusRules) {
  struct Case {
    const char* status;
    bool success;
    bool next;
  } cases[] = {
      {"0003-0000", true, false}, {"0003-0090", true, true}, {"0001-0003", true, false},
      {"0001-0000", false, false}, {"0002-0000", true, false}, {"0002-0090", false, false},
  };
  for (const auto& c : cases) {
    CmdRDTIM cmd;
    cmd.parseFrame(Icmd::kFirstRequest, Frame("RDTIM", {{"STATUS", B(c.status)}}));
    EXPECT_EQ(cmd.isSuccess(), c.success) << c.status;
    EXPECT_EQ(cmd.hasNext(Icmd::kFirstRequest), c.next) << c.status;
  }
}

// Before any answer, afterAnswer leaves the difference at 0. The answer's UTC is set an hour ahead
// of now. The 5-second tolerance allows for time passing between the two std::time readings.
TEST(CmdRDTIM, ClockDifferenceAndReaders) {
  CmdRDTIM cmd;
  cmd.afterAnswer();
  EXPECT_EQ(cmd.getClockDifference(), 0);
  const auto now = static_cast<uint32_t>(std::time(nullptr));
  cmd.parseFrame(Icmd::kFirstRequest,
                 Frame("RDTIM", {{"UTC", B(std::to_string(now + 3600))},
                                 {"DIFF", B("+0900")},
                                 {"BIAS", B("-60")},
                                 {"STATUS", kOk}}));
  cmd.afterAnswer();
  EXPECT_NEAR(cmd.getClockDifference(), 3600, 5);
  EXPECT_EQ(cmd.getUtcParam(), now + 3600);
  EXPECT_EQ(cmd.getDiffParam(), "+0900");
  // DIFF is kept as text, BIAS is read as a signed number, and an absent ZONE reads as "".
  EXPECT_EQ(cmd.getBiasParam(), -60);
  EXPECT_EQ(cmd.getZoneParam(), "");
  EXPECT_EQ(cmd.getCommandValue(Icmd::kFirstRequest), 200);
}

// SER "00A1" reads as 161, so it is taken as hexadecimal. A non-numeric UNITS, an absent FWV and
// an empty SER read as 0, "" and 0.
TEST(CommandReaders, AbsentAndMalformedParameters) {
  KestrelBW::CmdRUINF ruinf;
  ruinf.parseFrame(Icmd::kFirstRequest,
                   Frame("RUINF", {{"SER", B("00A1")}, {"NAME", B("Base 1")}, {"UNITS", B("x")},
                                   {"STATUS", kOk}}));
  EXPECT_EQ(ruinf.getSerParam(), 161u);
  EXPECT_EQ(ruinf.getNameParam(), "Base 1");
  EXPECT_EQ(ruinf.getUnitsParam(), 0);
  EXPECT_EQ(ruinf.getFwvParam(), "");
  KestrelBW::CmdRUINF empty_ser;
  empty_ser.parseFrame(Icmd::kFirstRequest, Frame("RUINF", {{"SER", {}}, {"STATUS", kOk}}));
  EXPECT_EQ(empty_ser.getSerParam(), 0u);

  KestrelBW::CmdRSUCP rsucp;
  rsucp.parseFrame(Icmd::kFirstRequest,
                   Frame("RSUCP", {{"EVT0", B("zero")}, {"EVT8", B("eight")}, {"EVT9", B("nine")},
                                   {"ENABLE", B("1")}, {"STATUS", kOk}}));
  EXPECT_EQ(rsucp.getEvtParam(0), "zero");
  EXPECT_EQ(rsucp.getEvtParam(8), "eight");
  // EVT9 is in the frame, yet index 9 is expected to read "", while index 8 reads its value.
  EXPECT_EQ(rsucp.getEvtParam(9), "");
  EXPECT_EQ(rsucp.getEnableParam(), 1);

  CmdRCURP rcurp;
  rcurp.parseFrame(Icmd::kFirstRequest,
                   Frame("RCURP", {{"INT", B("10")}, {"ENABLE", B("0")}, {"STATUS", kOk}}));
  EXPECT_EQ(rcurp.getIntParam(), 10);
  EXPECT_EQ(rcurp.getEnableParam(), 0);
  EXPECT_TRUE(rcurp.isSuccess());
}

}  // namespace
}  // namespace korvex::com::KestrelBM
