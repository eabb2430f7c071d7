#include "ldx/core/excerpt.h"

namespace korvex {
namespace {

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The longest UTF-8 sequence has three continuation bytes.
constexpr size_t kMaxContinuation = 3;

}  // namespace

std::string Excerpt(std::string_view text) {
  std::string out;
  out.reserve(kExcerptBytes + kMaxContinuation + sizeof kExcerptCut);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20) continue;
    if (out.size() >= kExcerptBytes &&
        (!IsContinuation(byte) || out.size() >= kExcerptBytes + kMaxContinuation)) {
      out += kExcerptCut;
      break;
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace korvex
