// The C4 settings block a network logger uploads, behind one interface for
// its three forms:
// - C4Data: every model except 26-31; 608 bytes, names in the ANSI code page;
// - C4DataFinchb: models 26-28; C4Data's layout with UTF-8 names and the BLE
//   fields;
// - C4DataFinchA: models 29-31; 416 bytes of a layout of their own, UTF-8
//   names, no LAN records (their getters answer zeros).
//
// A reader is made for one request, loaded once, then only read. Getters
// throw ldx::Exception for an index out of range (C4Data) or a value the
// block may not hold (C4DataFinchA); the object stays usable afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace LdxFinchw {

// Callers read settings through this interface whichever form was loaded. Only HasWarningSetting
// has a shared body, built from the three per-channel enable getters.
class IC4Data {
 public:
  // Virtual, so a reader can be destroyed through an IC4Data pointer.
  virtual ~IC4Data() = default;

  // Copies the block [begin, end) in.
  virtual void Load(const char* begin, const char* end) = 0;

  // Both layouts read the interval as a 16-bit unsigned value at byte 0.
  virtual int RecInterval() const = 0;
  virtual uint32_t Serial() const = 0;
  virtual std::string FirmVersion() const = 0;
  // Only FinchA blocks carry a bootloader version. C4Data answers an empty string for it and for
  // BleVersion, and false for both BLE flags.
  virtual std::string BootloaderVersion() const = 0;
  virtual std::string BleVersion() const = 0;
  virtual bool IsBleEnable() const = 0;
  virtual bool IsBlePasscodeEnable() const = 0;
  // A single byte: byte 8 in C4Data, byte 314 in FinchA.
  virtual int Battery() const = 0;
  virtual int Spare1() const = 0;
  virtual int64_t Spare2() const = 0;
  // Per-channel getters take ch 0 or 1. C4Data throws for other values, while FinchA answers 0,
  // false or an empty string.
  virtual int ChType(int ch) const = 0;
  virtual int16_t AdjustmentSlope(int ch) const = 0;
  virtual int16_t AdjustmentIntercept(int ch) const = 0;
  virtual int RecStartMode() const = 0;
  virtual int RecMode() const = 0;
  virtual int Spare3() const = 0;
  virtual int Lcd() const = 0;
  // Gives 1 or 2 in both forms, each form deciding from a different byte.
  virtual int ChCount() const = 0;
  virtual bool IsLowerLimitEnabled(int ch) const = 0;
  virtual bool IsUpperLimitEnabled(int ch) const = 0;
  virtual bool IsSensorWarningEnabled(int ch) const = 0;
  virtual bool SpareFlag1() const = 0;
  // Any limit or sensor warning of either channel enabled.
  virtual bool HasWarningSetting() const;
  // These are constants per form: false in C4Data and true in C4DataFinchA.
  virtual bool SpareFlag2() const = 0;
  virtual bool SpareFlag3() const = 0;
  // The warning bits as "0"/"1" characters, highest bit first.
  virtual std::string WarningStatus() const = 0;
  // Raw signed 16-bit limit values; no scaling is applied here.
  virtual int16_t LowerLimit(int ch) const = 0;
  virtual int16_t UpperLimit(int ch) const = 0;
  // A 16-bit unsigned field in C4Data and a 32-bit signed field in FinchA, both returned as int.
  virtual int JudgementTime(int ch) const = 0;
  virtual bool SpareFlag4() const = 0;
  virtual int PushInterval() const = 0;
  // Each name comes in three forms: the raw bytes, UTF-8 and UTF-16. How the raw bytes are decoded
  // depends on the form.
  virtual std::string LoggerName() const = 0;
  virtual std::string LoggerNameUtf8() const = 0;
  virtual std::u16string LoggerNameW() const = 0;
  virtual std::string GroupName() const = 0;
  virtual std::string GroupNameUtf8() const = 0;
  virtual std::u16string GroupNameW() const = 0;
  virtual std::string ChName(int ch) const = 0;
  virtual std::string ChNameUtf8(int ch) const = 0;
  virtual std::u16string ChNameW(int ch) const = 0;
  virtual int16_t Spare4() const = 0;
  virtual int Spare5() const = 0;
  // "xx:xx:xx:xx:xx:xx", lower case.
  virtual std::string MacAddress() const = 0;
  // The block holds both offsets in minutes, and the getters multiply them by 60.
  virtual int TimeDiff() const = 0;  // seconds
  virtual bool IsEnableDstBias() const = 0;
  virtual int DstBias() const = 0;  // seconds
  // LAN getters take an index from 0 to 2, and both forms throw for any other index.
  virtual bool IsWlanEnable(int lan) const = 0;
  virtual int SsidLength(int lan) const = 0;
  virtual std::string Ssid(int lan) const = 0;
  virtual int WlanSecType(int lan) const = 0;
  virtual int LanSpare1(int lan) const = 0;
  virtual int LanSpare2(int lan) const = 0;
  virtual bool IsDhcpEnable(int lan) const = 0;
  // Dotted decimal.
  virtual std::string IpAddress(int lan) const = 0;
  virtual std::string Subnet(int lan) const = 0;
  virtual std::string Gateway(int lan) const = 0;
  virtual std::string Dns1(int lan) const = 0;
  virtual std::string Dns2(int lan) const = 0;
};

