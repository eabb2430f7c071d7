/*
 * Converts a device serial between its 32-bit value and hexadecimal text. Each function works only
 * on its argument, and none keeps state.
 */
#include "ldx/plugin/db/serial_text.h"

#include <algorithm>
#include <cstdlib>

#include "ldx/core/format.h"

namespace ldx {
namespace Database {

std::string SerialText(uint32_t serial) { return korvex::Format("%08X", serial); }

uint32_t SerialFromText(const std::string& text) {
  // With the "0x" prefix, base 0 makes strtoul read hexadecimal: "00A1B2C3" becomes 0x00A1B2C3.
  const std::string literal = "0x" + text;
  return static_cast<uint32_t>(std::strtoul(literal.c_str(), nullptr, 0));
}

std::optional<uint32_t> SerialFromHex(std::u16string_view text, bool wholeText) {
  if (wholeText && text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char16_t c : text) {
    int digit;
    if (c >= u'0' && c <= u'9') {
      digit = c - u'0';
    } else if (c >= u'a' && c <= u'f') {
      digit = c - u'a' + 10;
    } else if (c >= u'A' && c <= u'F') {
      digit = c - u'A' + 10;
    } else if (wholeText) {
      return std::nullopt;
    } else {
      break;
    }
    // The value is at most FFFFFFFF before each multiply, so value * 16 + 15 fits in 64 bits. For
    // example, "123456789" reaches 0x123456789 at its ninth digit and is clamped to FFFFFFFF.
    value = std::min<uint64_t>(value * 16 + static_cast<uint64_t>(digit), 0xFFFFFFFFu);
  }
  return static_cast<uint32_t>(value);
}

}  // namespace Database
}  // namespace ldx
