// The text form of a 32-bit device serial in the database: "%08X", eight
// upper-case hexadecimal digits with leading zeros. Pure functions;
// thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ldx {
namespace Database {

std::string SerialText(uint32_t serial);

// The serial of a stored text: "0x" + text read as a C hexadecimal literal
// (strtoul), so "" and non-digits read as 0 and the digits stop at the first
// other character.
uint32_t SerialFromText(const std::string& text);

// A serial as a device writes it: hexadecimal digits, saturating at FFFFFFFF
// beyond 32 bits. With `wholeText` every character must be a digit (else
// none, also for an empty text); without it reading stops at the first
// character that is not one (an empty or non-hex text gives 0).
std::optional<uint32_t> SerialFromHex(std::u16string_view text, bool wholeText);

}  // namespace Database
}  // namespace ldx
