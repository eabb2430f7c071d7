/*
 * Reads narrow texts and little-endian fields from a block image, with every read bounded by the
 * image size.
 */
#include "LdxKestrel/com/reg_info_block.h"

#include <algorithm>

#include "LdxKestrel/com/com_lib_exception.h"
#include "LdxKestrel/com/error_codes.h"

namespace korvex::com {

std::string ReadImageText(const Bytes& image, size_t offset, size_t size) {
  if (offset >= image.size()) return std::string();
  const auto begin = image.begin() + offset;
  // The limit is clamped to the image end: for a 20-byte image, offset 16 and size 32 read at most
  // bytes 16 to 19.
  const auto limit = begin + std::min(size, image.size() - offset);
  return std::string(begin, std::find(begin, limit, uint8_t{0}));
}

namespace Kestrel {

RegInfoBlock::RegInfoBlock(size_t length, uint16_t size, uint8_t type) : m_image(length, 0) {
  // The size goes in low byte first; length must be at least 3 for these three writes.
  m_image[0] = static_cast<uint8_t>(size & 0xFF);
  m_image[1] = static_cast<uint8_t>(size >> 8);
  m_image[2] = type;
}

uint8_t RegInfoBlock::u8(size_t offset) const {
  if (offset >= m_image.size()) throw ComLibException(kRegInfoStructure, 0);
  return m_image[offset];
}

uint16_t RegInfoBlock::u16(size_t offset) const {
  return static_cast<uint16_t>(u8(offset) | (u8(offset + 1) << 8));
}

uint32_t RegInfoBlock::u32(size_t offset) const {
  return static_cast<uint32_t>(u16(offset)) | (static_cast<uint32_t>(u16(offset + 2)) << 16);
}

}  // namespace Kestrel
}  // namespace korvex::com