// Reads the 608-byte layout and decodes names from the ANSI code page; C4DataFinchb reuses its
// offsets.
class C4Data : public IC4Data {
 public:
  // Load accepts only a buffer of exactly this many bytes.
  static constexpr size_t kSize = 608;

  void Load(const char* begin, const char* end) override;

  int RecInterval() const override;
  uint32_t Serial() const override;
  std::string FirmVersion() const override;
  // This layout has no bootloader or BLE fields, so these answer empty or false; C4DataFinchb
  // overrides the BLE ones.
  std::string BootloaderVersion() const override { return {}; }
  std::string BleVersion() const override { return {}; }
  bool IsBleEnable() const override { return false; }
  bool IsBlePasscodeEnable() const override { return false; }
  int Battery() const override;
  int Spare1() const override;
  int64_t Spare2() const override;
  int ChType(int ch) const override;
  int16_t AdjustmentSlope(int ch) const override;
  int16_t AdjustmentIntercept(int ch) const override;
  int RecStartMode() const override;
  int RecMode() const override;
  int Spare3() const override;
  int Lcd() const override;
  int ChCount() const override;
  bool IsLowerLimitEnabled(int ch) const override;
  bool IsUpperLimitEnabled(int ch) const override;
  bool IsSensorWarningEnabled(int ch) const override;
  // Throws on every call, while SpareFlag2 and SpareFlag3 answer false.
  bool SpareFlag1() const override;
  bool SpareFlag2() const override { return false; }
  bool SpareFlag3() const override { return false; }
  std::string WarningStatus() const override;
  int16_t LowerLimit(int ch) const override;
  int16_t UpperLimit(int ch) const override;
  int JudgementTime(int ch) const override;
  bool SpareFlag4() const override;
  int PushInterval() const override;
  std::string LoggerName() const override;
  std::string LoggerNameUtf8() const override;
  std::u16string LoggerNameW() const override;
  std::string GroupName() const override;
  std::string GroupNameUtf8() const override;
  std::u16string GroupNameW() const override;
  std::string ChName(int ch) const override;
  std::string ChNameUtf8(int ch) const override;
  std::u16string ChNameW(int ch) const override;
  int16_t Spare4() const override;
  int Spare5() const override;
  std::string MacAddress() const override;
  int TimeDiff() const override;
  bool IsEnableDstBias() const override;
  int DstBias() const override;
  bool IsWlanEnable(int lan) const override;
  int SsidLength(int lan) const override;
  std::string Ssid(int lan) const override;
  int WlanSecType(int lan) const override;
  int LanSpare1(int lan) const override;
  int LanSpare2(int lan) const override;
  bool IsDhcpEnable(int lan) const override;
  std::string IpAddress(int lan) const override;
  std::string Subnet(int lan) const override;
  std::string Gateway(int lan) const override;
  std::string Dns1(int lan) const override;
  std::string Dns2(int lan) const override;

 protected:
  // The block's bytes; all zero before Load.
  std::array<uint8_t, kSize> block_{};

