/*
 * Scramble builds the plain bytes plus a 36-byte trailer, XORs the whole buffer with the derived
 * key block, transposes full rows of C columns, and rotates the buffer right by r bits. Descramble
 * undoes these in reverse order: rotate left, transpose back, XOR. Only then does it check the
 * trailer against the keys and the stored sum. Both sides derive the same ScrambleKey through
 * KeyFor from the two key strings. The only state they share is the constant kScrambleTables, so
 * every call stands alone.
 */
#include "ldx/core/scrambler.h"

#include <climits>
#include <cstring>
#include <new>
#include <vector>

namespace korvex {

const ScrambleTables kScrambleTables = {
    {7, 12, 3, 16, 1, 10, 14, 5, 9, 2, 15, 8, 4, 11, 6, 13},
    {0, 0x01, 0x03, 0x07, 0x0F},
    {0, 0x80, 0xC0, 0xE0, 0xF0},
};

namespace {

using KeyBlock = uint8_t[kScrambleKeyBlockSize];

// The block is zeroed first, so a short or null key leaves zeros after its text. At most 64 bytes
// are copied, and no NUL is needed within them.
void FillKeyBlock(const char* key, KeyBlock& block) {
  std::memset(block, 0, sizeof(block));
  if (key != nullptr) std::memcpy(block, key, strnlen(key, sizeof(block)));
}

// Rotates `buf` right by `r` bits as one big-endian number: each byte passes
// its low r bits to the top of the next one, the last byte's to the first.
void RotateRight(uint8_t* buf, size_t n, int r) {
  if (n == 0) return;
  const uint8_t mask = static_cast<uint8_t>(kScrambleTables.rightMasks[r]);
  // The carry starts as the last byte's low bits so that they wrap to the top of byte 0. Example
  // with r = 1 and {0x01, 0x02}: the carry is 0, byte 0 becomes 0x00 and hands on carry 1, and
  // byte 1 becomes 0x81.
  uint8_t carry = buf[n - 1] & mask;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t next_carry = buf[i] & mask;
    buf[i] = static_cast<uint8_t>((buf[i] >> r) | (carry << (8 - r)));
    carry = next_carry;
  }
}

// The inverse: each byte takes the top r bits of the next one, the last byte
// the first one's.
void RotateLeft(uint8_t* buf, size_t n, int r) {
  if (n == 0) return;
  const uint8_t mask = static_cast<uint8_t>(kScrambleTables.leftMasks[r]);
  uint8_t carry = buf[0] & mask;
  // This walks from the end so that each byte takes the top bits it needs from its right
  // neighbour, with byte 0's bits wrapping into the last byte.
  for (size_t i = n; i-- > 0;) {
    const uint8_t next_carry = buf[i] & mask;
    buf[i] = static_cast<uint8_t>((buf[i] << r) | (carry >> (8 - r)));
    carry = next_carry;
  }
}

// 32 to 63; from the low bits of S, which is a 16-bit pattern even when the
// signed sum was negative.
size_t Columns(const ScrambleKey& key) { return (key.sum & 31u) + 32u; }

void XorWithKey(uint8_t* buf, size_t n, const ScrambleKey& key) {
  // The 16-byte key block repeats over the buffer: byte 17 uses key byte 0 again.
  for (size_t i = 0; i < n; ++i) buf[i] ^= key.block[i % 16];
}

uint32_t Sum(const uint8_t* buf, size_t n) {
  uint32_t sum = 0;
  // The sum wraps modulo 2^32 for very long buffers; writer and reader wrap the same way.
  for (size_t i = 0; i < n; ++i) sum += buf[i];
  return sum;
}

// The trailer field read as a text ending at its first NUL (or after 16).
bool TrailerMatches(const uint8_t* field, const char* key) {
  // A field with no NUL counts as 16 characters, so only a key of exactly 16 characters can match
  // it.
  const size_t len = strnlen(reinterpret_cast<const char*>(field), 16);
  const char* k = key != nullptr ? key : "";
  return std::strlen(k) == len && std::memcmp(field, k, len) == 0;
}

}  // namespace

ScrambleKey DeriveScrambleKey(const uint8_t block1[kScrambleKeyBlockSize],
                              const uint8_t block2[kScrambleKeyBlockSize]) {
  uint8_t x[kScrambleKeyBlockSize];
  uint16_t sum = 0;
  for (size_t i = 0; i < kScrambleKeyBlockSize; ++i) {
    x[i] = block1[i] ^ block2[i];
    // Each XORed byte adds as a signed value, modulo 2^16. For example, two bytes 0xFF and 0x03
    // add -1 + 3 = 2.
    sum = static_cast<uint16_t>(sum + static_cast<int8_t>(x[i]));
  }
  ScrambleKey key;
  key.sum = sum;
  // Only the low two bits of the sum pick r, giving 1 to 4, which indexes the masks 1..4.
  key.bits = (sum & 3) + 1;
  // The table entries are 1-based positions, hence the -1. Only the first 16 of the 64 XORed bytes
  // can be picked.
  for (size_t k = 0; k < 16; ++k) key.block[k] = x[kScrambleTables.permutation[k] - 1];
  RotateRight(key.block, 16, key.bits);
  return key;
}

