#include "ldx/core/excerpt.h"

namespace korvex {
namespace {

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The longest UTF-8 sequence has three continuation bytes.
constexpr size_t kMaxContinuation = 3;

// Where the character that `out` ends in begins, when `out` holds only part
// of it; out.size() when that character is whole, or the bytes at the end
// are stray continuation bytes, which form no character to keep whole.
size_t StartOfCutCharacter(const std::string& out) {
  size_t start = out.size();
  while (start > 0 && out.size() - start < kMaxContinuation &&
         IsContinuation(static_cast<unsigned char>(out[start - 1]))) {
    --start;
  }
  if (start == 0) return out.size();
  const auto lead = static_cast<unsigned char>(out[start - 1]);
  const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return out.size() - (start - 1) < length ? start - 1 : out.size();
}

}  // namespace

std::string Excerpt(std::string_view text) {
  std::string out;
  out.reserve(kExcerptBytes + sizeof kExcerptCut);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20) continue;
    if (out.size() == kExcerptBytes) {
      // A character that the bound would split is left out whole.
      if (IsContinuation(byte)) out.resize(StartOfCutCharacter(out));
      out += kExcerptCut;
      break;
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace korvex
