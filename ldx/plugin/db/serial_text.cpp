#include "ldx/plugin/db/serial_text.h"

#include <cstdlib>

#include "ldx/core/format.h"

namespace ldx {
namespace Database {

std::string SerialText(uint32_t serial) { return korvex::Format("%08X", serial); }

uint32_t SerialFromText(const std::string& text) {
  const std::string literal = "0x" + text;
  return static_cast<uint32_t>(std::strtoul(literal.c_str(), nullptr, 0));
}

}  // namespace Database
}  // namespace ldx
