// Conversions between narrow texts in a code page and UTF-16 texts.
//
// Both code pages callers name (korvex::kCodePageAnsi, the system's, and
// korvex::kCodePageUtf8) are UTF-8 on this platform. Malformed bytes become
// U+FFFD rather than failing, so a text from a device can always be shown.
// Pure functions; thread-safe.
#pragma once

#include <string>

#include "ldx/core/format.h"

namespace korvex {

// `text` read in `codePage` as UTF-16, up to its first NUL. Null gives "".
std::u16string ToWide(const char* text, unsigned codePage);
// `text` read in `codePage` as UTF-16, up to its first NUL byte.
std::u16string ToWide(const std::string& text, unsigned codePage);

// `text` as UTF-8, up to its first NUL. Null gives "".
std::string ToUtf8(const char16_t* text);
std::string ToUtf8(const std::u16string& text);

}  // namespace korvex
