/*
 * Tests TcmdFramsParser::doParse, which splits a body of frames into Items carrying each frame's
 * name and begin and end pointers into the body, skipping whitespace between frames and checking
 * that RSETF frames' OFFSET and DATA chain together. ItemsOnly stubs clear and build so doParse
 * runs on its own, and Codes turns its ldx::Exception into "code,subCode" or "none". The rows tie
 * each failure to a code: 500302 for three stray bytes after a frame, 500303 for anything other
 * than 'T' with width '2', 500304 for a length past the body, 500305 for a payload without a
 * colon, and 500310 to 500313 for the RSETF checks.
 */
#include "LdxKestrel/com/tcmd_frams_parser.h"

#include <gtest/gtest.h>

#include "LdxKestrel/com/error_codes.h"
#include "LdxKestrel/com/tests/test_support.h"
#include "ldx/core/exception.h"

namespace {

using korvex::com::Bytes;
using korvex::com::testing::B;
using korvex::com::testing::Frame;
namespace com = korvex::com;

class ItemsOnly : public TcmdFramsParser {
 public:
  void clear() override {}
  void build(const std::vector<Item>&) override {}
};

std::string Codes(const Bytes& body) {
  try {
    ItemsOnly parser;
    parser.doParse(body.data(), static_cast<int32_t>(body.size()));
  } catch (const ldx::Exception& e) {
    return std::to_string(e.code) + "," + std::to_string(e.subCode);
  }
  return "none";
}

// DATA holds data_bytes bytes of 0x11, so the next chunk in a chain starts at offset + data_bytes.
Bytes Rsetf(int offset, size_t data_bytes) {
  return Frame("RSETF", {{"OFFSET", B(std::to_string(offset))},
                         {"DATA", Bytes(data_bytes, 0x11)},
                         {"STATUS", B("0002-0000")}});
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(TcmdFramsParser, SplitsABodyIntoItemsPointingIntoIt) {
  const Bytes a = Frame("EMONR", {{"GRP", B("1")}});
  const Bytes b = Frame("RUINF", {{"NAME", B("x")}});
  const Bytes body = Cat({B(" \t"), a, B("\r\n"), b, B("\n")});
  ItemsOnly parser;
  const auto items = parser.doParse(body.data(), static_cast<int32_t>(body.size()));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].name, "EMONR");
  // The leading space and tab put the first frame at offset 2, the second follows the "\r\n", and
  // the last end pointer stops before the final newline.
  EXPECT_EQ(items[0].begin, body.data() + 2);
  EXPECT_EQ(Bytes(items[0].begin, items[0].end), a);
  EXPECT_EQ(items[1].name, "RUINF");
  EXPECT_EQ(items[1].begin, body.data() + 2 + a.size() + 2);
  EXPECT_EQ(items[1].end, body.data() + body.size() - 1);

  const Bytes blanks = B(" \r\n\t ");
  // A body of only whitespace gives no items and no error, unlike a size of zero.
  EXPECT_TRUE(parser.doParse(blanks.data(), 5).empty());
}

TEST(TcmdFramsParser, SplittingFailures) {
  const Bytes good = Frame("EMONR", {{"GRP", B("1")}});
  Bytes past_end = good;
  // Byte 2 is the low byte of the little-endian length.
  past_end[2] += 1;  // one byte more declared than the body holds
  Bytes no_colon = B({'T', '2', 3, 0, 'A', 'B', 'C', 0, 0});
  Bytes colon_in_checksum = B({'T', '2', 3, 0, 'A', 'B', 'C', ':', 0});
  Bytes bad_checksum = good;
  bad_checksum.back() ^= 0xFF;
  struct Case {
    const char* what;
    Bytes body;
    const char* expected;
  } cases[] = {
      {"three bytes after a frame", Cat({good, B("T2\x01")}), "500302,0"},
      {"width 1", B({'T', '1', 1, 0, 0, 0}), "500303,0"},
      {"width 4", B({'T', '4', 1, 0, 0, 0}), "500303,0"},
      {"width E", B({'T', 'E', 1, 0, 0, 0}), "500303,0"},
      {"garbage", B("hello world"), "500303,0"},
      {"length one past the end", past_end, "500304,0"},
      {"no colon", no_colon, "500305,0"},
      {"colon only in the checksum", colon_in_checksum, "none"},
      {"wrong checksum", bad_checksum, "none"},
  };
  // The wrong-checksum row expects no error, so doParse does not fail a frame on its checksum.
  for (const auto& c : cases) EXPECT_EQ(Codes(c.body), c.expected) << c.what;

  ItemsOnly parser;
  EXPECT_THROW(parser.doParse(nullptr, 5), ldx::Exception);
  try {
    parser.doParse(nullptr, 5);
  } catch (const ldx::Exception& e) {
    EXPECT_EQ(e.code, com::kFramsNullBody);
  }
  try {
    parser.doParse(good.data(), 0);
  } catch (const ldx::Exception& e) {
    EXPECT_EQ(e.code, com::kFramsEmptyBody);
  }
}

