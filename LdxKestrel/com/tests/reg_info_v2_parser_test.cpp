#include "LdxKestrel/com/reg_info_v2_parser.h"

#include <gtest/gtest.h>

#include "LdxKestrel/com/error_codes.h"
#include "LdxKestrel/com/tests/reg_image.h"
#include "LdxKestrel/com/tests/test_support.h"

namespace korvex::com::KestrelB {
namespace {

using namespace korvex::com::testing;
using Parser = Kestrel::RegInfoParser;

// Two groups holding a repeater and one record of every remote-unit family.
Bytes FullImage() {
  Bytes pipit_e_ext = UnitBlock(kPipitEType, 0x00C2A001, 600, "Flow", 160);
  Put8(pipit_e_ext, 5, 0x20);
  PutText(pipit_e_ext, 96, "1.5\n0\n2\nkPa");
  return Concat({
      HeaderBlock(2, true),
      GroupBlock(1, 3, "North"),
      RepeaterBlock(),
      UnitBlock(kPipitAType, 0x00800011, 600, "Room"),
      UnitBlock(kPipitEType, 0x00C20002, 300, "Pulse"),
      UnitBlock(kPipitMType, 0x00C00003, 60, "Weather"),
      GroupBlock(0, 3, "South"),
      UnitBlock(kPipitNType, 0x00C40004, 120, "Soil"),
      UnitBlock(kPipitPType, 0x007E0005, 0, "Relay"),
      pipit_e_ext,
  });
}

// The tree as a short text: groups with their member types and names.
std::string Render(const RegInfoV2Header& header) {
  std::string out = "groups=" + std::to_string(header.groups().size());
  for (const auto& group : header.groups()) {
    // Appended piece by piece: g++ 12 warns falsely on literal + string.
    out.append(" [").append(group->name()).append(" r");
    out += std::to_string(group->repeaters().size());
    for (const auto& unit : group->remoteUnits()) {
      out.append(" ").append(std::to_string(unit->type())).append(":").append(unit->name());
    }
    out += "]";
  }
  return out;
}

TEST(RegInfoV2Parser, WholeImageGivesTheTree) {
  const Bytes image = FullImage();
  RegInfoV2Parser parser;
  parser.parse(image);
  ASSERT_EQ(parser.getState(), Parser::kComplete);
  const auto& header = *parser.getHeader();
  EXPECT_EQ(Render(header),
            "groups=2 [North r1 254:Room 248:Pulse 250:Weather] [South r0 249:Soil 247:Relay "
            "248:Flow]");
  EXPECT_TRUE(header.headerFlag());
  const auto& south = *header.groups()[1];
  EXPECT_EQ(south.remoteUnits()[0]->serial(), 0x00C40004u);
  EXPECT_EQ(south.remoteUnits()[0]->interval(), 120);
  EXPECT_EQ(parser.getRegInfo(), image);
  EXPECT_NO_THROW(header.validate(true));
}

TEST(RegInfoV2Parser, AnyCutGivesTheSameTreeAsOneChunk) {
  const Bytes image = FullImage();
  for (size_t cut = 1; cut < image.size(); ++cut) {
    RegInfoV2Parser parser;
    parser.parse(Bytes(image.begin(), image.begin() + cut));
    ASSERT_EQ(parser.getState(), Parser::kNeedMore) << "cut " << cut;
    EXPECT_TRUE(parser.getRegInfo().empty());
    parser.parse(Bytes(image.begin() + cut, image.end()));
    ASSERT_EQ(parser.getState(), Parser::kComplete) << "cut " << cut;
    EXPECT_EQ(parser.getRegInfo(), image) << "cut " << cut;
  }
}

TEST(RegInfoV2Parser, StructuralOutcomes) {
  struct Case {
    const char* what;
    Bytes stream;
    int state;
  } cases[] = {
      {"no groups", HeaderBlock(0), Parser::kComplete},
      {"empty group then next group",
       Concat({HeaderBlock(2), GroupBlock(0, 0, "A"), GroupBlock(0, 0, "B")}), Parser::kComplete},
      {"first block not a header", GroupBlock(0, 0, "A"), Parser::kWrongKind},
      {"remote unit where a repeater belongs",
       Concat({HeaderBlock(1), GroupBlock(1, 0, "A"), UnitBlock(kPipitAType, 1, 1, "x")}),
       Parser::kWrongKind},
      {"repeater where a remote unit belongs",
       Concat({HeaderBlock(1), GroupBlock(0, 1, "A"), RepeaterBlock()}), Parser::kWrongKind},
      {"type 246", Concat({HeaderBlock(1), Block(246, 48)}), Parser::kUnknownType},
      {"type 255", Concat({HeaderBlock(1), Block(255, 48)}), Parser::kUnknownType},
      {"two head bytes", Bytes{16, 0}, Parser::kNeedMore},
      {"block size beyond the bytes", Bytes{16, 0, 251}, Parser::kNeedMore},
  };
  for (const auto& c : cases) {
    RegInfoV2Parser parser;
    parser.parse(c.stream);
    EXPECT_EQ(parser.getState(), c.state) << c.what;
  }
}

TEST(RegInfoV2Parser, WrongKindBlockIsConsumedUnknownTypeIsNot) {
  RegInfoV2Parser parser;
  // The group announces one repeater; a remote unit stands there instead.
  parser.parse(Concat({HeaderBlock(1), GroupBlock(1, 0, "A"), UnitBlock(kPipitAType, 1, 1, "x")}));
  ASSERT_EQ(parser.getState(), Parser::kWrongKind);
  // The dropped record is gone: the repeater that follows completes the group.
  parser.parse(RepeaterBlock());
  EXPECT_EQ(parser.getState(), Parser::kComplete);

  RegInfoV2Parser stuck;
  stuck.parse(Concat({HeaderBlock(1), Block(246, 48)}));
  stuck.parse(GroupBlock(0, 0, "A"));
  EXPECT_EQ(stuck.getState(), Parser::kUnknownType);
}

// A block whose size is not its kind's length would be written back by
// image() under a size that no longer matches it; such blocks are refused.
TEST(RegInfoV2Parser, BlockSizesOtherThanTheKindsRaise9999) {
  struct Kind {
    uint8_t type;
    size_t length;
    Bytes before;  // the stream up to where this kind belongs
  };
  const Kind kinds[] = {
      {kHeaderType, 16, {}},
      {kGroupType, 48, HeaderBlock(1)},
      {kRepeaterType, 64, Concat({HeaderBlock(1), GroupBlock(1, 0, "A")})},
      {kPipitPType, 96, Concat({HeaderBlock(1), GroupBlock(0, 1, "A")})},
      {kPipitEType, 96, Concat({HeaderBlock(1), GroupBlock(0, 1, "A")})},
      {kPipitNType, 96, Concat({HeaderBlock(1), GroupBlock(0, 1, "A")})},
      {kPipitMType, 96, Concat({HeaderBlock(1), GroupBlock(0, 1, "A")})},
      {kPipitAType, 96, Concat({HeaderBlock(1), GroupBlock(0, 1, "A")})},
  };
  for (const Kind& kind : kinds) {
    for (size_t size :
         {size_t{0}, size_t{2}, size_t{3}, kind.length - 1, kind.length + 1, kind.length + 64}) {
      Bytes block = Block(kind.type, std::max<size_t>(size, 3));
      Put16(block, 0, static_cast<uint16_t>(size));
      if (kind.type == kHeaderType && size > 15) Put8(block, 15, 2);
      RegInfoV2Parser parser;
      EXPECT_EQ(ComLibCode([&] {
                  parser.parse(Concat({kind.before, block}));
                }),
                "9999,0")
          << "type " << int{kind.type} << " size " << size;
    }
  }
  // PipitE: the size must be the one of the form its flag (byte 5 bit 5) says.
  const Bytes before = kinds[4].before;
  Bytes flagged_short = UnitBlock(kPipitEType, 1, 1, "x", 96);
  Put8(flagged_short, 5, 0x20);
  const Bytes unflagged_long = UnitBlock(kPipitEType, 1, 1, "x", 160);
  for (const Bytes& unit : {flagged_short, unflagged_long}) {
    RegInfoV2Parser parser;
    EXPECT_EQ(ComLibCode([&] {
                parser.parse(Concat({before, unit}));
              }),
              "9999,0")
        << unit.size() << " bytes";
  }
  // A header of 4 bytes and a group of 3: refused before any tree is made.
  RegInfoV2Parser parser;
  EXPECT_EQ(ComLibCode([&] { parser.parse(B({4, 0, 251, 1, 3, 0, 252})); }), "9999,0");
  EXPECT_TRUE(parser.getRegInfo().empty());
}

TEST(RegInfoV2Parser, ShortPipitEImageRebuildsByteForByte) {
  const Bytes stream = Concat({HeaderBlock(1), GroupBlock(1, 1, "G"), RepeaterBlock(),
                               UnitBlock(kPipitEType, 0x00C20002, 60, "E")});
  ASSERT_EQ(stream.size(), 16u + 48u + 64u + 96u);
  RegInfoV2Parser parser;
  parser.parse(stream);
  ASSERT_EQ(parser.getState(), Parser::kComplete);
  EXPECT_EQ(parser.getRegInfo(), stream);
  // Stored at full length, its tail zero, and it validates.
  const auto& unit = *parser.getHeader()->groups()[0]->remoteUnits()[0];
  EXPECT_EQ(unit.bytes().size(), 160u);
  EXPECT_NO_THROW(parser.getHeader()->validate(true));
}

// Images are device data: whatever a byte is changed to, the parser and the
// checks on its tree stay within the bytes (the sanitizers watch) and fail
// only by state or ComLibException; and an image the parser completes is
// given back as bytes that parse to the same image again.
TEST(RegInfoV2Parser, DamagedImagesStayWithinTheirBytes) {
  const Bytes image = FullImage();
  for (size_t i = 0; i < image.size(); ++i) {
    for (uint8_t value : {uint8_t{0}, uint8_t{0xFF}, static_cast<uint8_t>(image[i] ^ 0x80)}) {
      Bytes damaged = image;
      damaged[i] = value;
      RegInfoV2Parser parser;
      try {
        parser.parse(damaged);
        if (parser.getState() == Parser::kComplete) parser.getHeader()->validate(true);
      } catch (const ComLibException&) {
        // A refused image is a fine outcome; a crash or stray read is not.
      }
      if (parser.getState() != Parser::kComplete) continue;
      const Bytes rebuilt = parser.getRegInfo();
      RegInfoV2Parser again;
      EXPECT_EQ(ComLibCode([&] { again.parse(rebuilt); }), "none") << "byte " << i;
      EXPECT_EQ(again.getState(), Parser::kComplete) << "byte " << i << " = " << int{value};
      EXPECT_EQ(again.getRegInfo(), rebuilt) << "byte " << i << " = " << int{value};
    }
  }
}

TEST(RegInfoV2Parser, ResetStartsOver) {
  RegInfoV2Parser parser;
  parser.parse(FullImage());
  parser.reset();
  EXPECT_EQ(parser.getState(), Parser::kParsing);
  EXPECT_FALSE(parser.getHeader());
  parser.parse(HeaderBlock(0));
  EXPECT_EQ(parser.getState(), Parser::kComplete);
}

}  // namespace
}  // namespace korvex::com::KestrelB
