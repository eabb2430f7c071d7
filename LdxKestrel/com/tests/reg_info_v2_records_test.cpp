/*
 * Checks the registration-image block classes directly, without the parser. Each block gets test
 * bytes copied into its own buffer. The tests then compare name reads, validate's error code for
 * single-byte damage, the length check that precedes all other checks, and recursion from header
 * to members. They also compare per-channel reads of types, limits and enable bits. Errors are
 * compared as the ComLibCode text "code,0" or "none".
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "LdxKestrel/com/error_codes.h"
#include "LdxKestrel/com/reg_info_v2_blocks.h"
#include "LdxKestrel/com/reg_info_v2_remote_units.h"
#include "LdxKestrel/com/tests/reg_image.h"
#include "LdxKestrel/com/tests/test_support.h"

namespace korvex::com::KestrelB {
namespace {

using namespace korvex::com::testing;

// std::copy writes over the buffer that the default-constructed block already holds and never
// grows it. The image must not be longer than that buffer; a shorter image leaves the tail as
// constructed.
template <class Block>
std::shared_ptr<Block> Make(const Bytes& image) {
  auto block = std::make_shared<Block>();
  std::copy(image.begin(), image.end(), block->bytes().begin());
  return block;
}

// A 32-character group name fills its whole field and is read without a NUL. The unit name starts
// at byte 58 and stops at the NUL at 60, so the 'z' at 61 is ignored. A 26-character name fills
// bytes 58 to 83, and byte 84 lies outside it.
TEST(RegInfoRecords, TextFields) {
  auto group = Make<RegInfoV2Group>(GroupBlock(0, 0, std::string(32, 'g')));
  EXPECT_EQ(group->name(), std::string(32, 'g'));
  Bytes unit = UnitBlock(kPipitAType, 1, 1, "ab");
  Put8(unit, 61, 'z');  // after the NUL
  EXPECT_EQ(Make<RegInfoV2RemoteUnitPipitA>(unit)->name(), "ab");
  Bytes full = UnitBlock(kPipitAType, 1, 1, std::string(26, 'n'));
  Put8(full, 84, 'x');  // the byte after the field is not part of the name
  EXPECT_EQ(Make<RegInfoV2RemoteUnitPipitA>(full)->name(), std::string(26, 'n'));
  // ReadImageText stops at the end of the bytes: from offset 1 with a limit of 10 it gives "b",
  // and from offset 5, past the end, it gives "".
  EXPECT_EQ(ReadImageText(Bytes{'a', 'b'}, 1, 10), "b");
  EXPECT_EQ(ReadImageText(Bytes{'a', 'b'}, 5, 10), "");
}

// One damage to a valid block's image and the code validate must give.
struct Damage {
  const char* what;
  // make returns a fresh block on each call, so no case sees another case's damage.
  std::function<std::shared_ptr<Kestrel::RegInfoBlock>()> make;
  // Every nonzero code is expected as the text "code,0".
  int32_t code;  // 0 = valid
};

template <class Block>
std::function<std::shared_ptr<Kestrel::RegInfoBlock>()> With(Bytes image,
                                                             std::function<void(Bytes&)> damage) {
  // The image is captured by value and the lambda is mutable, so damage changes only this lambda's
  // copy. The shared images a, e, m, n, p and rep stay intact for the other cases.
  return [image, damage]() mutable {
    damage(image);
    return Make<Block>(image);
  };
}

// Put8 writes through at(), so a damage offset past the image throws std::out_of_range instead of
// writing outside it.
void SetByte(Bytes& b, size_t at, uint8_t v) { Put8(b, at, v); }

TEST(RegInfoRecords, ValidateGivesTheCodeOfEachDamage) {
  const Bytes a = UnitBlock(kPipitAType, 0x00800011, 600, "A");
  const Bytes e = UnitBlock(kPipitEType, 0x00C20002, 60, "E");
  const Bytes m = UnitBlock(kPipitMType, 0x00C00003, 60, "M");
  const Bytes n = UnitBlock(kPipitNType, 0x00C40004, 60, "N");
  const Bytes p = UnitBlock(kPipitPType, 0x007E0005, 0, "P");
  const Bytes rep = RepeaterBlock();
  auto none = [](Bytes&) {};
  // The codes group by class: 101xx header, 1015x group, 102xx repeater, 103xx PipitA, 104xx
  // PipitE, 105xx PipitM, 106xx PipitN, 107xx PipitP. Within each, the last digit 1 means size, 2
  // means type and 3 means a byte that must stay 0. Bytes such as PipitA 84 or PipitE 14 may hold
  // any value.
  const Damage cases[] = {
      {"PipitA valid", With<RegInfoV2RemoteUnitPipitA>(a, none), 0},
      {"PipitA byte 84 is free", With<RegInfoV2RemoteUnitPipitA>(a, [](Bytes& b) { SetByte(b, 84, 1); }), 0},
      {"PipitA size", With<RegInfoV2RemoteUnitPipitA>(a, [](Bytes& b) { Put16(b, 0, 95); }), 10301},
      {"PipitA type", With<RegInfoV2RemoteUnitPipitA>(a, [](Bytes& b) { SetByte(b, 2, 250); }), 10302},
      {"PipitA byte 16", With<RegInfoV2RemoteUnitPipitA>(a, [](Bytes& b) { SetByte(b, 16, 1); }), 10303},
      {"PipitA byte 57", With<RegInfoV2RemoteUnitPipitA>(a, [](Bytes& b) { SetByte(b, 57, 1); }), 10303},
      {"PipitE short valid", With<RegInfoV2RemoteUnitPipitE>(e, none), 0},
      {"PipitE bit 5 with size 96", With<RegInfoV2RemoteUnitPipitE>(e, [](Bytes& b) { SetByte(b, 5, 0x20); }), 10401},
      {"PipitE byte 13", With<RegInfoV2RemoteUnitPipitE>(e, [](Bytes& b) { SetByte(b, 13, 1); }), 10403},
      {"PipitE byte 35", With<RegInfoV2RemoteUnitPipitE>(e, [](Bytes& b) { SetByte(b, 35, 1); }), 10403},
      {"PipitE byte 14 is free", With<RegInfoV2RemoteUnitPipitE>(e, [](Bytes& b) { SetByte(b, 14, 1); }), 0},
      {"PipitM byte 12", With<RegInfoV2RemoteUnitPipitM>(m, [](Bytes& b) { SetByte(b, 12, 1); }), 10503},
      {"PipitM byte 95", With<RegInfoV2RemoteUnitPipitM>(m, [](Bytes& b) { SetByte(b, 95, 1); }), 10503},
      {"PipitM type", With<RegInfoV2RemoteUnitPipitM>(m, [](Bytes& b) { SetByte(b, 2, 249); }), 10502},
      {"PipitN byte 21", With<RegInfoV2RemoteUnitPipitN>(n, [](Bytes& b) { SetByte(b, 21, 1); }), 10603},
      {"PipitN byte 47", With<RegInfoV2RemoteUnitPipitN>(n, [](Bytes& b) { SetByte(b, 47, 1); }), 10603},
      {"PipitN byte 22 holds a type", With<RegInfoV2RemoteUnitPipitN>(n, [](Bytes& b) { SetByte(b, 22, 9); }), 0},
      {"PipitP byte 10", With<RegInfoV2RemoteUnitPipitP>(p, [](Bytes& b) { SetByte(b, 10, 1); }), 10703},
      {"PipitP size", With<RegInfoV2RemoteUnitPipitP>(p, [](Bytes& b) { Put16(b, 0, 160); }), 10701},
      {"repeater byte 13 = 7", With<RegInfoV2Repeater>(rep, [](Bytes& b) { SetByte(b, 13, 7); }), 0},
      {"repeater byte 13 = 8", With<RegInfoV2Repeater>(rep, [](Bytes& b) { SetByte(b, 13, 8); }), 10204},
      {"repeater byte 5", With<RegInfoV2Repeater>(rep, [](Bytes& b) { SetByte(b, 5, 1); }), 10203},
      {"repeater byte 25", With<RegInfoV2Repeater>(rep, [](Bytes& b) { SetByte(b, 25, 1); }), 10203},
      {"header version", With<RegInfoV2Header>(HeaderBlock(0), [](Bytes& b) { SetByte(b, 15, 1); }), 10104},
      {"header group count", With<RegInfoV2Header>(HeaderBlock(1), none), 10103},
      {"group repeater count", With<RegInfoV2Group>(GroupBlock(1, 0, "g"), none), 10153},
      {"group unit count", With<RegInfoV2Group>(GroupBlock(0, 2, "g"), none), 10154},
      {"group type", With<RegInfoV2Group>(GroupBlock(0, 0, "g"), [](Bytes& b) { SetByte(b, 2, 251); }), 10152},
  };
  for (const auto& c : cases) {
    auto block = c.make();
    // Code 0 stands for validate returning without throwing.
    const std::string expected = c.code == 0 ? "none" : std::to_string(c.code) + ",0";
    EXPECT_EQ(ComLibCode([&] { block->validate(true); }), expected) << c.what;
  }
}

// A 15-byte header and a 96-byte PipitE give the length codes 10100 and 10400 even with
// validate(false), before any field is read.
TEST(RegInfoRecords, ValidateChecksImageLengthFirst) {
  auto header = std::make_shared<RegInfoV2Header>();
  header->bytes().resize(15);
  EXPECT_EQ(ComLibCode([&] { header->validate(false); }), "10100,0");
  auto unit = std::make_shared<RegInfoV2RemoteUnitPipitE>();
  unit->bytes().resize(96);
  EXPECT_EQ(ComLibCode([&] { unit->validate(false); }), "10400,0");
}

// The header announces one group and the group announces one repeater and one unit, each matching
// what is attached. validate(false) therefore passes, while validate(true) descends to the PipitN
// and reports its byte-21 damage as 10603.
TEST(RegInfoRecords, RecursiveValidateReachesTheMembers) {
  auto header = Make<RegInfoV2Header>(HeaderBlock(1));
  auto group = Make<RegInfoV2Group>(GroupBlock(1, 1, "g"));
  header->groups().push_back(group);
  group->repeaters().push_back(Make<RegInfoV2Repeater>(RepeaterBlock()));
  Bytes bad = UnitBlock(kPipitNType, 1, 1, "n");
  Put8(bad, 21, 1);
  group->remoteUnits().push_back(Make<RegInfoV2RemoteUnitPipitN>(bad));
  EXPECT_EQ(ComLibCode([&] { header->validate(false); }), "none");
  EXPECT_EQ(ComLibCode([&] { header->validate(true); }), "10603,0");
}

// Channel types start at byte 12. Limits run lower/upper per channel from byte 24, so lower 1 is
// at 28 and upper 0 at 26. Byte 32 = 0b1010 turns on the upper limits of channels 0 and 1 but not
// lower 0. Channels 2 and -1 both give 10212.
TEST(RegInfoRecords, PerChannelReads) {
  Bytes a = UnitBlock(kPipitAType, 1, 1, "a");
  Put8(a, 12, 1);
  Put8(a, 13, 2);
  Put16(a, 24, 100);
  Put16(a, 26, 200);
  Put16(a, 28, 300);
  Put16(a, 30, 400);
  Put8(a, 32, 0b1010);
  auto pipit_a = Make<RegInfoV2RemoteUnitPipitA>(a);
  EXPECT_EQ(pipit_a->getChType(1), 2);
  EXPECT_EQ(pipit_a->getLowerLimit(1), 300);
  EXPECT_EQ(pipit_a->getUpperLimit(0), 200);
  EXPECT_FALSE(pipit_a->isLowerLimitOn(0));
  EXPECT_TRUE(pipit_a->isUpperLimitOn(0));
  EXPECT_TRUE(pipit_a->isUpperLimitOn(1));
  EXPECT_EQ(ComLibCode([&] { pipit_a->getChType(2); }), "10212,0");
  EXPECT_EQ(ComLibCode([&] { pipit_a->isUpperLimitOn(-1); }), "10212,0");

  // The test places channel 3's type at byte 23 and its upper limit at 42, and channel 5's upper
  // limit at 50. The upper-limit enables are bit 7 of byte 44 for channel 3 and bit 1 of byte 47
  // for channel 5.
  Bytes m = UnitBlock(kPipitMType, 1, 1, "m");
  Put8(m, 23, 44);
  Put16(m, 42, 4242);
  Put16(m, 50, 5050);
  Put8(m, 44, 0x80);
  Put8(m, 47, 0x02);
  auto pipit_m = Make<RegInfoV2RemoteUnitPipitM>(m);
  EXPECT_EQ(pipit_m->getChType(3), 44);
  EXPECT_EQ(pipit_m->getUpperLimit(3), 4242);
  EXPECT_TRUE(pipit_m->isUpperLimitOn(3));
  EXPECT_EQ(pipit_m->getUpperLimit(5), 5050);
  EXPECT_TRUE(pipit_m->isUpperLimitOn(5));
  EXPECT_FALSE(pipit_m->isUpperLimitOn(4));
  // Each reader has its own code and its own first refused channel: channel 4 for type and
  // lower-limit reads, 6 for upper-limit reads.
  struct Case {
    std::function<void()> read;
    const char* code;
  } m_cases[] = {
      {[&] { pipit_m->getChType(4); }, "10511,0"},
      {[&] { pipit_m->getLowerLimit(4); }, "10518,0"},
      {[&] { pipit_m->getUpperLimit(6); }, "10520,0"},
      {[&] { pipit_m->isLowerLimitOn(4); }, "10522,0"},
      {[&] { pipit_m->isUpperLimitOn(6); }, "10524,0"},
  };
  for (const auto& c : m_cases) EXPECT_EQ(ComLibCode(c.read), c.code);

  // Channel 1's type is at byte 22 and its limits at 36 and 38. Byte 44 = 0b00110000 enables both
  // of its limits. Channel 3 is refused by every reader, each with its own code.
  Bytes n = UnitBlock(kPipitNType, 1, 1, "n");
  Put8(n, 22, 77);
  Put16(n, 36, 360);
  Put16(n, 38, 380);
  Put8(n, 44, 0b00110000);
  auto pipit_n = Make<RegInfoV2RemoteUnitPipitN>(n);
  EXPECT_EQ(pipit_n->getChType(1), 77);
  EXPECT_EQ(pipit_n->getLowerLimit(1), 360);
  EXPECT_EQ(pipit_n->getUpperLimit(1), 380);
  EXPECT_TRUE(pipit_n->isLowerLimitOn(1) && pipit_n->isUpperLimitOn(1));
  EXPECT_FALSE(pipit_n->isLowerLimitOn(0) || pipit_n->isUpperLimitOn(2));
  EXPECT_EQ(ComLibCode([&] { pipit_n->getChType(3); }), "10611,0");
  EXPECT_EQ(ComLibCode([&] { pipit_n->getLowerLimit(3); }), "10618,0");
  EXPECT_EQ(ComLibCode([&] { pipit_n->getUpperLimit(3); }), "10620,0");
  EXPECT_EQ(ComLibCode([&] { pipit_n->isLowerLimitOn(3); }), "10622,0");
  EXPECT_EQ(ComLibCode([&] { pipit_n->isUpperLimitOn(3); }), "10624,0");
}

// Byte 5 = 0b101 sets bits 0 and 2, and both flag readers report true. subType comes from byte 36
// for PipitE, but PipitA reads 0 despite the 99 stored there.
TEST(RegInfoRecords, CommonAccessors) {
  Bytes e = UnitBlock(kPipitEType, 0x00C20002, 60, "E");
  Put8(e, 5, 0b101);
  Put8(e, 36, 163);
  auto pipit_e = Make<RegInfoV2RemoteUnitPipitE>(e);
  EXPECT_TRUE(pipit_e->isByte5Bit2Set());
  EXPECT_TRUE(pipit_e->isWarningOn());
  EXPECT_EQ(pipit_e->subType(), 163);
  EXPECT_EQ(pipit_e->serial(), 0x00C20002u);
  Bytes a = UnitBlock(kPipitAType, 1, 1, "a");
  Put8(a, 36, 99);
  EXPECT_EQ(Make<RegInfoV2RemoteUnitPipitA>(a)->subType(), 0);  // not a field of PipitA
}

}  // namespace
}  // namespace korvex::com::KestrelB
