/*
 * Drives a CmdRSETF command through a chunked transfer of a registration image. Each answer's DATA
 * goes to a parser that the first usable chunk creates, and the running byte count becomes the
 * OFFSET of the next follow-up request. The parser state and the answer STATUS together decide
 * whether another request follows. Helpers build a small valid image, wrap chunks in RSETF answer
 * frames, and decode the OFFSET the command would send. The tests cover completion, the JSON round
 * trip, rejected first chunks, status handling and reset.
 */
#include "LdxKestrel/com/cmd_rsetf.h"

#include <gtest/gtest.h>

#include "LdxKestrel/com/error_codes.h"
#include "LdxKestrel/com/reg_info_v2_parser.h"
#include "LdxKestrel/com/tests/reg_image.h"
#include "LdxKestrel/com/tests/test_support.h"

namespace korvex::com::KestrelBM {
namespace {

using namespace korvex::com::testing;
using Parser = Kestrel::RegInfoParser;

// Block sizes here are 16 (header), 48 (group), 64 (repeater) and 96 per unit, so the image is
// 16+48+64+96+96 = 320 bytes. The group announces the one repeater and both units that follow.
Bytes Image() {
  return Concat({HeaderBlock(1), GroupBlock(1, 2, "G"), RepeaterBlock(),
                 UnitBlock(KestrelB::kPipitAType, 0x00800011, 600, "A"),
                 UnitBlock(KestrelB::kPipitMType, 0x00C00003, 60, "M")});
}

// The default status "0002-0000" is the one the tests treat as a plain success.
Bytes Answer(const Bytes& data, const char* status = "0002-0000") {
  return Frame("RSETF", {{"DATA", data}, {"STATUS", B(status)}});
}

// Builds the follow-up request and parses its parameters back. The frame span passed is {4, size -
// 2}. The lambda turns a parse error code into a ComLibException. OFFSET is dereferenced without a
// check, so a request without it would fail here.
std::string OffsetSent(CmdRSETF& cmd) {
  const Bytes frame = cmd.makeFrame(Icmd::kFollowUpRequest);
  std::string name;
  TcmdPrms sent;
  Tcmd::parseTcmdPrmsFrame(frame, {4, static_cast<int>(frame.size()) - 2}, name, sent,
                           [](int k) { return ComLibException(0, k); });
  return *sent.getString("OFFSET");
}

// With a 100-byte first chunk, the next OFFSET must be 100. Only after the remaining 220 bytes
// arrive does the parser complete and the follow-ups stop.
TEST(CmdRSETF, ChunksReachACompleteImage) {
  const Bytes image = Image();
  CmdRSETF cmd;
  cmd.reset();
  // A fresh reset gives SIZE the value "1024".
  EXPECT_EQ(*cmd.getSendPrms().getString("SIZE"), "1024");
  EXPECT_EQ(OffsetSent(cmd), "0");

  // The repeater spans bytes 64 to 127, so a cut at 100 leaves the parser waiting mid-block.
  cmd.parseFrame(Icmd::kFirstRequest, Answer(Bytes(image.begin(), image.begin() + 100)));
  EXPECT_EQ(cmd.getReceived(), 100u);
  EXPECT_EQ(OffsetSent(cmd), "100");
  ASSERT_TRUE(cmd.getParser());
  EXPECT_EQ(cmd.getParser()->getState(), Parser::kNeedMore);
  EXPECT_TRUE(cmd.hasNext(Icmd::kFollowUpRequest));

  cmd.parseFrame(Icmd::kFollowUpRequest, Answer(Bytes(image.begin() + 100, image.end())));
  EXPECT_EQ(cmd.getReceived(), image.size());
  EXPECT_EQ(cmd.getParser()->getState(), Parser::kComplete);
  EXPECT_FALSE(cmd.hasNext(Icmd::kFollowUpRequest));
  EXPECT_TRUE(cmd.isSuccess());
  // The header's byte 15 is 2, so the command's parser is the V2 kind, which exposes the group
  // tree.
  auto parser = std::dynamic_pointer_cast<KestrelB::RegInfoV2Parser>(cmd.getParser());
  ASSERT_TRUE(parser);
  EXPECT_EQ(parser->getHeader()->groups()[0]->remoteUnits().size(), 2u);

  // The JSON form carries the whole image and rebuilds a complete parser.
  const picojson::value json = cmd.toJson();
  // DATA in the JSON form is an array with one element per image byte.
  EXPECT_EQ(json.get("rprms").get("DATA").get<picojson::array>().size(), image.size());
  CmdRSETF copy;
  EXPECT_EQ(copy.fromJson(json), 0);
  ASSERT_TRUE(copy.getParser());
  EXPECT_EQ(copy.getParser()->getState(), Parser::kComplete);
  EXPECT_EQ(copy.getParser()->getRegInfo(), image);
}

TEST(CmdRSETF, MalformedImageInTheJsonFormIsAnsweredWithItsCode) {
  // A whole header, then a block of size 1.
  picojson::value json;
  ASSERT_EQ(
      picojson::parse(json, R"({"rprms":{"DATA":[16,0,251,1,0,0,0,0,0,0,0,0,0,0,0,2,1,0,252]}})"),
      "");
  CmdRSETF cmd;
  int result = 0;
  // fromJson reports the bad structure through its return value, kRegInfoStructure, instead of
  // throwing. It leaves no parser behind and keeps the received count at 0.
  EXPECT_EQ(ComLibCode([&] { result = cmd.fromJson(json); }), "none");
  EXPECT_EQ(result, kRegInfoStructure);
  EXPECT_FALSE(cmd.getParser());
  EXPECT_EQ(cmd.getReceived(), 0u);
}

// The chunks are 15 bytes (shorter than a header), a first block typed 252, and a header whose
// byte 15 is 1. None of them creates a parser or moves the offset, so no follow-up is asked for.
TEST(CmdRSETF, FirstChunkThatCannotStartAnImageIsIgnored) {
  Bytes short_chunk = Image();
  short_chunk.resize(15);
  Bytes group_first = Image();
  group_first[2] = 252;
  Bytes version1 = Image();
  version1[15] = 1;
  for (const Bytes& chunk : {short_chunk, group_first, version1}) {
    CmdRSETF cmd;
    cmd.parseFrame(Icmd::kFirstRequest, Answer(chunk));
    EXPECT_FALSE(cmd.getParser());
    EXPECT_EQ(cmd.getReceived(), 0u);
    EXPECT_EQ(OffsetSent(cmd), "0");
    EXPECT_FALSE(cmd.hasNext(Icmd::kFollowUpRequest));
  }
}

// Two statuses are checked here. "0002-0001" stops follow-ups even though the parser still needs
// more. "0009-0009" is not a success, yet its 50 bytes are still counted.
TEST(CmdRSETF, StatusRules) {
  const Bytes image = Image();
  const Bytes first(image.begin(), image.begin() + 50);
  // (2, 1): the unit has no more, whatever the parser waits for.
  CmdRSETF done;
  done.parseFrame(Icmd::kFirstRequest, Answer(first, "0002-0001"));
  EXPECT_EQ(done.getParser()->getState(), Parser::kNeedMore);
  EXPECT_FALSE(done.hasNext(Icmd::kFollowUpRequest));
  EXPECT_FALSE(done.isSuccess());
  // A failed status still feeds its chunk.
  CmdRSETF failed;
  failed.parseFrame(Icmd::kFirstRequest, Answer(first, "0009-0009"));
  EXPECT_EQ(failed.getReceived(), 50u);
  EXPECT_EQ(failed.getCommandValue(Icmd::kFirstRequest), 1);
}

// Reset clears only the command's own transfer state: the parser reference and the count. SIZE set
// by the caller stays, and so does the last status. A parser pointer the caller took earlier stays
// alive and complete.
TEST(CmdRSETF, ResetKeepsSizeAndDropsTheParser) {
  CmdRSETF cmd;
  cmd.getSendPrms().setText("SIZE", "512");
  cmd.parseFrame(Icmd::kFirstRequest, Answer(Image()));
  ASSERT_TRUE(cmd.getParser());
  auto kept = cmd.getParser();
  cmd.reset();
  EXPECT_EQ(*cmd.getSendPrms().getString("SIZE"), "512");
  EXPECT_FALSE(cmd.getParser());
  EXPECT_EQ(cmd.getReceived(), 0u);
  EXPECT_TRUE(cmd.isSuccess());                    // the last answer's status stays
  EXPECT_EQ(kept->getState(), Parser::kComplete);  // callers may keep theirs
}

}  // namespace
}  // namespace korvex::com::KestrelBM
