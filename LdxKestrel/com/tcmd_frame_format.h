// Byte layout of a Tcmd frame, shared by the frame reader and writer.
//
// All multi-byte numbers are little-endian.
//
//   offset  size         field
//   0       1            'T' (0x54)
//   1       1            width code: '1', '2', '4' or 'E'
//   2       1/2/4/4      payload length n (8, 16, 32, 32 bits)
//   3/4/6/6 n            payload
//   then    1/2/4/0      checksum: sum of the payload bytes as unsigned
//                        bytes, truncated to 8/16/32 bits; 'E' has none
//
// Payload: the command name (ASCII), ':', then zero or more parameters, each
// the key (text without '='), '=', the value length as 16-bit unsigned and
// that many value bytes. The writer always produces width '2'.
//
// Reader failure kinds (the error factory gets them):
//   frame:   1 shorter than 5 bytes, 2 not 'T', 3 unknown width,
//            4 length not header + n + checksum, 5/6/7 checksum mismatch at
//            width '1'/'2'/'4'
//   payload: 1 range end past the frame, 2 no ':', 3 empty name or negative
//            range start, 4 key without '=', 5 empty key, 6 no 2-byte value
//            length, 7 value runs past the payload
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace korvex::com::detail {

inline constexpr uint8_t kFrameMark = 'T';
inline constexpr uint8_t kNameEnd = ':';
inline constexpr uint8_t kKeyEnd = '=';
inline constexpr size_t kMinFrameBytes = 5;
inline constexpr size_t kValueLengthBytes = 2;
inline constexpr size_t kWidth2HeaderBytes = 4;
inline constexpr size_t kWidth2ChecksumBytes = 2;

struct FrameWidth {
  uint8_t code;
  size_t length_bytes;    // bytes of the payload length field
  size_t checksum_bytes;  // 0 for width 'E'
  size_t header_bytes() const { return 2 + length_bytes; }
};

inline std::optional<FrameWidth> FrameWidthOf(uint8_t code) {
  switch (code) {
    case '1': return FrameWidth{code, 1, 1};
    case '2': return FrameWidth{code, 2, 2};
    case '4': return FrameWidth{code, 4, 4};
    case 'E': return FrameWidth{code, 4, 0};
  }
  return std::nullopt;
}

// Little-endian unsigned number of `size` bytes (1 to 4) at `p`.
inline uint32_t ReadLe(const uint8_t* p, size_t size) {
  uint32_t value = 0;
  for (size_t i = size; i-- > 0;) value = (value << 8) | p[i];
  return value;
}

}  // namespace korvex::com::detail
