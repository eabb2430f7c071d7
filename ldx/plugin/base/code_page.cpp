/*
 * Implements the conversions by ignoring the code page and treating every narrow text as UTF-8.
 * The std::string overloads stop at the first embedded NUL, just as the pointer overloads stop at
 * their terminator.
 */
#include "ldx/plugin/base/code_page.h"

#include <string_view>

#include "platform/utf.h"

namespace korvex {
namespace {

template <class Char>
std::basic_string_view<Char> UpToNul(const std::basic_string<Char>& text) {
  std::basic_string_view<Char> view(text);
  // With no NUL, find returns npos, and substr(0, npos) keeps the whole view.
  return view.substr(0, view.find(Char{}));
}

}  // namespace

// Null gives an empty result before the string_view could be built from it.
std::u16string ToWide(const char* text, unsigned /*codePage*/) {
  if (text == nullptr) return {};
  return platform::Utf8ToUtf16(std::string_view(text));
}

std::u16string ToWide(const std::string& text, unsigned /*codePage*/) {
  return platform::Utf8ToUtf16(UpToNul(text));
}

std::string ToUtf8(const char16_t* text) {
  if (text == nullptr) return {};
  return platform::Utf16ToUtf8(std::u16string_view(text));
}

std::string ToUtf8(const std::u16string& text) { return platform::Utf16ToUtf8(UpToNul(text)); }

}  // namespace korvex