 private:
  // The first byte of LAN record `lan`; throws `code` for an index above 2.
  const uint8_t* Lan(int lan, int32_t code) const;
};

// C4Data with UTF-8 names and the BLE fields.
class C4DataFinchb : public C4Data {
 public:
  // Reads the BLE fields from bytes that C4Data leaves unread.
  std::string BleVersion() const override;
  bool IsBleEnable() const override;
  bool IsBlePasscodeEnable() const override;
  // Names are UTF-8 in these blocks, so only the Utf8 and W conversions change, and the raw
  // getters are inherited.
  std::string LoggerNameUtf8() const override;
  std::u16string LoggerNameW() const override;
  std::string GroupNameUtf8() const override;
  std::u16string GroupNameW() const override;
  std::string ChNameUtf8(int ch) const override;
  std::u16string ChNameW(int ch) const override;
};

// Not derived from C4Data: it keeps its own buffer and offsets, so none of C4Data's getters apply
// to it.
class C4DataFinchA : public IC4Data {
 public:
  // Load throws kC4FinchASize for any other length.
  static constexpr size_t kSize = 416;

  void Load(const char* begin, const char* end) override;

  int RecInterval() const override;
  uint32_t Serial() const override;
  std::string FirmVersion() const override;
  std::string BootloaderVersion() const override;
  std::string BleVersion() const override;
  bool IsBleEnable() const override;
  bool IsBlePasscodeEnable() const override;
  int Battery() const override;
  int Spare1() const override;
  int64_t Spare2() const override;
  int ChType(int ch) const override;
  int16_t AdjustmentSlope(int ch) const override;
  int16_t AdjustmentIntercept(int ch) const override;
  int RecStartMode() const override;
  int RecMode() const override;
  int Spare3() const override;
  int Lcd() const override;
  int ChCount() const override;
  bool IsLowerLimitEnabled(int ch) const override;
  bool IsUpperLimitEnabled(int ch) const override;
  bool IsSensorWarningEnabled(int ch) const override;
  bool SpareFlag1() const override;
  // Constant true, the opposite of C4Data.
  bool SpareFlag2() const override { return true; }
  bool SpareFlag3() const override { return true; }
  // Uses all 16 bits of the warning word, so the string is 16 characters long.
  std::string WarningStatus() const override;
  int16_t LowerLimit(int ch) const override;
  int16_t UpperLimit(int ch) const override;
  int JudgementTime(int ch) const override;
  bool SpareFlag4() const override;
  int PushInterval() const override;
  // The block holds UTF-8, so the raw name getters return the same string as the Utf8 ones.
  std::string LoggerName() const override { return LoggerNameUtf8(); }
  std::string LoggerNameUtf8() const override;
  std::u16string LoggerNameW() const override;
  std::string GroupName() const override { return GroupNameUtf8(); }
  std::string GroupNameUtf8() const override;
  std::u16string GroupNameW() const override;
  std::string ChName(int ch) const override { return ChNameUtf8(ch); }
  std::string ChNameUtf8(int ch) const override;
  std::u16string ChNameW(int ch) const override;
  int16_t Spare4() const override;
  int Spare5() const override;
  std::string MacAddress() const override;
  int TimeDiff() const override;
  bool IsEnableDstBias() const override;
  int DstBias() const override;
  // The block has no LAN records: index 0-2 answers zeros, others 102208.
  bool IsWlanEnable(int lan) const override;
  int SsidLength(int lan) const override;
  std::string Ssid(int lan) const override;
  int WlanSecType(int lan) const override;
  int LanSpare1(int lan) const override;
  int LanSpare2(int lan) const override;
  bool IsDhcpEnable(int lan) const override;
  std::string IpAddress(int lan) const override;
  std::string Subnet(int lan) const override;
  std::string Gateway(int lan) const override;
  std::string Dns1(int lan) const override;
  std::string Dns2(int lan) const override;

 private:
  // The 16-bit little-endian word at bytes 360-361 that holds the warning bits and SpareFlag1.
  unsigned WarningWord() const;

  // A separate buffer from C4Data's, all zero until Load succeeds.
  std::array<uint8_t, kSize> block_{};
};

}  // namespace LdxFinchw
