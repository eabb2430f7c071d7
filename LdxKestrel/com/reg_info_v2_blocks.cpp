/*
 * Checks and serialises the version-2 structural blocks. Each validate starts with
 * ValidateBlockHead and then compares the count bytes with the child vectors. image() appends the
 * children in the order the parser reads them: header, then groups, and within each group its
 * repeaters followed by its remote units.
 */
#include "LdxKestrel/com/reg_info_v2_blocks.h"

#include "LdxKestrel/com/com_lib_exception.h"
#include "LdxKestrel/com/error_codes.h"
#include "LdxKestrel/com/reg_info_v2_remote_units.h"

namespace korvex::com::KestrelB {
namespace detail {

void ValidateBlockHead(const Kestrel::RegInfoBlock& block, size_t length, uint16_t size,
                       uint8_t type, std::initializer_list<ByteRange> reserved,
                       int32_t code_base) {
  const Bytes& image = block.bytes();
  // The length check comes first because the type and reserved-byte reads below index the image
  // directly and rely on it having the full length of its kind.
  if (image.size() != length) throw ComLibException(code_base + 0, 0);
  if (block.u16(0) != size) throw ComLibException(code_base + 1, 0);
  if (image[2] != type) throw ComLibException(code_base + 2, 0);
  for (const ByteRange& range : reserved) {
    for (size_t i = range.first; i <= range.last; ++i) {
      if (image[i] != 0) throw ComLibException(code_base + 3, 0);
    }
  }
}

}  // namespace detail

namespace {

template <class Block>
void AppendImages(Bytes& out, const std::vector<std::shared_ptr<Block>>& blocks) {
  for (const auto& block : blocks) {
    // Null entries in a child vector are skipped here and in ValidateAll.
    if (!block) continue;
    const Bytes image = block->image();
    out.insert(out.end(), image.begin(), image.end());
  }
}

template <class Block>
void ValidateAll(const std::vector<std::shared_ptr<Block>>& blocks) {
  for (const auto& block : blocks) {
    if (block) block->validate(true);
  }
}

}  // namespace

void RegInfoV2Repeater::validate(bool recursive) const {
  (void)recursive;
  detail::ValidateBlockHead(*this, kLength, kLength, kRepeaterType, {{5, 5}, {14, 25}},
                            kValidateRepeater);
  // A byte 13 of 8 or more fails with code 10204.
  if (u8(13) >= 8) throw ComLibException(kValidateRepeater + 4, 0);
}

void RegInfoV2Group::validate(bool recursive) const {
  detail::ValidateBlockHead(*this, kLength, kLength, kGroupType, {}, kValidateGroup);
  // A count byte that disagrees with the attached children fails, so a tree whose parse stopped
  // partway through a group throws here.
  if (repeaterCount() != m_repeaters.size()) throw ComLibException(kValidateGroup + 3, 0);
  if (remoteUnitCount() != m_remoteUnits.size()) throw ComLibException(kValidateGroup + 4, 0);
  if (!recursive) return;
  ValidateAll(m_repeaters);
  ValidateAll(m_remoteUnits);
}

Bytes RegInfoV2Group::image() const {
  Bytes out = bytes();
  AppendImages(out, m_repeaters);
  AppendImages(out, m_remoteUnits);
  return out;
}

void RegInfoV2Header::validate(bool recursive) const {
  detail::ValidateBlockHead(*this, kLength, kLength, kHeaderType, {}, kValidateHeader);
  if (groupCount() != m_groups.size()) throw ComLibException(kValidateHeader + 3, 0);
  if (version() != kRegInfoVersion2) throw ComLibException(kValidateHeader + 4, 0);
  if (recursive) ValidateAll(m_groups);
}

Bytes RegInfoV2Header::image() const {
  Bytes out = bytes();
  AppendImages(out, m_groups);
  return out;
}

}  // namespace korvex::com::KestrelB
