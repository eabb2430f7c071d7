// Reversible scrambling of a byte buffer under two key strings.
//
// It keeps a file (the notification settings, which hold the mail password)
// from being read or edited as plain text, and lets the reader tell a file
// made under other keys or a damaged one from a good one. It is obfuscation,
// not encryption: the keys travel inside the output's trailer, so the file's
// real protection is its owner-only mode.
//
// Layout of a scrambled buffer of L = n + 36 bytes, before mixing: the n
// plain bytes, the first 16 bytes of key block 1, the first 16 bytes of key
// block 2, and a little-endian 32-bit sum of those n + 32 bytes. Mixing:
// XOR with a derived 16-byte key block, a column transposition, and a bit
// rotation of the whole buffer. Nothing else (no length, no magic) is stored.
//
// Key strings are NUL-terminated texts of at most 16 characters; each is
// copied into a zero-padded 64-byte block (longer ones are cut there, and a
// key of more than 16 characters can never be descrambled). Pure functions,
// thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace korvex {

// Result codes besides the output length.
inline constexpr int kScrambleNoMemory = -1;      // a working buffer could not be allocated
inline constexpr int kScrambleTooSmall = -2;      // the destination is smaller than the result
inline constexpr int kScrambleWrongKeys = -3;     // descramble: trailer differs from the keys
inline constexpr int kScrambleBadChecksum = -4;   // descramble: the buffer is damaged

inline constexpr size_t kScrambleOverhead = 36;
inline constexpr size_t kScrambleKeyBlockSize = 64;

// The constant tables of the mixing: the order in which the key block's
// first 16 bytes are picked (positions 1-16, each once), and the masks that
// carry r = 1..4 bits from byte to byte in the right and left rotations
// (index 0 unused). Every reader and writer of scrambled data must agree on
// them: data scrambled under another permutation cannot be read back.
struct ScrambleTables {
  uint16_t permutation[16];
  uint16_t rightMasks[5];  // the low r bits, moved down-and-over by a right rotation
  uint16_t leftMasks[5];   // the high r bits, moved up-and-over by a left rotation
};
extern const ScrambleTables kScrambleTables;

// The key material of a key pair.
struct ScrambleKey {
  uint8_t block[16];  // B
  uint16_t sum;       // S: the sum of the XORed key blocks' bytes as signed 8-bit values
  int bits;           // r: 1 to 4
};

// Derives the key material from two zero-padded 64-byte key blocks.
ScrambleKey DeriveScrambleKey(const uint8_t block1[kScrambleKeyBlockSize],
                              const uint8_t block2[kScrambleKeyBlockSize]);

// Scrambles `source` into `destination`. Returns source.size() + 36, or
// kScrambleNoMemory, kScrambleTooSmall. Null keys count as empty.
// Callers size the destination as the source length plus 64.
int Scramble(std::span<const uint8_t> source, std::span<uint8_t> destination, const char* key1,
             const char* key2);

// Undoes Scramble. Returns source.size() - 36, or kScrambleNoMemory,
// kScrambleWrongKeys (also for a buffer shorter than 36 bytes),
// kScrambleBadChecksum, kScrambleTooSmall, checked in that order.
int Descramble(std::span<const uint8_t> source, std::span<uint8_t> destination, const char* key1,
               const char* key2);

}  // namespace korvex
