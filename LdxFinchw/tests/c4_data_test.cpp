// The three readers of the settings block, getter by getter, and the
// firmware number of the settings upload.
#include "LdxFinchw/c4_data.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>

#include "LdxFinchw/c4_run.h"
#include "LdxFinchw/tests/finchw_test_support.h"
#include "platform/utf.h"
#include "testing/ldx_code.h"

namespace finchw_test {
namespace {

using LdxFinchw::C4Data;
using LdxFinchw::C4DataFinchA;
using LdxFinchw::C4DataFinchb;
using LdxFinchw::IC4Data;
using testing_support::ThrownCode;

// Show renders each getter's result as text so one table can mix return types. UTF-16 results get
// a 'W:' prefix so they are told apart from narrow strings with the same characters.
std::string Show(bool v) { return v ? "true" : "false"; }
std::string Show(const std::string& v) { return v; }
std::string Show(const std::u16string& v) { return "W:" + platform::Utf16ToUtf8(v); }
// Numeric results go through std::to_string.
template <class T>
std::string Show(T v) {
  return std::to_string(v);
}

// One table entry holds the call's text for the failure message, the call itself on any reader,
// and the expected rendering.
struct Getter {
  const char* name;
  std::function<std::string(const IC4Data&)> read;
  std::string want;
};
// #expr turns the call into the entry's name, and the lambda makes the call through IC4Data, so
// one table fits C4Data, C4DataFinchA and C4DataFinchb alike.
#define GET(expr, want)                                        \
  Getter {                                                     \
#expr, [](const IC4Data& d) { return Show(d.expr); }, want \
  }

// Reader must be default-constructible and loadable from a begin-end byte range.
template <class Reader>
void ExpectGetters(const Block& block, const std::vector<Getter>& getters) {
  // Each reader loads the whole block once before its getters are checked.
  Reader reader;
  reader.Load(block.bytes.data(), block.bytes.data() + block.bytes.size());
  for (const Getter& g : getters) EXPECT_EQ(g.read(reader), g.want) << g.name;
}

TEST(C4Data, GettersReadTheBlock) {
  Block block = SampleC4Data(0x50180001);
  // The sample block is altered so spare fields show set values; Spare4 and Spare5 come back as -1
  // and -2, so they are read as signed.
  block.U8(9, 7).U8(128, 1).U16(292, 0xFFFF).U32(300, 0xFFFFFFFE);
  // TimeDiff is in seconds (32400), MAC and IP addresses come back in their usual text forms, and
  // a disabled third network still reads 0.0.0.0.
  ExpectGetters<C4Data>(block, {
                                   GET(RecInterval(), "600"),
                                   GET(Serial(), std::to_string(0x50180001u)),
                                   GET(FirmVersion(), "1.00"),
                                   GET(BootloaderVersion(), ""),
                                   GET(BleVersion(), ""),
                                   GET(IsBleEnable(), "false"),
                                   GET(IsBlePasscodeEnable(), "false"),
                                   GET(Battery(), "5"),
                                   GET(Spare1(), "7"),
                                   GET(ChType(0), "1"),
                                   GET(ChType(1), "2"),
                                   GET(AdjustmentSlope(0), "1000"),
                                   GET(AdjustmentIntercept(0), "-10"),
                                   GET(AdjustmentSlope(1), "2000"),
                                   GET(AdjustmentIntercept(1), "20"),
                                   GET(RecStartMode(), "1"),
                                   GET(RecMode(), "0"),
                                   GET(Lcd(), "3"),
                                   GET(ChCount(), "1"),
                                   // Warning byte 0x13: ch1 lower and upper, ch1 sensor.
                                   GET(IsLowerLimitEnabled(0), "true"),
                                   GET(IsUpperLimitEnabled(0), "true"),
                                   GET(IsSensorWarningEnabled(0), "true"),
                                   GET(IsLowerLimitEnabled(1), "false"),
                                   GET(IsUpperLimitEnabled(1), "false"),
                                   GET(IsSensorWarningEnabled(1), "false"),
                                   GET(HasWarningSetting(), "true"),
                                   GET(WarningStatus(), "00010011"),
                                   GET(SpareFlag2(), "false"),
                                   GET(SpareFlag3(), "false"),
                                   GET(UpperLimit(0), "500"),
                                   GET(LowerLimit(0), "-100"),
                                   GET(JudgementTime(0), "60"),
                                   GET(UpperLimit(1), "800"),
                                   GET(LowerLimit(1), "-28672"),
                                   GET(JudgementTime(1), "120"),
                                   GET(SpareFlag4(), "true"),
                                   GET(PushInterval(), "300"),
                                   GET(LoggerName(), "Logger A"),
                                   GET(LoggerNameUtf8(), "Logger A"),
                                   GET(LoggerNameW(), "W:Logger A"),
                                   GET(GroupNameUtf8(), "Group 1"),
                                   GET(ChNameUtf8(0), "Temp"),
                                   GET(ChNameW(1), "W:Humid"),
                                   GET(Spare4(), "-1"),
                                   GET(Spare5(), "-2"),
                                   GET(MacAddress(), "0a:1b:2c:3d:4e:5f"),
                                   GET(TimeDiff(), "32400"),
                                   GET(IsEnableDstBias(), "true"),
                                   GET(DstBias(), "3600"),
                                   GET(IsWlanEnable(0), "true"),
                                   GET(SsidLength(0), "6"),
                                   GET(Ssid(0), "office"),
                                   GET(WlanSecType(0), "4"),
                                   GET(IsDhcpEnable(0), "true"),
                                   GET(IpAddress(0), "192.168.1.20"),
                                   GET(Subnet(0), "255.255.255.0"),
                                   GET(Gateway(0), "192.168.1.1"),
                                   GET(Dns1(0), "8.8.8.8"),
                                   GET(Dns2(0), "8.8.4.4"),
                                   GET(IsWlanEnable(2), "false"),
                                   GET(IpAddress(2), "0.0.0.0"),
                               });
}

TEST(C4Data, FieldEdges) {
  // Each case alters one field of the sample block. FirmVersion prints the 16-bit value as
  // hundredths with two decimals, 7 as 0.07 and 65535 as 655.35. LoggerName keeps the first 16
  // characters of a longer text. 0xFDE4 is -540 as a signed 16-bit number, which TimeDiff reports
  // as -32400 seconds. Ssid stops at the first zero byte, so the 'y' after it is not read.
  struct Case {
    std::function<void(Block&)> change;
    Getter getter;
  } cases[] = {
      {[](Block& b) { b.U16(6, 0); }, GET(FirmVersion(), "0.00")},
      {[](Block& b) { b.U16(6, 7); }, GET(FirmVersion(), "0.07")},
      {[](Block& b) { b.U16(6, 10); }, GET(FirmVersion(), "0.10")},
      {[](Block& b) { b.U16(6, 1234); }, GET(FirmVersion(), "12.34")},
      {[](Block& b) { b.U16(6, 65535); }, GET(FirmVersion(), "655.35")},
      {[](Block& b) { b.U8(32, 14).U8(33, 0); }, GET(ChCount(), "2")},
      {[](Block& b) { b.U8(32, 13).U8(33, 14); }, GET(ChCount(), "1")},
      {[](Block& b) { b.Text(192, "ABCDEFGHIJKLMNOPQRS"); }, GET(LoggerName(), "ABCDEFGHIJKLMNOP")},
      {[](Block& b) { b.U8(192, 0); }, GET(LoggerNameUtf8(), "")},
      // Names are read in the ANSI code page (UTF-8 here); bad bytes show as U+FFFD.
      {[](Block& b) { b.U8(192, 0xFF).U8(193, 0); }, GET(LoggerNameUtf8(), "\xEF\xBF\xBD")},
      {[](Block& b) { b.U16(352, 0xFDE4); }, GET(TimeDiff(), "-32400")},
      {[](Block& b) { b.U8(416 + 2, 'x').U8(416 + 3, 0).U8(416 + 4, 'y'); }, GET(Ssid(0), "x")},
  };
  // A fresh block per case, so one change never carries into the next.
  for (const Case& c : cases) {
    Block block = SampleC4Data(0x50180001);
    c.change(block);
    ExpectGetters<C4Data>(block, {c.getter});
  }
}

TEST(C4Data, IndexErrorsAndSizes) {
  // The index checks come before any read, so an unloaded reader suffices. Every indexed getter
  // has its own code; channels allow indexes 0-1 and networks 0-2, and C4Data answers SpareFlag1
  // with 9999.
  C4Data d;
  struct Case {
    std::function<void()> call;
    int code;
  } cases[] = {
      {[&] { d.ChType(2); }, 101802},
      {[&] { d.AdjustmentSlope(-1); }, 101803},
      {[&] { d.AdjustmentIntercept(2); }, 101804},
      {[&] { d.IsUpperLimitEnabled(2); }, 101805},
      {[&] { d.IsLowerLimitEnabled(2); }, 101806},
      {[&] { d.IsSensorWarningEnabled(2); }, 101807},
      {[&] { d.LowerLimit(2); }, 101808},
      {[&] { d.UpperLimit(2); }, 101809},
      {[&] { d.JudgementTime(2); }, 101810},
      {[&] { d.ChNameW(2); }, 101811},
      {[&] { d.IsWlanEnable(3); }, 101812},
      {[&] { d.SsidLength(-1); }, 101813},
      {[&] { d.Ssid(3); }, 101814},
      {[&] { d.WlanSecType(3); }, 101815},
      {[&] { d.LanSpare1(3); }, 101816},
      {[&] { d.LanSpare2(3); }, 101817},
      {[&] { d.IsDhcpEnable(3); }, 101818},
      {[&] { d.IpAddress(3); }, 101819},
      {[&] { d.Subnet(3); }, 101820},
      {[&] { d.Gateway(3); }, 101821},
      {[&] { d.Dns1(3); }, 101822},
      {[&] { d.Dns2(3); }, 101823},
      {[&] { d.SpareFlag1(); }, 9999},
  };
  for (const Case& c : cases) EXPECT_EQ(ThrownCode(c.call), c.code);
  // 607 and 609 bytes are both refused with 101801, so C4Data takes exactly 608.
  const std::string bytes(609, '\0');
  EXPECT_EQ(ThrownCode([&] { d.Load(bytes.data(), bytes.data() + 607); }), 101801);
  EXPECT_EQ(ThrownCode([&] { d.Load(bytes.data(), bytes.data() + 609); }), 101801);
  // The FinchA reader refuses a 417-byte block and a null begin or end, each with its own code.
  C4DataFinchA a;
  EXPECT_EQ(ThrownCode([&] { a.Load(bytes.data(), bytes.data() + 417); }), 102202);
  EXPECT_EQ(ThrownCode([&] { a.Load(nullptr, bytes.data()); }), 102200);
  EXPECT_EQ(ThrownCode([&] { a.Load(bytes.data(), nullptr); }), 102201);
}

TEST(C4DataFinchb, NamesAreUtf8AndBleFieldsAreRead) {
  Block block = SampleC4Data(0x50360001);
  // A multi-byte UTF-8 name, ended by a zero at 198, comes back unchanged in both forms, where
  // C4Data reads names in the ANSI code page. Bytes 336-342 are set so the BLE getters have values
  // to show.
  block.Text(192, "\xE6\xB8\xA9\xE5\xBA\xA6").U8(198, 0).U8(336, 2).U8(339, 1).Text(340, "3.1");
  ExpectGetters<C4DataFinchb>(block, {
                                         GET(LoggerNameUtf8(), "\xE6\xB8\xA9\xE5\xBA\xA6"),
                                         GET(LoggerNameW(), "W:\xE6\xB8\xA9\xE5\xBA\xA6"),
                                         GET(IsBleEnable(), "true"),
                                         GET(IsBlePasscodeEnable(), "true"),
                                         GET(BleVersion(), "3.1"),
                                         GET(FirmVersion(), "1.00"),
                                     });
}

TEST(C4DataFinchA, GettersReadTheBlock) {
  // Unlike C4Data, this reader accepts channel index 2, and its WarningStatus has sixteen binary
  // digits. An unused third channel reads type 0, an empty name and a judgement time of 0.
  ExpectGetters<C4DataFinchA>(SampleC4DataFinchA(0x503A0001),
                              {
                                  GET(RecInterval(), "300"),
                                  GET(Serial(), std::to_string(0x503A0001u)),
                                  GET(FirmVersion(), "1.14"),
                                  GET(BootloaderVersion(), "1.20"),
                                  GET(BleVersion(), "2.01"),
                                  GET(Battery(), "4"),
                                  GET(Lcd(), "5"),
                                  GET(ChCount(), "2"),
                                  GET(ChType(0), "13"),
                                  GET(ChType(1), "208"),
                                  GET(ChType(2), "0"),
                                  GET(RecStartMode(), "2"),
                                  GET(RecMode(), "128"),
                                  GET(LoggerName(), "FinchA one"),
                                  GET(GroupNameUtf8(), "Group A"),
                                  GET(ChNameUtf8(1), "H"),
                                  GET(ChNameUtf8(2), ""),
                                  GET(MacAddress(), "aa:00:00:00:00:01"),
                                  GET(TimeDiff(), "-3600"),
                                  GET(WarningStatus(), "0000001100000000"),
                                  GET(IsLowerLimitEnabled(0), "true"),
                                  GET(IsUpperLimitEnabled(0), "true"),
                                  GET(IsSensorWarningEnabled(0), "false"),
                                  GET(IsUpperLimitEnabled(1), "false"),
                                  GET(IsUpperLimitEnabled(2), "false"),
                                  GET(HasWarningSetting(), "true"),
                                  GET(SpareFlag1(), "false"),
                                  GET(SpareFlag2(), "true"),
                                  GET(JudgementTime(0), "30"),
                                  GET(LowerLimit(0), "-50"),
                                  GET(UpperLimit(0), "250"),
                                  GET(LowerLimit(1), "100"),
                                  GET(UpperLimit(1), "900"),
                                  GET(JudgementTime(2), "0"),
                                  GET(PushInterval(), "600"),
                                  GET(IsWlanEnable(2), "false"),
                                  GET(Ssid(0), ""),
                                  GET(IpAddress(1), "0.0.0.0"),
                                  GET(Dns2(2), "0.0.0.0"),
                              });
}

TEST(C4DataFinchA, RefusedValuesAndLanIndexes) {
  struct Case {
    unsigned spare;
    int want;  // -1: refused
  } spares[] = {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {4, -1}, {255, -1}};
  // Byte 2 gives Spare1 as 0-2 unchanged and 3 as 0; 4 and above are refused with 102205 when
  // read, not at Load.
  for (const Case& c : spares) {
    Block block = SampleC4DataFinchA(0x503A0001);
    block.U8(2, c.spare);
    C4DataFinchA a;
    a.Load(block.bytes.data(), block.bytes.data() + block.bytes.size());
    if (c.want < 0) {
      EXPECT_EQ(ThrownCode([&] { a.Spare1(); }), 102205) << c.spare;
    } else {
      EXPECT_EQ(a.Spare1(), c.want) << c.spare;
    }
  }
  Block block = SampleC4DataFinchA(0x503A0001);
  // Byte 40 = 3 is accepted by Load but refused by RecStartMode with 102206, while the sample's 2
  // reads normally.
  block.U8(40, 3);
  C4DataFinchA a;
  a.Load(block.bytes.data(), block.bytes.data() + block.bytes.size());
  EXPECT_EQ(ThrownCode([&] { a.RecStartMode(); }), 102206);
  // Unlike C4Data's code per getter, both LAN getters tried here give 102208, and Gateway carries
  // the index 3 as its sub code.
  try {
    a.Gateway(3);
    ADD_FAILURE();
  } catch (const ldx::Exception& e) {
    EXPECT_EQ(e.code, 102208);
    EXPECT_EQ(e.subCode, 3);
  }
  // A negative index is refused the same way.
  EXPECT_EQ(ThrownCode([&] { a.IsDhcpEnable(-1); }), 102208);
}

// FirmwareHundredths reads a decimal text as hundredths, rounding 1.125 to 113. A sign, an
// exponent and a whole number with a leading zero (012 gives 1200) are accepted, and 1e30, far
// beyond int32, gives INT_MIN. Empty text, a bare dot at either end, a leading zero before a
// fraction, or a second dot gives no value.
TEST(C4Run, FirmwareHundredths) {
  struct Case {
    std::string text;
    std::optional<int32_t> want;
  } cases[] = {
      {"1.14", 114},        {"1.13", 113},           {"0.06", 6},
      {"1.2e0", 120},       {"+1.14", 114},          {"-1.00", -100},
      {"012", 1200},        {"1.125", 113},          {"1e30", INT_MIN},
      {"", std::nullopt},   {"abc", std::nullopt},   {"1.", std::nullopt},
      {".5", std::nullopt}, {"01.20", std::nullopt}, {"1.2.3", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LdxFinchw::C4Run::FirmwareHundredths(c.text), c.want) << c.text;
  }
}

}  // namespace
}  // namespace finchw_test
