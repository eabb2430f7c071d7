/*
 * Implements the typed readers of TcmdPrms over its raw byte values. getString cuts a value at its
 * first zero byte, and getInt, getUint and getHex parse that text. getStatusValues splits the
 * fixed-width STATUS text. The file-local helpers do the digit checks and conversions.
 */
#include "LdxKestrel/com/tcmd_prms.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

namespace korvex::com {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// [+|-]digits as a 64-bit signed value; none on any other form or overflow.
std::optional<int64_t> ParseSignedDecimal(std::string_view text) {
  bool negative = false;
  // Only one sign is taken. In "++1" the second '+' fails the digit check below.
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // This explicit check rejects any non-digit, and the end check after from_chars confirms that
  // every digit was consumed. More than 2^64-1 makes from_chars report out of range, which also
  // gives none.
  for (char c : text) {
    if (!IsDigit(c)) return std::nullopt;
  }
  // Read the magnitude unsigned so that -9223372036854775808 still fits.
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr uint64_t kMaxPositive = std::numeric_limits<int64_t>::max();
  if (!negative) {
    if (magnitude > kMaxPositive) return std::nullopt;
    return static_cast<int64_t>(magnitude);
  }
  // "-9223372036854775808" has magnitude 2^63, one more than the largest positive value. Negating
  // it as int64_t would overflow, so that case returns min() directly.
  if (magnitude > kMaxPositive + 1) return std::nullopt;
  return magnitude == kMaxPositive + 1 ? std::numeric_limits<int64_t>::min()
                                       : -static_cast<int64_t>(magnitude);
}

// The caller checks the text with AllDigits first and passes at most 4 digits, so 9999 is the
// largest result and fits 16 bits.
uint16_t DecimalOf(std::string_view digits) {
  uint16_t value = 0;
  for (char c : digits) value = static_cast<uint16_t>(value * 10 + (c - '0'));
  return value;
}

bool AllDigits(std::string_view text) {
  for (char c : text) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

}  // namespace

std::shared_ptr<std::string> TcmdPrms::getString(const std::string& key) const {
  auto it = find(key);
  if (it == end()) return nullptr;
  const Bytes& value = it->second;
  // memchr is not called on an empty value, whose data() may be null.
  const void* zero = value.empty() ? nullptr : std::memchr(value.data(), 0, value.size());
  // For example, the bytes "ab\0c" give "ab", and a value with no zero byte is taken whole.
  size_t length = zero != nullptr ? static_cast<const uint8_t*>(zero) - value.data() : value.size();
  return std::make_shared<std::string>(reinterpret_cast<const char*>(value.data()), length);
}

std::shared_ptr<Bytes> TcmdPrms::getBytes(const std::string& key) const {
  auto it = find(key);
  if (it == end()) return nullptr;
  return std::make_shared<Bytes>(it->second);
}

std::shared_ptr<int32_t> TcmdPrms::getInt(const std::string& key) const {
  auto text = getString(key);
  if (!text) return nullptr;
  // "+5" gives 5. "2147483648" parses as 64-bit but lies beyond the 32-bit range, so it gives
  // none.
  auto value = ParseSignedDecimal(*text);
  if (!value || *value < std::numeric_limits<int32_t>::min() ||
      *value > std::numeric_limits<int32_t>::max()) {
    return nullptr;
  }
  return std::make_shared<int32_t>(static_cast<int32_t>(*value));
}

std::shared_ptr<uint32_t> TcmdPrms::getUint(const std::string& key) const {
  auto text = getString(key);
  if (!text) return nullptr;
  auto value = ParseSignedDecimal(*text);
  // "-0" parses to 0 and is accepted. "-1" is refused.
  if (!value || *value < 0 || *value > std::numeric_limits<uint32_t>::max()) return nullptr;
  return std::make_shared<uint32_t>(static_cast<uint32_t>(*value));
}

std::shared_ptr<uint32_t> TcmdPrms::getHex(const std::string& key) const {
  auto text = getString(key);
  if (!text) return nullptr;
  constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
  uint64_t value = 0;
  for (char c : *text) {
    int digit = HexValue(c);
    if (digit < 0) break;
    // Saturate instead of wrapping: a long run stays at the maximum.
    value = std::min<uint64_t>(value * 16 + digit, kMax + 1);
  }
  return std::make_shared<uint32_t>(static_cast<uint32_t>(std::min(value, kMax)));
}

std::pair<uint16_t, uint16_t> TcmdPrms::getStatusValues(const ErrorFactory& factory) const {
  auto text = getString("STATUS");
  if (!text) throw factory(1);
  // The size is checked first so that both substr calls read exactly characters 0-3 and 6-8. For
  // example, "0003-0001" gives (3, 1), and "0002-0000" gives (2, 0).
  if (text->size() != 9) throw factory(2);
  std::string_view status(*text);
  if (!AllDigits(status.substr(0, 4))) throw factory(3);
  if (!AllDigits(status.substr(6, 3))) throw factory(4);
  return {DecimalOf(status.substr(0, 4)), DecimalOf(status.substr(6, 3))};
}

void TcmdPrms::setText(const std::string& key, const std::string& text) {
  (*this)[key] = Bytes(text.begin(), text.end());
}

}  // namespace korvex::com
