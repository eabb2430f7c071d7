// The remote-unit records of a version-2 registration image, one class per
// model family. Offsets from the block start, little-endian.
//
// Common fields (96 bytes; PipitE 96 or 160):
//   0 2 size | 2 1 type: 247 PipitP, 248 PipitE, 249 PipitN, 250 PipitM,
//   254 PipitA | 3 2 not interpreted | 5 1 bit 0 the unit's warning switch,
//   bit 2 isByte5Bit2Set, bit 5 (PipitE) extended 160-byte form |
//   6 4 serial | 10 2 recording interval (reserved in PipitP) |
//   36 1 sub-type (PipitE, PipitP) | 58 26 name (narrow, NUL-ended or 26)
// PipitA: 12/13 type codes of channels 1/2 | 24,26 / 28,30 lower,upper
//   limits of channels 1/2 | 32 switches: bit 0 ch1 lower, 1 ch1 upper,
//   2 ch2 lower, 3 ch2 upper
// PipitE: 12 type code of channel 1 | 24,26 lower,upper limit | 32 switches
//   bit 0 lower, bit 1 upper | 96 64 scale text (extended form only)
// PipitM: channel i+1 (i 0..3): 20+i type, 28+4i lower, 30+4i upper, byte 44
//   bits 2i lower / 2i+1 upper switch; channels 5/6: upper limits at 48/50,
//   switches byte 47 bits 0/1; no type, no lower limit
// PipitN: channels 1..3 use positions 1, 3 and 4 of PipitM's four: types at
//   20, 22, 23; limits 28/30, 36/38, 40/42; switches byte 44 bits 0/1, 4/5, 6/7
// PipitP: no channel fields.
//
// Per-channel reads take the channel index from 0; an index without the
// field throws ComLibException with the model's code (error_codes.h).
// Ownership and threads as in reg_info_block.h.
#pragma once

#include <string>

#include "LdxKestrel/com/reg_info_block.h"

namespace korvex::com::KestrelB {

inline constexpr uint8_t kPipitPType = 247;
inline constexpr uint8_t kPipitEType = 248;
inline constexpr uint8_t kPipitNType = 249;
inline constexpr uint8_t kPipitMType = 250;
inline constexpr uint8_t kPipitAType = 254;

class RegInfoV2RemoteUnit : public Kestrel::RegInfoBlock {
 public:
  static constexpr size_t kLength = 96;

  virtual bool isByte5Bit2Set() const { return bit(5, 2); }
  // Refines the serial's model code for some families; 0 where unused.
  virtual uint8_t subType() const { return 0; }
  virtual std::string name() const { return std::string(); }

  uint32_t serial() const { return u32(6); }
  // The recording interval (reserved in PipitP).
  uint16_t interval() const { return u16(10); }
  // The unit's own warning switch (byte 5 bit 0).
  bool isWarningOn() const { return bit(5, 0); }

 protected:
  RegInfoV2RemoteUnit(size_t length, uint16_t size, uint8_t type)
      : RegInfoBlock(length, size, type) {}
  std::string imageName() const { return ReadImageText(bytes(), 58, 26); }
};

class RegInfoV2RemoteUnitPipitA : public RegInfoV2RemoteUnit {
 public:
  RegInfoV2RemoteUnitPipitA() : RegInfoV2RemoteUnit(kLength, kLength, kPipitAType) {}
  void validate(bool recursive) const override;
  std::string name() const override { return imageName(); }

  uint8_t getChType(int index) const;
  uint16_t getLowerLimit(int index) const;
  uint16_t getUpperLimit(int index) const;
  bool isLowerLimitOn(int index) const;
  bool isUpperLimitOn(int index) const;
};

class RegInfoV2RemoteUnitPipitE : public RegInfoV2RemoteUnit {
 public:
  static constexpr size_t kExtendedLength = 160;
  RegInfoV2RemoteUnitPipitE() : RegInfoV2RemoteUnit(kExtendedLength, kLength, kPipitEType) {}
  void validate(bool recursive) const override;
  // All 160 bytes in the extended form, else the first `size` bytes.
  Bytes image() const override;
  uint8_t subType() const override { return u8(36); }
  std::string name() const override { return imageName(); }

  bool isExtended() const { return bit(5, 5); }
  uint8_t getChType() const { return u8(12); }
  uint16_t getLowerLimit() const { return u16(24); }
  uint16_t getUpperLimit() const { return u16(26); }
  bool isLowerLimitOn() const { return bit(32, 0); }
  bool isUpperLimitOn() const { return bit(32, 1); }
  // Empty in the short form (its bytes 96-159 are zero).
  std::string scaleText() const { return ReadImageText(bytes(), 96, 64); }
};

class RegInfoV2RemoteUnitPipitM : public RegInfoV2RemoteUnit {
 public:
  RegInfoV2RemoteUnitPipitM() : RegInfoV2RemoteUnit(kLength, kLength, kPipitMType) {}
  void validate(bool recursive) const override;
  std::string name() const override { return imageName(); }

  uint8_t getChType(int index) const;       // indexes 0-3
  uint16_t getLowerLimit(int index) const;  // 0-3
  uint16_t getUpperLimit(int index) const;  // 0-5
  bool isLowerLimitOn(int index) const;     // 0-3
  bool isUpperLimitOn(int index) const;     // 0-5
};

class RegInfoV2RemoteUnitPipitN : public RegInfoV2RemoteUnit {
 public:
  RegInfoV2RemoteUnitPipitN() : RegInfoV2RemoteUnit(kLength, kLength, kPipitNType) {}
  void validate(bool recursive) const override;
  std::string name() const override { return imageName(); }

  uint8_t getChType(int index) const;  // indexes 0-2 throughout
  uint16_t getLowerLimit(int index) const;
  uint16_t getUpperLimit(int index) const;
  bool isLowerLimitOn(int index) const;
  bool isUpperLimitOn(int index) const;
};

class RegInfoV2RemoteUnitPipitP : public RegInfoV2RemoteUnit {
 public:
  RegInfoV2RemoteUnitPipitP() : RegInfoV2RemoteUnit(kLength, kLength, kPipitPType) {}
  void validate(bool recursive) const override;
  uint8_t subType() const override { return u8(36); }
  std::string name() const override { return imageName(); }
};

}  // namespace korvex::com::KestrelB
