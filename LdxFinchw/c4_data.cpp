/*
 * Decodes an uploaded C4 settings block. Load checks the length and copies the bytes in once, and
 * each getter then reads its field at a fixed offset through the little-endian and text helpers
 * below. C4Data and C4DataFinchb share one layout and differ only in how names are decoded, while
 * C4DataFinchA reads its own shorter layout. Bad channel indexes throw in C4Data but mostly answer
 * zero in C4DataFinchA, and LAN indexes outside 0-2 throw in both.
 */
#include "LdxFinchw/c4_data.h"

#include <cstring>

#include "LdxFinchw/error_codes.h"
#include "ldx/core/exception.h"
#include "ldx/core/format.h"
#include "ldx/plugin/base/code_page.h"

namespace LdxFinchw {
namespace {

using namespace error;

// Fields are little-endian: bytes 0x34 0x12 give 0x1234, and I16 reads 0xFF 0xFF as -1. No helper
// checks bounds, so callers must pass offsets inside the block.
unsigned U8(const uint8_t* p) { return p[0]; }
unsigned U16(const uint8_t* p) { return p[0] | p[1] << 8; }
int16_t I16(const uint8_t* p) { return static_cast<int16_t>(U16(p)); }
// Each byte is widened before shifting so the top byte reaches bits 24-31 without passing through
// a signed int.
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
int32_t I32(const uint8_t* p) { return static_cast<int32_t>(U32(p)); }
// The low word is read at p and the high word at p + 4, joined as unsigned and then cast, so a set
// bit 63 gives a negative value.
int64_t I64(const uint8_t* p) {
  return static_cast<int64_t>(static_cast<uint64_t>(U32(p)) | static_cast<uint64_t>(U32(p + 4))
                                                                  << 32);
}

// The field's bytes up to its first zero byte.
std::string Text(const uint8_t* p, size_t width) {
  // A field with no zero byte comes back whole: a 16-byte name that fills its field yields all 16
  // characters.
  const void* zero = std::memchr(p, 0, width);
  const size_t length = zero != nullptr ? static_cast<const uint8_t*>(zero) - p : width;
  return std::string(reinterpret_cast<const char*>(p), length);
}

// The ANSI bytes are decoded to UTF-16 first and then encoded as UTF-8.
std::string AnsiToUtf8(const std::string& raw) {
  return korvex::ToUtf8(korvex::ToWide(raw, korvex::kCodePageAnsi));
}
std::u16string AnsiToWide(const std::string& raw) {
  return korvex::ToWide(raw, korvex::kCodePageAnsi);
}
std::u16string Utf8ToWide(const std::string& raw) {
  return korvex::ToWide(raw, korvex::kCodePageUtf8);
}

// Writes the low `count` bits, most significant first: Bits(5, 4) gives "0101", and higher bits of
// value are dropped.
std::string Bits(unsigned value, int count) {
  std::string bits;
  for (int bit = count - 1; bit >= 0; --bit) bits += (value >> bit & 1) != 0 ? '1' : '0';
  return bits;
}

std::string Mac(const uint8_t* p) {
  return korvex::Format("%02x:%02x:%02x:%02x:%02x:%02x", p[0], p[1], p[2], p[3], p[4], p[5]);
}

std::string Dotted(const uint8_t* p) {
  return korvex::Format("%u.%u.%u.%u", p[0], p[1], p[2], p[3]);
}

// Throws `code` unless ch is 0 or 1.
int Channel(int ch, int32_t code) {
  // Every getter passes its own code, so the exception names the field that was asked for.
  if (ch != 0 && ch != 1) throw ldx::Exception(code, 0);
  return ch;
}

// Three 64-byte records starting at byte 416 end at 416 + 3 * 64 = 608, exactly C4Data::kSize.
constexpr size_t kLanOffset = 416;
constexpr size_t kLanSize = 64;

}  // namespace

// Both channels are checked whatever ChCount says. The checks go through the virtual getters, so
// each form's bit layout applies, and channels 0 and 1 never throw in the forms shown.
bool IC4Data::HasWarningSetting() const {
  for (int ch = 0; ch < 2; ++ch) {
    if (IsUpperLimitEnabled(ch) || IsLowerLimitEnabled(ch) || IsSensorWarningEnabled(ch)) {
      return true;
    }
  }
  return false;
}

// --- C4Data ---

void C4Data::Load(const char* begin, const char* end) {
  // Null pointers and wrong lengths share one code, and block_ is left untouched when this throws.
  if (begin == nullptr || end == nullptr || end - begin != static_cast<std::ptrdiff_t>(kSize)) {
    throw ldx::Exception(kC4DataSize, 0);
  }
  std::memcpy(block_.data(), begin, kSize);
}

int C4Data::RecInterval() const { return static_cast<int>(U16(&block_[0])); }
uint32_t C4Data::Serial() const { return U32(&block_[2]); }

std::string C4Data::FirmVersion() const {
  // The version is stored in hundredths: 123 formats as "1.23", and %02u keeps 105 as "1.05".
  const unsigned hundredths = U16(&block_[6]);
  return korvex::Format("%u.%02u", hundredths / 100, hundredths % 100);
}

int C4Data::Battery() const { return static_cast<int>(U8(&block_[8])); }
int C4Data::Spare1() const { return static_cast<int>(U8(&block_[9])); }
int64_t C4Data::Spare2() const { return I64(&block_[19]); }
int C4Data::ChType(int ch) const { return block_[32 + Channel(ch, kC4ChType)]; }
// Slope and intercept alternate: ch 0 uses bytes 34 and 36, ch 1 uses 38 and 40.
int16_t C4Data::AdjustmentSlope(int ch) const {
  return I16(&block_[34 + 4 * Channel(ch, kC4AdjustmentSlope)]);
}
int16_t C4Data::AdjustmentIntercept(int ch) const {
  return I16(&block_[36 + 4 * Channel(ch, kC4AdjustmentIntercept)]);
}
int C4Data::RecStartMode() const { return block_[42]; }
int C4Data::RecMode() const { return block_[43]; }
int C4Data::Spare3() const { return I32(&block_[44]); }
int C4Data::Lcd() const { return block_[48]; }
// Only channel 0's type byte decides the count: 14 gives two channels, any other value gives one.
int C4Data::ChCount() const { return block_[32] == 14 ? 2 : 1; }
// In byte 64, bit 2*ch is the lower limit, bit 2*ch+1 the upper limit and bit 4+ch the sensor
// warning, so ch 0 uses bits 0, 1, 4 and ch 1 uses bits 2, 3, 5.
bool C4Data::IsLowerLimitEnabled(int ch) const {
  return (block_[64] >> (2 * Channel(ch, kC4LowerLimitEnabled)) & 1) != 0;
}
bool C4Data::IsUpperLimitEnabled(int ch) const {
  return (block_[64] >> (1 + 2 * Channel(ch, kC4UpperLimitEnabled)) & 1) != 0;
}
bool C4Data::IsSensorWarningEnabled(int ch) const {
  return (block_[64] >> (4 + Channel(ch, kC4SensorWarningEnabled)) & 1) != 0;
}
// This layout has no such flag; every call throws kC4SpareFlag1.
bool C4Data::SpareFlag1() const { throw ldx::Exception(kC4SpareFlag1, 0); }
std::string C4Data::WarningStatus() const { return Bits(block_[64], 8); }
// Each channel has a 6-byte record at 66 + 6*ch holding the upper limit, the lower limit and the
// judgement time, so ch 1 reads bytes 72, 74 and 76.
int16_t C4Data::LowerLimit(int ch) const {
  return I16(&block_[68 + 6 * Channel(ch, kC4LowerLimit)]);
}
int16_t C4Data::UpperLimit(int ch) const {
  return I16(&block_[66 + 6 * Channel(ch, kC4UpperLimit)]);
}
int C4Data::JudgementTime(int ch) const {
  return static_cast<int>(U16(&block_[70 + 6 * Channel(ch, kC4JudgementTime)]));
}
bool C4Data::SpareFlag4() const { return block_[128] == 1; }
int C4Data::PushInterval() const { return I32(&block_[132]); }
// Names are 16-byte fields at 192, 208 and 224 + 16*ch. They are decoded from the ANSI code page
// unless C4DataFinchb overrides the conversion.
std::string C4Data::LoggerName() const { return Text(&block_[192], 16); }
std::string C4Data::LoggerNameUtf8() const { return AnsiToUtf8(LoggerName()); }
std::u16string C4Data::LoggerNameW() const { return AnsiToWide(LoggerName()); }
std::string C4Data::GroupName() const { return Text(&block_[208], 16); }
std::string C4Data::GroupNameUtf8() const { return AnsiToUtf8(GroupName()); }
std::u16string C4Data::GroupNameW() const { return AnsiToWide(GroupName()); }
std::string C4Data::ChName(int ch) const {
  return Text(&block_[224 + 16 * Channel(ch, kC4ChName)], 16);
}
std::string C4Data::ChNameUtf8(int ch) const { return AnsiToUtf8(ChName(ch)); }
std::u16string C4Data::ChNameW(int ch) const { return AnsiToWide(ChName(ch)); }
int16_t C4Data::Spare4() const { return I16(&block_[292]); }
int C4Data::Spare5() const { return I32(&block_[300]); }
std::string C4Data::MacAddress() const { return Mac(&block_[308]); }
// Stored in minutes and returned in seconds: -300 gives -18000.
int C4Data::TimeDiff() const { return I16(&block_[352]) * 60; }
// Only a byte of exactly 1 counts as enabled here, while FinchA accepts any nonzero byte.
bool C4Data::IsEnableDstBias() const { return block_[354] == 1; }
int C4Data::DstBias() const { return I16(&block_[356]) * 60; }

const uint8_t* C4Data::Lan(int lan, int32_t code) const {
  // The unsigned cast folds negative indexes into the same test: -1 becomes a huge value and
  // throws just as 3 does.
  if (static_cast<unsigned>(lan) > 2) throw ldx::Exception(code, 0);
  return &block_[kLanOffset + kLanSize * static_cast<size_t>(lan)];
}

// Within a record: byte 0 is the enable flag, 1 the SSID length, 2-33 the SSID, 34 the security
// type, 35-36 spares, 37 DHCP, then five 4-byte addresses from 38 to 57.
bool C4Data::IsWlanEnable(int lan) const { return Lan(lan, kC4IsWlanEnable)[0] == 1; }
int C4Data::SsidLength(int lan) const { return Lan(lan, kC4SsidLength)[1]; }
std::string C4Data::Ssid(int lan) const { return Text(Lan(lan, kC4Ssid) + 2, 32); }
int C4Data::WlanSecType(int lan) const { return Lan(lan, kC4WlanSecType)[34]; }
int C4Data::LanSpare1(int lan) const { return Lan(lan, kC4LanSpare1)[35]; }
int C4Data::LanSpare2(int lan) const { return Lan(lan, kC4LanSpare2)[36]; }
bool C4Data::IsDhcpEnable(int lan) const { return Lan(lan, kC4IsDhcpEnable)[37] == 1; }
std::string C4Data::IpAddress(int lan) const { return Dotted(Lan(lan, kC4IpAddress) + 38); }
std::string C4Data::Subnet(int lan) const { return Dotted(Lan(lan, kC4Subnet) + 42); }
std::string C4Data::Gateway(int lan) const { return Dotted(Lan(lan, kC4Gateway) + 46); }
std::string C4Data::Dns1(int lan) const { return Dotted(Lan(lan, kC4Dns1) + 50); }
std::string C4Data::Dns2(int lan) const { return Dotted(Lan(lan, kC4Dns2) + 54); }

// --- C4DataFinchb ---

std::string C4DataFinchb::BleVersion() const { return Text(&block_[340], 4); }
// C4Data's own getters never read the BLE bytes 336-343. Any nonzero byte counts as enabled.
bool C4DataFinchb::IsBleEnable() const { return block_[336] != 0; }
bool C4DataFinchb::IsBlePasscodeEnable() const { return block_[339] != 0; }
// The block stores UTF-8 here, so the Utf8 getters return the raw bytes and the W getters decode
// UTF-8 rather than ANSI.
std::string C4DataFinchb::LoggerNameUtf8() const { return LoggerName(); }
std::u16string C4DataFinchb::LoggerNameW() const { return Utf8ToWide(LoggerName()); }
std::string C4DataFinchb::GroupNameUtf8() const { return GroupName(); }
std::u16string C4DataFinchb::GroupNameW() const { return Utf8ToWide(GroupName()); }
std::string C4DataFinchb::ChNameUtf8(int ch) const { return ChName(ch); }
std::u16string C4DataFinchb::ChNameW(int ch) const { return Utf8ToWide(ChName(ch)); }

// --- C4DataFinchA ---

void C4DataFinchA::Load(const char* begin, const char* end) {
  // Unlike C4Data::Load, each failure has its own code.
  if (begin == nullptr) throw ldx::Exception(kC4FinchANullStart, 0);
  if (end == nullptr) throw ldx::Exception(kC4FinchANullEnd, 0);
  if (end - begin != static_cast<std::ptrdiff_t>(kSize)) throw ldx::Exception(kC4FinchASize, 0);
  std::memcpy(block_.data(), begin, kSize);
}

int C4DataFinchA::RecInterval() const { return static_cast<int>(U16(&block_[0])); }
// The serial sits at byte 60 here, not at byte 2.
uint32_t C4DataFinchA::Serial() const { return U32(&block_[60]); }
std::string C4DataFinchA::FirmVersion() const { return Text(&block_[324], 4); }
std::string C4DataFinchA::BootloaderVersion() const { return Text(&block_[320], 4); }
std::string C4DataFinchA::BleVersion() const { return Text(&block_[328], 4); }
bool C4DataFinchA::IsBleEnable() const { return block_[358] != 0; }
bool C4DataFinchA::IsBlePasscodeEnable() const { return block_[359] != 0; }
int C4DataFinchA::Battery() const { return block_[314]; }

int C4DataFinchA::Spare1() const {
  // Codes 0-2 pass through, 3 is reported as 0, and 4 or above throws.
  const unsigned code = block_[2];
  if (code >= 4) throw ldx::Exception(kC4FinchASpare1, 0);
  return code == 3 ? 0 : static_cast<int>(code);
}

int64_t C4DataFinchA::Spare2() const { return U32(&block_[18]); }
int C4DataFinchA::ChType(int ch) const {
  // Bad channels answer 0 instead of throwing, and a stored 14 is reported as 13.
  if (ch != 0 && ch != 1) return 0;
  const int type = block_[30 + ch];
  return type == 14 ? 13 : type;
}
int16_t C4DataFinchA::AdjustmentSlope(int ch) const {
  return ch == 0 || ch == 1 ? I16(&block_[336 + 4 * ch]) : 0;
}
int16_t C4DataFinchA::AdjustmentIntercept(int ch) const {
  return ch == 0 || ch == 1 ? I16(&block_[338 + 4 * ch]) : 0;
}

int C4DataFinchA::RecStartMode() const {
  const int mode = block_[40];
  if (mode > 2) throw ldx::Exception(kC4FinchARecStartMode, 0);
  return mode;
}

// Keeps bit 7 without shifting it, so the result is 0 or 128.
int C4DataFinchA::RecMode() const { return block_[41] & 128; }
int C4DataFinchA::Spare3() const { return I32(&block_[26]); }
// Byte 3 holds two fields: the low 7 bits are the LCD setting and bit 7 adds a channel, so 0x85
// gives Lcd 5 and ChCount 2.
int C4DataFinchA::Lcd() const { return block_[3] & 127; }
int C4DataFinchA::ChCount() const { return (block_[3] >> 7) + 1; }
unsigned C4DataFinchA::WarningWord() const { return U16(&block_[360]); }
// Each channel has three bits starting at 8 + 3*ch (lower, upper, sensor), so ch 0 uses bits 8-10
// and ch 1 uses bits 11-13. Other channels answer false before any read.
bool C4DataFinchA::IsLowerLimitEnabled(int ch) const {
  return (ch == 0 || ch == 1) && (WarningWord() >> (8 + 3 * ch) & 1) != 0;
}
bool C4DataFinchA::IsUpperLimitEnabled(int ch) const {
  return (ch == 0 || ch == 1) && (WarningWord() >> (9 + 3 * ch) & 1) != 0;
}
bool C4DataFinchA::IsSensorWarningEnabled(int ch) const {
  return (ch == 0 || ch == 1) && (WarningWord() >> (10 + 3 * ch) & 1) != 0;
}
bool C4DataFinchA::SpareFlag1() const { return (WarningWord() >> 5 & 1) != 0; }
std::string C4DataFinchA::WarningStatus() const { return Bits(WarningWord(), 16); }
// Each channel has an 8-byte record at 362 + 8*ch: a 32-bit judgement time, then the lower limit,
// then the upper limit.
int16_t C4DataFinchA::LowerLimit(int ch) const {
  return ch == 0 || ch == 1 ? I16(&block_[366 + 8 * ch]) : 0;
}
int16_t C4DataFinchA::UpperLimit(int ch) const {
  return ch == 0 || ch == 1 ? I16(&block_[368 + 8 * ch]) : 0;
}
int C4DataFinchA::JudgementTime(int ch) const {
  return ch == 0 || ch == 1 ? I32(&block_[362 + 8 * ch]) : 0;
}
bool C4DataFinchA::SpareFlag4() const { return block_[128] == 1; }
int C4DataFinchA::PushInterval() const { return I32(&block_[132]); }
// The names are UTF-8: the logger name is 26 bytes at 192, the group name 16 bytes at 218, and the
// channel names 16 bytes at 234 + 16*ch.
std::string C4DataFinchA::LoggerNameUtf8() const { return Text(&block_[192], 26); }
std::u16string C4DataFinchA::LoggerNameW() const { return Utf8ToWide(LoggerNameUtf8()); }
std::string C4DataFinchA::GroupNameUtf8() const { return Text(&block_[218], 16); }
std::u16string C4DataFinchA::GroupNameW() const { return Utf8ToWide(GroupNameUtf8()); }
std::string C4DataFinchA::ChNameUtf8(int ch) const {
  return ch == 0 || ch == 1 ? Text(&block_[234 + 16 * ch], 16) : std::string();
}
std::u16string C4DataFinchA::ChNameW(int ch) const { return Utf8ToWide(ChNameUtf8(ch)); }
int16_t C4DataFinchA::Spare4() const { return I16(&block_[292]); }
int C4DataFinchA::Spare5() const { return I32(&block_[300]); }
std::string C4DataFinchA::MacAddress() const { return Mac(&block_[308]); }
int C4DataFinchA::TimeDiff() const { return I16(&block_[352]) * 60; }
bool C4DataFinchA::IsEnableDstBias() const { return block_[354] != 0; }
int C4DataFinchA::DstBias() const { return I16(&block_[356]) * 60; }

namespace {

// The LAN records of a FinchA block are all zero.
void CheckFinchALan(int lan) {
  // Passes the index as the exception's second argument, where the other checks pass 0.
  if (lan < 0 || lan > 2) throw ldx::Exception(kC4FinchALan, lan);
}

}  // namespace

// The comma operator runs the check first, so an index outside 0-2 throws before the constant is
// returned.
bool C4DataFinchA::IsWlanEnable(int lan) const { return CheckFinchALan(lan), false; }
int C4DataFinchA::SsidLength(int lan) const { return CheckFinchALan(lan), 0; }
std::string C4DataFinchA::Ssid(int lan) const { return CheckFinchALan(lan), std::string(); }
int C4DataFinchA::WlanSecType(int lan) const { return CheckFinchALan(lan), 0; }
int C4DataFinchA::LanSpare1(int lan) const { return CheckFinchALan(lan), 0; }
int C4DataFinchA::LanSpare2(int lan) const { return CheckFinchALan(lan), 0; }
bool C4DataFinchA::IsDhcpEnable(int lan) const { return CheckFinchALan(lan), false; }
std::string C4DataFinchA::IpAddress(int lan) const { return CheckFinchALan(lan), "0.0.0.0"; }
std::string C4DataFinchA::Subnet(int lan) const { return CheckFinchALan(lan), "0.0.0.0"; }
std::string C4DataFinchA::Gateway(int lan) const { return CheckFinchALan(lan), "0.0.0.0"; }
std::string C4DataFinchA::Dns1(int lan) const { return CheckFinchALan(lan), "0.0.0.0"; }
std::string C4DataFinchA::Dns2(int lan) const { return CheckFinchALan(lan), "0.0.0.0"; }

}  // namespace LdxFinchw