TEST(TcmdFramsParser, RsetfChunksMustFollowEachOther) {
  // Each chunk must start where the previous one ended: 0 + 1024 = 1024 and 1024 + 1024 = 2048,
  // with frames of other names between them left out of the chain.
  const Bytes first = Rsetf(0, 1024), second = Rsetf(1024, 1024), third = Rsetf(2048, 300);
  const Bytes other = Frame("RUINF", {{"NAME", B("x")}});
  Bytes bad_params = Frame("RSETF", {{"OFFSET", B("0")}, {"DATA", B("abc")}});
  // Keys are written in ascending order, so OFFSET comes last and index size-4, before its "0" and
  // the two checksum bytes, is the high byte of OFFSET's length; 9 there makes it 0x0901, past the
  // payload, which the parameter parser reports as kind 7.
  bad_params[bad_params.size() - 4] = 9;  // DATA's length now runs past the payload
  struct Case {
    const char* what;
    Bytes body;
    const char* expected;
  } cases[] = {
      {"in order, other frames between", Cat({first, other, second, third}), "none"},
      {"second and third swapped", Cat({first, third, second}), "500313,0"},
      {"not starting at 0", Cat({second}), "500313,0"},
      {"overlap", Cat({first, Rsetf(1000, 10)}), "500313,0"},
      {"no DATA", Frame("RSETF", {{"OFFSET", B("0")}}), "500312,0"},
      {"OFFSET not a number", Frame("RSETF", {{"OFFSET", B("x")}, {"DATA", B("a")}}), "500311,0"},
      {"no OFFSET", Frame("RSETF", {{"DATA", B("a")}}), "500311,0"},
      {"malformed parameter list", bad_params, "500310,7"},
  };
  // Chain breaks are 500313, a missing DATA 500312, a missing or non-numeric OFFSET 500311, and a
  // parameter list that does not parse 500310 with the parse kind as subCode.
  for (const auto& c : cases) EXPECT_EQ(Codes(c.body), c.expected) << c.what;
}

TEST(TcmdFramsParser, TruncatedBodiesFailOrGiveItemsInsideTheBody) {
  const Bytes body = Cat({Rsetf(0, 20), B("\r\n"), Frame("EMONR", {{"GRP", B("1")}}), Rsetf(20, 5)});
  for (size_t cut = 1; cut <= body.size(); ++cut) {
    // A copy of exactly `cut` bytes, so the sanitizers see any read past it.
    const Bytes part(body.begin(), body.begin() + cut);
    try {
      ItemsOnly parser;
      // Whether the cut ends inside a frame or in a gap, any item returned must lie within the
      // copied bytes.
      for (const auto& item : parser.doParse(part.data(), static_cast<int32_t>(cut))) {
        EXPECT_TRUE(item.begin >= part.data() && item.end <= part.data() + part.size());
      }
    } catch (const ldx::Exception&) {
    }
  }
}

TEST(TcmdFramsParser, LengthByteEqualToColonIsCheckedLikeAnyOther) {
  // Payload lengths 58 and 314 put 0x3A into the length field.
  for (size_t payload : {58u, 314u}) {
    // "RSETF:" 6 + "DATA=" 7 + "OFFSET=" 10 (with "0") leaves the value.
    const size_t data_bytes = payload - 6 - 7 - 10;
    const Bytes frame = Frame("RSETF", {{"OFFSET", B("0")}, {"DATA", Bytes(data_bytes, 1)}});
    // frame[2] is the low length byte: 58 is 0x3A and 314 is 0x013A, so both put a colon byte into
    // the length.
    ASSERT_EQ(frame[2], 0x3A);
    ItemsOnly parser;
    const auto items = parser.doParse(frame.data(), static_cast<int32_t>(frame.size()));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].name, "RSETF");
  }
}

}  // namespace