namespace {

ScrambleKey KeyFor(const char* key1, const char* key2) {
  KeyBlock b1, b2;
  FillKeyBlock(key1, b1);
  FillKeyBlock(key2, b2);
  return DeriveScrambleKey(b1, b2);
}

}  // namespace

int Scramble(std::span<const uint8_t> source, std::span<uint8_t> destination, const char* key1,
             const char* key2) {
  // The returned length must fit in an int after the 36 bytes are added, so a larger source is
  // refused before any allocation.
  if (source.size() > static_cast<size_t>(INT_MAX) - kScrambleOverhead) return kScrambleNoMemory;
  const ScrambleKey key = KeyFor(key1, key2);
  const size_t c = Columns(key);
  const size_t n = source.size();
  const size_t length = n + kScrambleOverhead;
  try {
    std::vector<uint8_t> m(length);
    if (n > 0) std::memcpy(m.data(), source.data(), n);
    KeyBlock b1, b2;
    FillKeyBlock(key1, b1);
    FillKeyBlock(key2, b2);
    std::memcpy(m.data() + n, b1, 16);
    std::memcpy(m.data() + n + 16, b2, 16);
    // The sum covers the plain bytes and both key fields before the XOR. Descramble recomputes it
    // over the same n + 32 bytes after undoing the mixing.
    const uint32_t sum = Sum(m.data(), n + 32);
    for (int i = 0; i < 4; ++i) m[n + 32 + i] = static_cast<uint8_t>(sum >> (8 * i));

    XorWithKey(m.data(), length, key);

    std::vector<uint8_t> out(m);  // the tail past the last full row keeps its place
    // Example: n = 100 gives a length of 136. With C = 37 there are 3 rows, so 111 bytes are
    // transposed column by column and the last 25 stay where they are.
    const size_t rows = length / c;
    size_t t = 0;
    for (size_t h = 0; h < c && rows > 0; ++h) {
      for (size_t k = 0; k < rows; ++k) out[t++] = m[h + k * c];
    }
    RotateRight(out.data(), length, key.bits);

    // The size is checked only after the work is done, so a small destination still costs the
    // allocations.
    if (destination.size() < length) return kScrambleTooSmall;
    std::memcpy(destination.data(), out.data(), length);
  } catch (const std::bad_alloc&) {
    return kScrambleNoMemory;
  }
  return static_cast<int>(length);
}

int Descramble(std::span<const uint8_t> source, std::span<uint8_t> destination, const char* key1,
               const char* key2) {
  // The result is at most the source size, so this bound keeps it within an int.
  if (source.size() > static_cast<size_t>(INT_MAX)) return kScrambleNoMemory;
  const ScrambleKey key = KeyFor(key1, key2);
  const size_t c = Columns(key);
  const size_t n = source.size();
  try {
    std::vector<uint8_t> in(source.begin(), source.end());
    RotateLeft(in.data(), n, key.bits);

    std::vector<uint8_t> m(in);
    const size_t rows = n / c;
    for (size_t o = 0; o < rows; ++o) {
      // This is the inverse of the writer's loop: output byte (row o, column k) comes from input
      // index k * rows + o. With fewer than C bytes there are no rows and nothing moves.
      for (size_t k = 0; k < c; ++k) m[o * c + k] = in[o + k * rows];
    }
    XorWithKey(m.data(), n, key);

    // A source shorter than the trailer is reported as wrong keys, after the mixing has been
    // undone on it.
    if (n < kScrambleOverhead) return kScrambleWrongKeys;
    if (!TrailerMatches(m.data() + n - 36, key1) || !TrailerMatches(m.data() + n - 20, key2)) {
      return kScrambleWrongKeys;
    }
    uint32_t stored = 0;
    for (int i = 0; i < 4; ++i) stored |= static_cast<uint32_t>(m[n - 4 + i]) << (8 * i);
    // The key fields are checked before the sum, so other keys give kScrambleWrongKeys even when
    // the sum would also differ.
    if (stored != Sum(m.data(), n - 4)) return kScrambleBadChecksum;

    const size_t length = n - kScrambleOverhead;
    if (destination.size() < length) return kScrambleTooSmall;
    if (length > 0) std::memcpy(destination.data(), m.data(), length);
    return static_cast<int>(length);
  } catch (const std::bad_alloc&) {
    return kScrambleNoMemory;
  }
}

}  // namespace korvex
