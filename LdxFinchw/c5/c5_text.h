// The text lookup of the warning command: a function from a text key to the
// host's display text of it (UTF-8; empty when the catalogue has none), and
// the formatting of such a text with the arguments its key takes. Texts are
// formats of korvex::FormatW: "%s" takes a UTF-16 text, "%d" and "%08X" a
// number.
//
// A lookup is a value; the host's lookup it wraps is thread-safe.
#pragma once

#include <functional>
#include <string>

#include "ldx/core/format.h"
#include "ldx/plugin/base/code_page.h"
#include "platform/utf.h"

using C5TextLookup = std::function<std::string(const char* key)>;

// The lookup of a composer that nobody gave the host's: every text is empty.
inline std::string C5NoText(const char*) { return {}; }

// The text of `key` as UTF-16, formatted with `args` when there are any.
template <class... Args>
std::u16string C5Text(const C5TextLookup& lookup, const char* key, const Args&... args) {
  const std::u16string text = korvex::ToWide(lookup(key), korvex::kCodePageUtf8);
  if constexpr (sizeof...(Args) == 0) {
    return text;
  } else {
    return korvex::FormatW(text, args...);
  }
}

// `text` without its control characters (platform::IsControl: C0, DEL, C1).
// Both warning mails' subjects go through it, as they carry device texts: a
// CR or LF would add a header line, a C1 CSI would reach a terminal showing
// the subject. The device texts of their bodies go through it one by one, so
// the body keeps its own line breaks and loses what the subject loses. No
// control is a surrogate half, so dropping UTF-16 units one by one never
// splits a character.
inline std::u16string C5WithoutControls(std::u16string text) {
  std::erase_if(text, [](char16_t c) { return platform::IsControl(c); });
  return text;
}
