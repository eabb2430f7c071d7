/*
 * Gives the per-model field reads and checks of the version-2 remote-unit records. Each accessor
 * turns a channel index into a byte offset or bit of the stored record and reads it with the
 * block's u8, u16 and bit readers. Indexes pass through CheckIndex first, so an index a model
 * lacks throws that model's error code before any byte is read. Each validate hands
 * ValidateBlockHead the model's buffer length, expected size, type byte, a list of byte ranges and
 * its error code, and ignores the recursive flag.
 */
#include "LdxKestrel/com/reg_info_v2_remote_units.h"

#include <algorithm>

#include "LdxKestrel/com/com_lib_exception.h"
#include "LdxKestrel/com/error_codes.h"
#include "LdxKestrel/com/reg_info_v2_blocks.h"

namespace korvex::com::KestrelB {
namespace {

// Returns the index unchanged when 0 <= index < count, so it can sit inside the offset arithmetic;
// otherwise it throws ComLibException(code, 0). With count 2, index 2 or -1 throws.
int CheckIndex(int index, int count, int32_t code) {
  if (index < 0 || index >= count) throw ComLibException(code, 0);
  return index;
}

// PipitN's channels sit at positions 0, 2 and 3 of the four PipitM-like
// channel positions.
constexpr int kPipitNPosition[3] = {0, 2, 3};

}  // namespace

// --- PipitA ---

void RegInfoV2RemoteUnitPipitA::validate(bool recursive) const {
  (void)recursive;
  detail::ValidateBlockHead(*this, kLength, kLength, kPipitAType, {{16, 23}, {35, 57}},
                            kValidatePipitA);
}

// Channel index 0 reads byte 12 and index 1 reads byte 13.
uint8_t RegInfoV2RemoteUnitPipitA::getChType(int index) const {
  return u8(12 + CheckIndex(index, 2, kPipitAChannelField));
}
// Each channel's limit pair takes 4 bytes, so index 1 gives the lower limit at 28 and the upper
// limit at 30.
uint16_t RegInfoV2RemoteUnitPipitA::getLowerLimit(int index) const {
  return u16(24 + 4 * CheckIndex(index, 2, kPipitAChannelField));
}
uint16_t RegInfoV2RemoteUnitPipitA::getUpperLimit(int index) const {
  return u16(26 + 4 * CheckIndex(index, 2, kPipitAChannelField));
}
// Byte 32 holds two switch bits per channel: index 1 reads bit 2 for lower and bit 3 for upper.
bool RegInfoV2RemoteUnitPipitA::isLowerLimitOn(int index) const {
  return bit(32, 2 * CheckIndex(index, 2, kPipitAChannelField));
}
bool RegInfoV2RemoteUnitPipitA::isUpperLimitOn(int index) const {
  return bit(32, 2 * CheckIndex(index, 2, kPipitAChannelField) + 1);
}

// --- PipitE ---

void RegInfoV2RemoteUnitPipitE::validate(bool recursive) const {
  (void)recursive;
  // The buffer is always 160 bytes, and only the expected size follows byte 5 bit 5: 160 when it
  // is set and 96 when it is clear.
  const uint16_t size = isExtended() ? kExtendedLength : kLength;
  detail::ValidateBlockHead(*this, kExtendedLength, size, kPipitEType,
                            {{13, 13}, {15, 15}, {28, 31}, {35, 35}, {45, 57}},
                            kValidatePipitE);
}

// In the short form the unused tail of the 160-byte buffer is dropped, so a size of 96 gives bytes
// 0-95.
Bytes RegInfoV2RemoteUnitPipitE::image() const {
  const Bytes& stored = bytes();
  if (isExtended()) return stored;
  // The min keeps a size field larger than the buffer from reading past its end.
  const size_t size = std::min<size_t>(u16(0), stored.size());
  return Bytes(stored.begin(), stored.begin() + size);
}

// --- PipitM ---

void RegInfoV2RemoteUnitPipitM::validate(bool recursive) const {
  (void)recursive;
  detail::ValidateBlockHead(*this, kLength, kLength, kPipitMType,
                            {{12, 19}, {54, 57}, {84, 95}}, kValidatePipitM);
}

uint8_t RegInfoV2RemoteUnitPipitM::getChType(int index) const {
  return u8(20 + CheckIndex(index, 4, kPipitMChType));
}
uint16_t RegInfoV2RemoteUnitPipitM::getLowerLimit(int index) const {
  return u16(28 + 4 * CheckIndex(index, 4, kPipitMLowerLimit));
}
uint16_t RegInfoV2RemoteUnitPipitM::getUpperLimit(int index) const {
  // Indexes 0-3 are the four full channels, and 4 and 5 are the upper-only channels, so index 5
  // reads 48 + 2 = 50.
  const int i = CheckIndex(index, 6, kPipitMUpperLimit);
  return i < 4 ? u16(30 + 4 * i) : u16(48 + 2 * (i - 4));
}
bool RegInfoV2RemoteUnitPipitM::isLowerLimitOn(int index) const {
  return bit(44, 2 * CheckIndex(index, 4, kPipitMLowerSwitch));
}
bool RegInfoV2RemoteUnitPipitM::isUpperLimitOn(int index) const {
  const int i = CheckIndex(index, 6, kPipitMUpperSwitch);
  // Index 4 reads byte 47 bit 0 and index 5 reads bit 1; lower indexes use byte 44 bit 2i+1.
  return i < 4 ? bit(44, 2 * i + 1) : bit(47, i - 4);
}

// --- PipitN ---

void RegInfoV2RemoteUnitPipitN::validate(bool recursive) const {
  (void)recursive;
  detail::ValidateBlockHead(
      *this, kLength, kLength, kPipitNType,
      {{12, 19}, {21, 21}, {25, 25}, {32, 32}, {47, 47}, {52, 57}, {84, 95}}, kValidatePipitN);
}

// The index is range-checked before the table lookup and then mapped to a PipitM position. Index 1
// becomes position 2, giving type byte 22, limits 36/38 and switch bits 4/5; index 2 becomes
// position 3, giving 23, 40/42 and bits 6/7.
uint8_t RegInfoV2RemoteUnitPipitN::getChType(int index) const {
  return u8(20 + kPipitNPosition[CheckIndex(index, 3, kPipitNChType)]);
}
uint16_t RegInfoV2RemoteUnitPipitN::getLowerLimit(int index) const {
  return u16(28 + 4 * kPipitNPosition[CheckIndex(index, 3, kPipitNLowerLimit)]);
}
uint16_t RegInfoV2RemoteUnitPipitN::getUpperLimit(int index) const {
  return u16(30 + 4 * kPipitNPosition[CheckIndex(index, 3, kPipitNUpperLimit)]);
}
bool RegInfoV2RemoteUnitPipitN::isLowerLimitOn(int index) const {
  return bit(44, 2 * kPipitNPosition[CheckIndex(index, 3, kPipitNLowerSwitch)]);
}
bool RegInfoV2RemoteUnitPipitN::isUpperLimitOn(int index) const {
  return bit(44, 2 * kPipitNPosition[CheckIndex(index, 3, kPipitNUpperSwitch)] + 1);
}

// --- PipitP ---

void RegInfoV2RemoteUnitPipitP::validate(bool recursive) const {
  (void)recursive;
  detail::ValidateBlockHead(*this, kLength, kLength, kPipitPType, {{10, 35}, {84, 95}},
                            kValidatePipitP);
}

}  // namespace korvex::com::KestrelB
