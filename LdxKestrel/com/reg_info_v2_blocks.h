// The structural blocks of a version-2 registration image: header, group and
// repeater. Field layout (offsets from the block start, little-endian):
//
// Header, type 251, 16 bytes:
//   0 2 size 16 | 2 1 type | 3 1 number of groups | 4 1 bit 0: the base
//   unit's switch read by the base-unit requests | 5 10 not interpreted |
//   15 1 format version, 2
// Group, type 252, 48 bytes:
//   0 2 size 48 | 2 1 type | 3 1 number of repeaters | 4 1 number of remote
//   units | 5 11 not interpreted | 16 32 group name (narrow, NUL-ended or
//   32 bytes)
// Repeater, type 253, 64 bytes:
//   0 2 size 64 | 2 1 type | 3 2 not interpreted | 5 1 reserved 0 |
//   6 7 not interpreted | 13 1 a value below 8 | 14 12 reserved 0 |
//   26 38 not interpreted
//
// Ownership and threads as in reg_info_block.h.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "LdxKestrel/com/reg_info_block.h"

namespace korvex::com::KestrelB {

class RegInfoV2RemoteUnit;

inline constexpr uint8_t kHeaderType = 251;
inline constexpr uint8_t kGroupType = 252;
inline constexpr uint8_t kRepeaterType = 253;
inline constexpr uint8_t kRegInfoVersion2 = 2;

class RegInfoV2Repeater : public Kestrel::RegInfoBlock {
 public:
  static constexpr size_t kLength = 64;
  RegInfoV2Repeater() : RegInfoBlock(kLength, kLength, kRepeaterType) {}
  void validate(bool recursive) const override;
};

class RegInfoV2Group : public Kestrel::RegInfoBlock {
 public:
  static constexpr size_t kLength = 48;
  RegInfoV2Group() : RegInfoBlock(kLength, kLength, kGroupType) {}

  void validate(bool recursive) const override;
  // The group block followed by its repeaters' and remote units' images.
  Bytes image() const override;

  uint8_t repeaterCount() const { return u8(3); }
  uint8_t remoteUnitCount() const { return u8(4); }
  std::string name() const { return ReadImageText(bytes(), 16, 32); }

  std::vector<std::shared_ptr<RegInfoV2Repeater>>& repeaters() { return m_repeaters; }
  const std::vector<std::shared_ptr<RegInfoV2Repeater>>& repeaters() const { return m_repeaters; }
  std::vector<std::shared_ptr<RegInfoV2RemoteUnit>>& remoteUnits() { return m_remoteUnits; }
  const std::vector<std::shared_ptr<RegInfoV2RemoteUnit>>& remoteUnits() const {
    return m_remoteUnits;
  }

 private:
  std::vector<std::shared_ptr<RegInfoV2Repeater>> m_repeaters;
  std::vector<std::shared_ptr<RegInfoV2RemoteUnit>> m_remoteUnits;
};

class RegInfoV2Header : public Kestrel::RegInfoBlock {
 public:
  static constexpr size_t kLength = 16;
  RegInfoV2Header() : RegInfoBlock(kLength, kLength, kHeaderType) {
    m_image[15] = kRegInfoVersion2;
  }

  void validate(bool recursive) const override;
  // The header followed by its groups' images: the whole registration image.
  Bytes image() const override;

  uint8_t groupCount() const { return u8(3); }
  // Bit 0 of byte 4: the base unit's switch that the base-unit requests read.
  bool headerFlag() const { return bit(4, 0); }
  uint8_t version() const { return u8(15); }

  std::vector<std::shared_ptr<RegInfoV2Group>>& groups() { return m_groups; }
  const std::vector<std::shared_ptr<RegInfoV2Group>>& groups() const { return m_groups; }

 private:
  std::vector<std::shared_ptr<RegInfoV2Group>> m_groups;
};

namespace detail {

// The checks every block kind starts with, in order: stored image length
// (code base+0), size field (base+1), type byte (base+2), reserved byte
// ranges [first, last] all zero (base+3).
struct ByteRange {
  size_t first;
  size_t last;
};
void ValidateBlockHead(const Kestrel::RegInfoBlock& block, size_t length, uint16_t size,
                       uint8_t type, std::initializer_list<ByteRange> reserved,
                       int32_t code_base);

}  // namespace detail
}  // namespace korvex::com::KestrelB
