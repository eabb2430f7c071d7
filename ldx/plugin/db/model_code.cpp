/*
 * Maps a serial to a model code: bits 17 to 23 as they are, except four values that are remapped
 * when bit 16 is set.
 */
#include "ldx/plugin/db/model_code.h"

namespace korvex {

uint32_t ModelCodeFromSerial(uint32_t serial) {
  const uint32_t code = (serial >> 17) & 0x7F;
  if ((serial & 0x10000) == 0) return code;
  switch (code) {
    case 63:
      return 276;
    case 81:
      return 257;
    case 97:
      return 258;
    case 99:
      return 259;
    default:
      return code;
  }
}

}  // namespace korvex
