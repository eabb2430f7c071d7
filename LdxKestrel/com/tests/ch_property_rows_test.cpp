/*
 * Checks MakeChPropertyRows on remote-unit records built from byte images by the test helpers.
 * Each test writes fields at fixed offsets, copies the image into a record of one family, and
 * compares the rendered row or the thrown code with the expected text. The cases cover the PipitA,
 * PipitE, PipitM, PipitN and PipitP families, records whose type byte names another family, and a
 * whole registration parsed by RegInfoV2Parser and walked channel by channel.
 */
#include "LdxKestrel/com/ch_property_rows.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "LdxKestrel/com/reg_info_v2_parser.h"
#include "LdxKestrel/com/remote_unit_model.h"
#include "LdxKestrel/com/tests/reg_image.h"
#include "LdxKestrel/com/tests/test_support.h"
#include "ldx/core/exception.h"

namespace korvex::com::KestrelB {
namespace {

using namespace korvex::com::testing;

// Puts the model bits from bit 17 upward, optionally sets bit 16, and fills the low byte with
// 0x55. For example, Serial(66) is 0x840055.
uint32_t Serial(uint32_t model_bits, bool bit16 = false) {
  return (model_bits << 17) | (bit16 ? 0x10000u : 0u) | 0x55u;
}

template <class Record>
std::shared_ptr<Record> Make(const Bytes& image) {
  auto record = std::make_shared<Record>();
  std::copy(image.begin(), image.end(), record->bytes().begin());
  return record;
}

// The set columns of a row as one line; "unset" marks a cell left unset.
std::string Render(const ldx::Database::t_ch_property::Row& row) {
  // Quoting text cells keeps an empty string ('') apart from an unset cell. Numeric cells go
  // through std::to_string.
  auto text = [](const auto& cell) {
    if (!cell.isSet) return std::string("unset");
    if constexpr (std::is_same_v<std::decay_t<decltype(cell.value)>, std::string>) {
      return "'" + cell.value + "'";
    } else {
      return std::to_string(cell.value);
    }
  };
  return "name=" + text(row.name) + " interval=" + text(row.interval) +
         " type=" + text(row.type) + " slope=" + text(row.scale_slope) +
         " intercept=" + text(row.scale_intercept) +
         " digits=" + text(row.scale_significant_digits) +
         " unit=" + text(row.scale_significant_unit) + " upper=" +
         text(row.upper_limit_is_enabled) + "/" + text(row.upper_limit_raw) + " lower=" +
         text(row.lower_limit_is_enabled) + "/" + text(row.lower_limit_raw) +
         " id=" + text(row.id) + " created=" + text(row.created_at);
}

// Gives "code,subCode" for an ldx::Exception, "com code" for a ComLibException, and "none" when
// nothing is thrown. Any other exception leaves the test.
std::string Code(const std::function<void()>& call) {
  try {
    call();
  } catch (const ldx::Exception& e) {
    return std::to_string(e.code) + "," + std::to_string(e.subCode);
  } catch (const ComLibException& e) {
    return "com " + std::to_string(e.m_code);
  }
  return "none";
}

TEST(MakeChPropertyRows, PipitA) {
  Bytes a = UnitBlock(kPipitAType, Serial(66), 600, "A");  // two channels
  Put8(a, 12, 1);
  Put8(a, 13, 2);
  Put16(a, 24, 0x1111);  // channel 1 lower: switch off, so 0
  Put16(a, 26, 0x07D0);
  Put16(a, 28, 300);
  Put16(a, 30, 400);
  // With bits 0x02 and 0x04 set, the expectations show channel 1's upper limit and channel 2's
  // lower limit enabled. The other two limits read as disabled with raw value 0.
  Put8(a, 32, 0x02 | 0x04);
  auto unit = Make<RegInfoV2RemoteUnitPipitA>(a);
  EXPECT_EQ(Render(MakeChPropertyRows(*unit, 1)),
            "name='' interval=600 type=1 slope='' intercept='' digits=0 unit='' upper=1/2000 "
            "lower=0/0 id=unset created=unset");
  EXPECT_EQ(Render(MakeChPropertyRows(*unit, 2)),
            "name='' interval=600 type=2 slope='' intercept='' digits=0 unit='' upper=0/0 "
            "lower=1/300 id=unset created=unset");
  // Channels 3 and 0 both fall outside the two channels of this model and give the same code.
  EXPECT_EQ(Code([&] { MakeChPropertyRows(*unit, 3); }), "507101,0");
  EXPECT_EQ(Code([&] { MakeChPropertyRows(*unit, 0); }), "507101,0");

  // Model 64 has a single channel, so channel 2 is refused with the same code as out-of-range
  // channels.
  auto one_channel = Make<RegInfoV2RemoteUnitPipitA>(UnitBlock(kPipitAType, Serial(64), 1, "x"));
  EXPECT_EQ(Code([&] { MakeChPropertyRows(*one_channel, 2); }), "507101,0");
  // Model 21 has no channel count here, which gives 507100 rather than the channel error.
  auto unknown = Make<RegInfoV2RemoteUnitPipitA>(UnitBlock(kPipitAType, Serial(21), 1, "x"));
  EXPECT_EQ(Code([&] { MakeChPropertyRows(*unknown, 1); }), "507100,0");
  // A model code of another family reaches a channel PipitA has no field for.
  auto foreign = Make<RegInfoV2RemoteUnitPipitA>(UnitBlock(kPipitAType, Serial(96), 1, "x"));
  EXPECT_EQ(Code([&] { MakeChPropertyRows(*foreign, 3); }), "com 10212");
}

// Always resizes to 160 bytes so that PutText at offset 96 stays in range. The size passed to
// UnitBlock and the 0x20 at byte 5 depend on whether a scale text is given. Byte 36 takes the sub
// type, which together with Serial(97) selects the model.
Bytes PipitE(uint8_t sub_type, uint8_t ch_type, const std::string& scale = "") {
  const bool extended = !scale.empty();
  Bytes e = UnitBlock(kPipitEType, Serial(97), 300, "E", extended ? 160 : 96);
  e.resize(160, 0);
  Put8(e, 5, extended ? 0x20 : 0);
  Put8(e, 12, ch_type);
  Put16(e, 24, 10);
  Put16(e, 26, 20);
  Put8(e, 32, 0x03);
  Put8(e, 36, sub_type);
  PutText(e, 96, scale);
  return e;
}

TEST(MakeChPropertyRows, PipitEChannels) {
  // The expectations show channel 2 with interval 0 and a type 512 above channel 1's type byte: 78
  // gives 590, and 77 gives 589 below.
  auto two = Make<RegInfoV2RemoteUnitPipitE>(PipitE(165, 78));  // model 269
  EXPECT_EQ(Render(MakeChPropertyRows(*two, 1)),
            "name='' interval=300 type=78 slope='' intercept='' digits=0 unit='' upper=1/20 "
            "lower=1/10 id=unset created=unset");
  EXPECT_EQ(Render(MakeChPropertyRows(*two, 2)),
            "name='' interval=0 type=590 slope='' intercept='' digits=0 unit='' upper=0/0 "
            "lower=0/0 id=unset created=unset");
  auto two77 = Make<RegInfoV2RemoteUnitPipitE>(PipitE(165, 77));
  EXPECT_EQ(MakeChPropertyRows(*two77, 2).type.value, 589);
  EXPECT_EQ(Code([&] { MakeChPropertyRows(*two, 3); }), "507111,0");

  // Sub type 0 leaves the serial's model 97, which has no channels here and gives 507110.
  auto no_sub_type = Make<RegInfoV2RemoteUnitPipitE>(PipitE(0, 77));  // model 97
  EXPECT_EQ(Code([&] { MakeChPropertyRows(*no_sub_type, 1); }), "507110,0");
  // Model 21's members have no channel count; 264 is no PipitE model.
  Bytes e21 = PipitE(0, 77);
  // Bytes 6-9 hold the serial, so this replaces the model while keeping the PipitE type byte.
  Put32(e21, 6, Serial(21));
  EXPECT_EQ(Code([&] { MakeChPropertyRows(*Make<RegInfoV2RemoteUnitPipitE>(e21), 1); }),
            "507110,0");
}

TEST(MakeChPropertyRows, PipitEScaleText) {
  struct Case {
    uint8_t sub_type;  // 163 gives model 267 (scaled), 161 gives 265 (no scale)
    std::string scale;
    int channel;
    std::string expected;  // the scale columns, or the error
  } cases[] = {
      {163, "1.5\n-10\n2\nkPa", 1, "'1.5' '-10' 2 'kPa'"},
      {163, "1.5\n-10\n2\nkPa\n", 1, "'1.5' '-10' 2 'kPa'"},
      {163, "", 1, "'' '' 0 ''"},
      {163, "\n\n\n", 1, "'' '' 0 ''"},
      {163, "\n\n\nx", 1, "507115,0"},
      {163, "1.5\n-10\n2", 1, "507113,0"},
      {163, "1.5\n\n2\nkPa", 1, "507117,0"},
      {163, "x\n-10\n2\nkPa", 1, "507116,0"},
      {163, "1.5\n1e\n2\nkPa", 1, "507118,0"},
      {163, "1.5\n0\n\nkPa", 1, "507119,0"},
      {163, "1.5\n0\n-2\nkPa", 1, "507120,0"},
      {163, "1.5\n0\n99999999999\nkPa", 1, "507120,0"},
      {161, "1.5\n-10\n2\nkPa", 1, "'' '' 0 ''"},
      {165, "1\n2\n3\nA\n4\n5\n6\nB", 2, "'4' '5' 6 'B'"},
      {165, "1\n2\n3\nA\n4\n5\n6\nB", 1, "'1' '2' 3 'A'"},
      {165, "1\n2\n3\nA", 2, "507114,0"},
  };
  for (const auto& c : cases) {
    auto unit = Make<RegInfoV2RemoteUnitPipitE>(PipitE(c.sub_type, 77, c.scale));
    std::string got;
    try {
      const auto row = MakeChPropertyRows(*unit, c.channel);
      got = "'" + row.scale_slope.value + "' '" + row.scale_intercept.value + "' " +
            std::to_string(row.scale_significant_digits.value) + " '" +
            row.scale_significant_unit.value + "'";
    } catch (const ldx::Exception& e) {
      got = std::to_string(e.code) + "," + std::to_string(e.subCode);
    }
    // The streamed values identify the failing case in the test output.
    EXPECT_EQ(got, c.expected) << int(c.sub_type) << " " << c.scale << " ch" << c.channel;
  }
}

TEST(MakeChPropertyRows, PipitM) {
  Bytes m = UnitBlock(kPipitMType, Serial(96), 60, "M");
  Put8(m, 21, 31);
  Put16(m, 32, 320);
  Put16(m, 34, 340);
  // Bits 2 and 3 at byte 44 enable channel 2's lower (320) and upper (340) limits. Byte 21
  // supplies its type 31.
  Put8(m, 44, 0b1100);
  Put8(m, 47, 0x01);
  Put16(m, 48, 4800);
  Put16(m, 50, 5000);
  auto unit = Make<RegInfoV2RemoteUnitPipitM>(m);
  EXPECT_EQ(Render(MakeChPropertyRows(*unit, 2)),
            "name='' interval=60 type=31 slope='' intercept='' digits=0 unit='' upper=1/340 "
            "lower=1/320 id=unset created=unset");
  // Channel 5's type 329 does not come from the image, and only its upper limit is enabled, by bit
  // 0x01 at byte 47. The 5000 at bytes 50-51 is therefore reported as lower 0/0.
  EXPECT_EQ(Render(MakeChPropertyRows(*unit, 5)),
            "name='' interval=0 type=329 slope='' intercept='' digits=0 unit='' upper=1/4800 "
            "lower=0/0 id=unset created=unset");
  EXPECT_EQ(Render(MakeChPropertyRows(*unit, 6)),
            "name='' interval=0 type=341 slope='' intercept='' digits=0 unit='' upper=0/0 "
            "lower=0/0 id=unset created=unset");
  EXPECT_EQ(Code([&] { MakeChPropertyRows(*unit, 7); }), "507131,0");
  Bytes wrong = m;
  // A model-97 serial in a PipitM record gives the family's model error, 507130.
  Put32(wrong, 6, Serial(97));
  EXPECT_EQ(Code([&] { MakeChPropertyRows(*Make<RegInfoV2RemoteUnitPipitM>(wrong), 1); }),
            "507130,0");
}

TEST(MakeChPropertyRows, PipitN) {
  Bytes n = UnitBlock(kPipitNType, Serial(98), 120, "N");
  Put8(n, 20, 1);
  Put8(n, 22, 22);
  Put8(n, 23, 23);
  Put16(n, 36, 360);
  Put16(n, 38, 380);
  // Bits 4 and 5 at byte 44 enable both limits of channel 2. Channel 2 takes its type from byte 22
  // and channel 3 from byte 23.
  Put8(n, 44, 0b00110000);
  auto unit = Make<RegInfoV2RemoteUnitPipitN>(n);
  EXPECT_EQ(Render(MakeChPropertyRows(*unit, 2)),
            "name='' interval=120 type=22 slope='' intercept='' digits=0 unit='' upper=1/380 "
            "lower=1/360 id=unset created=unset");
  EXPECT_EQ(MakeChPropertyRows(*unit, 3).type.value, 23);
  EXPECT_EQ(Code([&] { MakeChPropertyRows(*unit, 4); }), "507141,0");
  Bytes wrong = n;
  Put32(wrong, 6, Serial(21));
  EXPECT_EQ(Code([&] { MakeChPropertyRows(*Make<RegInfoV2RemoteUnitPipitN>(wrong), 1); }),
            "507140,0");
}

TEST(MakeChPropertyRows, RecordKindErrors) {
  // Serial(63, true) with bit 16 set yields model 276, as the parsed-image test shows. Its channel
  // 1 is refused with 507155.
  auto pipit_p = Make<RegInfoV2RemoteUnitPipitP>(UnitBlock(kPipitPType, Serial(63, true), 0, "P"));
  EXPECT_EQ(Code([&] { MakeChPropertyRows(*pipit_p, 1); }), "507155,0");
  // A type byte naming a family the object does not belong to.
  struct Case {
    uint8_t type;
    const char* expected;
  } cases[] = {{kPipitAType, "507151,0"}, {kPipitEType, "507152,0"},
               {kPipitMType, "507153,0"}, {kPipitNType, "507154,0"}, {251, "507155,0"}};
  // Overwriting byte 2, the type byte, with another family's type gives 507151 to 507154 by
  // family. The unknown type 251 gives 507155, like a PipitP record.
  for (const auto& c : cases) {
    auto record = Make<RegInfoV2RemoteUnitPipitP>(UnitBlock(kPipitPType, Serial(64), 0, "P"));
    record->bytes()[2] = c.type;
    EXPECT_EQ(Code([&] { MakeChPropertyRows(*record, 1); }), c.expected) << int(c.type);
  }
}

// From a posted image to rows: every channel of every unit of a parsed
// registration, as the settings update walks it.
TEST(MakeChPropertyRows, EveryChannelOfAParsedImage) {
  Bytes a = UnitBlock(kPipitAType, Serial(66), 600, "A");
  Put8(a, 12, 1);
  Put8(a, 13, 2);
  Bytes e = PipitE(163, 77, "0.1\n0\n1\nm3");  // model 267, scaled
  Bytes m = UnitBlock(kPipitMType, Serial(96), 60, "M");
  for (int i = 0; i < 4; ++i) Put8(m, 20 + i, static_cast<uint8_t>(40 + i));
  Bytes n = UnitBlock(kPipitNType, Serial(98), 60, "N");
  Put8(n, 20, 50);
  Put8(n, 22, 52);
  Put8(n, 23, 53);
  const Bytes image =
      Concat({HeaderBlock(1), GroupBlock(0, 5, "G"), a, e, m, n,
              UnitBlock(kPipitPType, Serial(63, true), 0, "P")});
  RegInfoV2Parser parser;
  parser.parse(image);
  // The header must parse completely and validate before its groups and units are walked.
  ASSERT_EQ(parser.getState(), Kestrel::RegInfoParser::kComplete);
  ASSERT_NO_THROW(parser.getHeader()->validate(true));

  std::string out;
  for (const auto& unit : parser.getHeader()->groups()[0]->remoteUnits()) {
    // The model comes from both serial and sub type, so E's sub type 163 turns serial model 97
    // into 267.
    const int model = ModelCodeFromSerialAndType(unit->serial(), unit->subType());
    // Appended piece by piece: g++ 12 warns falsely on literal + string.
    out.append(unit->name()).append("(").append(std::to_string(model)).append("):");
    // The loop bound comes from ChannelCountFromModelCode, so the P unit gets no channels and
    // renders as "P(276):".
    for (int c = 1; c <= ChannelCountFromModelCode(1, model); ++c) {
      const auto row = MakeChPropertyRows(*unit, c);
      out.append(" ").append(std::to_string(row.type.value));
      if (!row.scale_slope.value.empty()) out.append("x").append(row.scale_slope.value);
    }
    out += ';';
  }
  // M's six channels are the four types from bytes 20-23 followed by 329 and 341. N skips byte 21,
  // and only E carries a scale slope.
  EXPECT_EQ(out, "A(66): 1 2;E(267): 77x0.1;M(96): 40 41 42 43 329 341;N(98): 50 52 53;P(276):;");
}

}  // namespace
}  // namespace korvex::com::KestrelB
