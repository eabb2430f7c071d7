/*
 * Converts bytes to standard Base64 text and back. The encoder packs each 3-byte group into 24
 * bits and emits four 6-bit digits, then pads the tail. The decoder looks each character up in a
 * 256-entry table built at compile time, where negative entries mark skip, pad and invalid.
 * ToBase64Lines wraps the encoder's output.
 */
#include "platform/base64.h"

#include <array>

namespace platform {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The markers are negative so they never collide with digit values 0 to 63.
constexpr int8_t kSkip = -1;
constexpr int8_t kPad = -2;
constexpr int8_t kInvalid = -3;

constexpr std::array<int8_t, 256> MakeDecodeTable() {
  std::array<int8_t, 256> table{};
  table.fill(kInvalid);
  // The cast to uint8_t keeps the index in range even where char is signed.
  for (int i = 0; i < 64; ++i) table[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  table[' '] = table['\t'] = table['\r'] = table['\n'] = kSkip;
  table['='] = kPad;
  return table;
}

constexpr std::array<int8_t, 256> kDecode = MakeDecodeTable();

}  // namespace

std::string ToBase64(std::span<const uint8_t> bytes) {
  std::string out;
  // Each started group of 3 bytes yields 4 characters, so 4 bytes reserve (4+2)/3*4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t group =
        (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[(group >> 18) & 0x3F];
    out += kAlphabet[(group >> 12) & 0x3F];
    out += kAlphabet[(group >> 6) & 0x3F];
    out += kAlphabet[group & 0x3F];
  }
  // One or two bytes are left over here. For example, the single byte 0x4D gives the digits 19 and
  // 16 and so emits "TQ==".
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t group = uint32_t{bytes[i]} << 16;
    if (rest == 2) group |= uint32_t{bytes[i + 1]} << 8;
    out += kAlphabet[(group >> 18) & 0x3F];
    out += kAlphabet[(group >> 12) & 0x3F];
    out += rest == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=';
    out += '=';
  }
  return out;
}

std::string ToBase64(std::string_view bytes) {
  return ToBase64(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

std::optional<std::vector<uint8_t>> DecodeBase64(std::string_view text) {
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  uint32_t group = 0;
  size_t digits = 0;   // alphabet characters in the current group
  size_t padding = 0;  // '=' seen; only skipped characters and more '=' may follow
  for (const char c : text) {
    const int8_t value = kDecode[static_cast<uint8_t>(c)];
    if (value == kSkip) continue;
    if (value == kInvalid) return std::nullopt;
    if (value == kPad) {
      // Padding only completes a group of two or three characters.
      if (digits < 2 || digits + padding >= 4) return std::nullopt;
      ++padding;
      continue;
    }
    // A digit after any '=' means padding came before the end.
    if (padding > 0) return std::nullopt;
    group = (group << 6) | static_cast<uint32_t>(value);
    if (++digits == 4) {
      out.push_back(static_cast<uint8_t>(group >> 16));
      out.push_back(static_cast<uint8_t>(group >> 8));
      out.push_back(static_cast<uint8_t>(group));
      group = 0;
      digits = 0;
    }
  }
  // One leftover digit carries only 6 bits, which is less than a byte.
  if (digits == 1) return std::nullopt;
  // Missing padding is accepted, but padding that is present must complete the group. "QQ" and
  // "QQ==" pass; "QQ=" (2+1) fails.
  if (padding > 0 && digits + padding != 4) return std::nullopt;
  // Two digits hold 12 bits: the top 8 are the byte and the low 4 are dropped. For "QQ", 16<<6|16
  // = 1040, and 1040>>4 = 65.
  if (digits == 2) {
    out.push_back(static_cast<uint8_t>(group >> 4));
  } else if (digits == 3) {
    // Three digits hold 18 bits: two bytes sit in the top 16 and the low 2 are dropped.
    out.push_back(static_cast<uint8_t>(group >> 10));
    out.push_back(static_cast<uint8_t>(group >> 2));
  }
  return out;
}

std::string ToBase64Lines(std::span<const uint8_t> bytes) {
  constexpr size_t kLine = 64;
  const std::string text = ToBase64(bytes);
  std::string out;
  // Each line adds 2 bytes for CR LF.
  out.reserve(text.size() + (text.size() / kLine + 1) * 2);
  // No bytes means no loop pass, so the result is "".
  for (size_t at = 0; at < text.size(); at += kLine) {
    // On the last line a count past the end appends only the remainder.
    out.append(text, at, kLine);
    out += "\r\n";
  }
  return out;
}

}  // namespace platform
