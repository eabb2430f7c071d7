/*
 * Splits by repeated find on a shrinking string_view, copying each piece into the result.
 */
#include "ldx/plugin/base/text_split.h"

#include <string_view>

namespace korvex {

std::vector<std::string> Split(const char* text, char delimiter) {
  std::vector<std::string> pieces;
  if (text == nullptr || *text == '\0') return pieces;
  std::string_view rest(text);
  for (;;) {
    const size_t at = rest.find(delimiter);
    pieces.emplace_back(rest.substr(0, at));
    // The piece is stored before the break, so for "a," the empty rest becomes a trailing empty
    // piece.
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + 1);
  }
  return pieces;
}

}  // namespace korvex
