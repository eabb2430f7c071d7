/*
 * Checks CmdELOGS as it gathers event-log records from ELOGS answer frames. The tests cover a
 * record split across two answers and kept as pending bytes, the item limit, empty and failed
 * answers, refused record lengths, the MODE and ACT send parameters, and the JSON round trip.
 * Records and answers come from local builders over the shared frame helpers, and Render shows
 * items, pending bytes and the end flag on one line.
 */
#include "LdxKestrel/com/cmd_elogs.h"

#include <gtest/gtest.h>

#include "LdxKestrel/com/error_codes.h"
#include "LdxKestrel/com/tests/reg_image.h"
#include "LdxKestrel/com/tests/test_support.h"

namespace korvex::com::KestrelBM {
namespace {

using namespace korvex::com::testing;

// One event-log record with head and body.
Bytes Record(uint8_t category, uint16_t serial, uint32_t utc, uint32_t local,
             const std::string& body) {
  // Byte 0 holds the record's total length including the 12-byte head. Then come the category at
  // 1, the 16-bit serial at 2, the UTC time at 4 and the local time at 8, all ahead of the body.
  // The length byte wraps for bodies over 243 bytes.
  Bytes r(12, 0);
  Put8(r, 0, static_cast<uint8_t>(12 + body.size()));
  Put8(r, 1, category);
  Put16(r, 2, serial);
  Put32(r, 4, utc);
  Put32(r, 8, local);
  for (char c : body) r.push_back(static_cast<uint8_t>(c));
  return r;
}

// The default STATUS splits into (2, 0) by getStatusValues, and "0003-0001" in the failure test
// splits into (3, 1).
Bytes Answer(const Bytes& data, const char* status = "0002-0000") {
  return Frame("ELOGS", {{"DATA", data}, {"STATUS", B(status)}});
}

std::string Render(const CmdELOGS& cmd) {
  std::string out;
  for (const auto& item : cmd.getItems()) {
    out += "[" + std::to_string(item->category) + " " + std::to_string(item->serial) + " " +
           std::to_string(item->utcTime) + " " + std::to_string(item->localTime) + " " +
           std::to_string(item->body.size()) + "]";
  }
  return out + " pending=" + std::to_string(cmd.getPending().size()) +
         (cmd.isEndReached() ? " end" : "");
}

// 0x1234 renders as 4660 and 0xFFFFFFFF as 4294967295, so the times are read as unsigned values.
const Bytes kFirst = Record(1, 0x1234, 0xFFFFFFFF, 1000, "power on");
const Bytes kSecond = Record(200, 7, 5, 6, "");
// The body holds a zero byte, and the test checks that it survives with size 3.
const Bytes kThird = Record(3, 8, 9, 10, std::string("a\0b", 3));

TEST(CmdELOGS, RecordsSplitAcrossAnswers) {
  CmdELOGS cmd;
  const Bytes data = Concat({kFirst, kSecond, kThird});
  // The cut falls 5 bytes into the third record. Those 5 bytes stay pending until the follow-up
  // answer completes the record.
  const size_t cut = kFirst.size() + kSecond.size() + 5;
  cmd.parseFrame(Icmd::kFirstRequest, Answer(Bytes(data.begin(), data.begin() + cut)));
  EXPECT_EQ(Render(cmd), "[1 4660 4294967295 1000 8][200 7 5 6 0] pending=5");
  cmd.parseFrame(Icmd::kFollowUpRequest, Answer(Bytes(data.begin() + cut, data.end())));
  EXPECT_EQ(Render(cmd),
            "[1 4660 4294967295 1000 8][200 7 5 6 0][3 8 9 10 3] pending=0");
  EXPECT_EQ(cmd.getItems()[2]->body, std::string("a\0b", 3));
  EXPECT_EQ(cmd.getItems()[0]->body, "power on");
}

TEST(CmdELOGS, ItemLimitEndsTheLog) {
  CmdELOGS cmd;
  // With the limit at 2, the third record's 15 bytes (12 head + 3 body) stay pending and the log
  // counts as ended.
  cmd.setItemLimit(2);
  cmd.parseFrame(Icmd::kFirstRequest, Answer(Concat({kFirst, kSecond, kThird})));
  EXPECT_EQ(Render(cmd), "[1 4660 4294967295 1000 8][200 7 5 6 0] pending=15 end");
}

TEST(CmdELOGS, EmptyDataEndsFailedStatusAddsNothing) {
  CmdELOGS cmd;
  cmd.reset();
  EXPECT_TRUE(cmd.hasNext(Icmd::kFirstRequest));
  // An answer with empty DATA ends the log, after which hasNext reports no further request.
  cmd.parseFrame(Icmd::kFirstRequest, Answer({}));
  EXPECT_EQ(Render(cmd), " pending=0 end");
  EXPECT_FALSE(cmd.hasNext(Icmd::kFirstRequest));

  CmdELOGS failed;
  // Status (3, 1) adds neither items nor pending bytes.
  failed.parseFrame(Icmd::kFirstRequest, Answer(kFirst, "0003-0001"));
  EXPECT_EQ(Render(failed), " pending=0");
  EXPECT_EQ(failed.getStatus(), (Tcmd::StatusPair{3, 1}));
}

TEST(CmdELOGS, LengthBelowTheHeadIsRefused) {
  // Length 0 would never advance; 1 to 11 would read past the record.
  for (int length : {0, 1, 11}) {
    CmdELOGS cmd;
    Bytes bad = kSecond;
    bad[0] = static_cast<uint8_t>(length);
    // The expected text is the code followed by the bad length as sub-code. pending=27 is the bad
    // 12-byte record plus kThird's 15 bytes.
    EXPECT_EQ(ComLibCode([&] {
                cmd.parseFrame(Icmd::kFirstRequest, Answer(Concat({kFirst, bad, kThird})));
              }),
              std::to_string(kCmdLogRecordTooShort) + "," + std::to_string(length));
    // The record before it was taken; the bad bytes stay and nothing more.
    EXPECT_EQ(Render(cmd), "[1 4660 4294967295 1000 8] pending=27");
  }
  // The length byte alone at the end of the data is enough to judge it.
  CmdELOGS cmd;
  // A single length byte of 5 is refused even though no record bytes follow it.
  EXPECT_EQ(ComLibCode([&] { cmd.parseFrame(Icmd::kFirstRequest, Answer(Bytes{5})); }),
            std::to_string(kCmdLogRecordTooShort) + ",5");
}

TEST(CmdELOGS, SendSide) {
  CmdELOGS cmd;
  cmd.getSendPrms().setText("MODE", "1");
  cmd.reset();
  cmd.setAct(1);
  EXPECT_NO_THROW(cmd.checkSendParams());
  auto act_of = [&](Icmd::State state) {
    TcmdPrms sent;
    std::string name;
    const Bytes frame = cmd.makeFrame(state);
    // The frame is read back between its 4-byte header and 2-byte checksum to recover the ACT that
    // was sent.
    Tcmd::parseTcmdPrmsFrame(frame, {4, static_cast<int>(frame.size()) - 2}, name, sent,
                             [](int k) { return ComLibException(0, k); });
    return *sent.getString("ACT");
  };
  EXPECT_EQ(act_of(Icmd::kFirstRequest), "1");
  cmd.setAct(0);
  EXPECT_EQ(act_of(Icmd::kFirstRequest), "0");
  // A follow-up request sends ACT "1" even after setAct(0), which only affects the first request.
  EXPECT_EQ(act_of(Icmd::kFollowUpRequest), "1");
  // MODE 1: one answer ends the exchange.
  cmd.parseFrame(Icmd::kFirstRequest, Answer(kFirst));
  EXPECT_FALSE(cmd.hasNext(Icmd::kFollowUpRequest));

  struct Case {
    const char* mode;
    int act;
    const char* expected;  // "kind name" or "none"
  } cases[] = {
      {"x", 0, "2 ELOGS.MODE"}, {"2", 0, "3 ELOGS.MODE"}, {"0", 2, "3 ELOGS.ACT"},
      {"0", -1, "3 ELOGS.ACT"}, {"0", 1, "none"},
  };
  // Kind 2 marks a MODE that is not a number, and kind 3 a MODE or ACT out of range. MODE "0" with
  // ACT 1 passes.
  for (const auto& c : cases) {
    CmdELOGS check;
    check.getSendPrms().setText("MODE", c.mode);
    check.setAct(c.act);
    std::string got = "none";
    try {
      check.checkSendParams();
    } catch (const ArgException& e) {
      got = std::to_string(e.m_type) + " " + e.m_name;
    }
    EXPECT_EQ(got, c.expected) << c.mode << " " << c.act;
  }
}

TEST(CmdELOGS, JsonCarriesAllItemsAsRecords) {
  CmdELOGS cmd;
  cmd.parseFrame(Icmd::kFirstRequest, Answer(kFirst));
  cmd.parseFrame(Icmd::kFollowUpRequest, Answer(Concat({kSecond, kThird})));
  const picojson::value json = cmd.toJson();
  const auto& data = json.get("rprms").get("DATA").get<picojson::array>();
  Bytes bytes;
  // DATA is a JSON array with one number per byte, holding all records concatenated in order.
  for (const auto& v : data) bytes.push_back(static_cast<uint8_t>(v.get<double>()));
  EXPECT_EQ(bytes, Concat({kFirst, kSecond, kThird}));

  CmdELOGS copy;
  EXPECT_EQ(copy.fromJson(json), 0);
  // The copy rebuilt by fromJson also reports the end, which the source does not.
  EXPECT_EQ(Render(copy), Render(cmd) + " end");
}

TEST(CmdELOGS, JsonCutsOverlongRecords) {
  CmdELOGS cmd;
  picojson::object rprms;
  picojson::array data;
  // A 243-byte body makes the length byte exactly 255, the largest a single byte holds.
  for (uint8_t b : Record(1, 2, 3, 4, std::string(243, 'x'))) data.emplace_back(double(b));
  rprms["DATA"] = picojson::value(data);
  rprms["STATUS"] = picojson::value(std::string("0002-0000"));
  picojson::object json;
  json["rprms"] = picojson::value(rprms);
  ASSERT_EQ(cmd.fromJson(picojson::value(json)), 0);
  ASSERT_EQ(cmd.getItems().size(), 1u);
  // A body grown past what a record can carry is cut when written back.
  cmd.getItems()[0]->body += "tail";
  const picojson::value json_out = cmd.toJson();
  const auto& out = json_out.get("rprms").get("DATA").get<picojson::array>();
  // After the body grows by 4 bytes, the written record still has 255 bytes and length byte 255.
  ASSERT_EQ(out.size(), 255u);
  EXPECT_EQ(out[0].get<double>(), 255);
}

}  // namespace
}  // namespace korvex::com::KestrelBM
