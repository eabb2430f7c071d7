// The registration information of a base unit: the block base class and the
// abstract incremental parser.
//
// The registration image is a stream of blocks; every block starts with
//   0  2  block size n, these three bytes included (little-endian)
//   2  1  block type
//   3  n-3 contents
// A block object keeps its image at its class's fixed length: a new block is
// all zero except its size and type (see the subclasses). Blocks are shared
// through std::shared_ptr: a header owns its groups, a group its repeaters
// and remote units, and whoever holds the header may keep the whole tree.
// A finished tree is read-only and may be read from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korvex::com {

using Bytes = std::vector<uint8_t>;

// A narrow text field of a registration image: the bytes from `offset` up
// to the first NUL, at most `size` bytes, and never past the image.
std::string ReadImageText(const Bytes& image, size_t offset, size_t size);

namespace Kestrel {

class RegInfoBlock {
 public:
  virtual ~RegInfoBlock() = default;

  // Checks the image against the rules of its kind; throws ComLibException
  // with the kind's code (kValidate* in error_codes.h). With `recursive`, the
  // blocks it holds are checked too. The base checks nothing.
  virtual void validate(bool recursive) const { (void)recursive; }
  // The block's bytes as they belong in the stream, members included.
  virtual Bytes image() const { return m_image; }
  // The image as stored.
  virtual Bytes& bytes() { return m_image; }
  virtual const Bytes& bytes() const { return m_image; }

  uint8_t type() const { return u8(2); }
  // Little-endian fields of the stored image. An offset past the image
  // (only possible after a caller shrank bytes()) throws ComLibException
  // kRegInfoStructure.
  uint8_t u8(size_t offset) const;
  uint16_t u16(size_t offset) const;
  uint32_t u32(size_t offset) const;
  bool bit(size_t offset, int bit_index) const { return (u8(offset) >> bit_index) & 1; }

 protected:
  // A zero image of `length` bytes with `size` in bytes 0-1 and `type` in
  // byte 2.
  RegInfoBlock(size_t length, uint16_t size, uint8_t type);

  Bytes m_image;
};

class RegInfoParser {
 public:
  enum PARSE_RESULT : int {
    kWrongKind = 1,    // the next block is not what the step expects
    kParsing = 2,
    kNeedMore = 3,     // fewer than 3 pending bytes or than the block size
    kUnknownType = 4,  // the next block's type is unknown
    kComplete = 5,
  };

  virtual ~RegInfoParser() = default;
  virtual int getState() const = 0;
  virtual void reset() = 0;
  // Appends `data` and parses as far as it goes.
  virtual void parse(const Bytes& data) = 0;
  // The whole image rebuilt from the blocks once complete; else empty.
  virtual Bytes getRegInfo() const = 0;
};

}  // namespace Kestrel
}  // namespace korvex::com
