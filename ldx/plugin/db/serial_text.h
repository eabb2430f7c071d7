// The text form of a 32-bit device serial in the database: "%08X", eight
// upper-case hexadecimal digits with leading zeros. Pure functions;
// thread-safe.
#pragma once

#include <cstdint>
#include <string>

namespace ldx {
namespace Database {

std::string SerialText(uint32_t serial);

// The serial of a stored text: "0x" + text read as a C hexadecimal literal
// (strtoul), so "" and non-digits read as 0 and the digits stop at the first
// other character.
uint32_t SerialFromText(const std::string& text);

}  // namespace Database
}  // namespace ldx
