/*
 * Reads required XML children and attributes and parses their digit text into numbers with range
 * checks, failing through ldx::Exception codes. Digits is the base parser. SignedDigits strips one
 * sign and range-checks through a 64-bit value. The Child helpers combine RequiredChild with a
 * parse and derive their failure codes as offsets from missingCode.
 */
#include "LdxFinchw/c5/c5_xml_read.h"

#include <algorithm>
#include <charconv>

#include "ldx/core/exception.h"
#include "ldx/plugin/base/number_text.h"

namespace c5::detail {

void Fail(int32_t code) { throw ldx::Exception(code, 0); }

template <class T>
std::optional<T> Digits(const std::u16string& text) {
  if (!korvex::IsDigitsW(text.c_str())) return std::nullopt;
  // Digits are ASCII, so each unit is one byte.
  std::string ascii(text.begin(), text.end());
  T value{};
  const auto [end, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
  // An overflowing text fails here instead of wrapping: "4294967296" as uint32_t gives nullopt.
  if (ec != std::errc() || end != ascii.data() + ascii.size()) return std::nullopt;
  return value;
}

// The template is defined only in this file, so these three are the only T that link.
template std::optional<int32_t> Digits<int32_t>(const std::u16string&);
template std::optional<uint32_t> Digits<uint32_t>(const std::u16string&);
template std::optional<int64_t> Digits<int64_t>(const std::u16string&);

std::optional<int32_t> SignedDigits(const std::u16string& text, int32_t min, int32_t max) {
  if (text.empty()) return std::nullopt;
  const bool negative = text[0] == u'-';
  // Only one sign is removed: "+-5" leaves "-5", which Digits rejects.
  const std::u16string digits = (negative || text[0] == u'+') ? text.substr(1) : text;
  // Parsing as 64 bits lets "-2147483648" have its magnitude 2147483648 negated into int32 range.
  const auto magnitude = Digits<int64_t>(digits);
  if (!magnitude) return std::nullopt;
  const int64_t value = negative ? -*magnitude : *magnitude;
  // Both bounds are inclusive.
  if (value < min || value > max) return std::nullopt;
  return static_cast<int32_t>(value);
}

const std::u16string* Attribute(const korvex::XmlElement& element, std::u16string_view name) {
  const auto it = element.attributes.find(std::u16string(name));
  return it == element.attributes.end() ? nullptr : &it->second;
}

const std::u16string& RequiredAttribute(const korvex::XmlElement& element, std::u16string_view name,
                                        int32_t missingCode) {
  const std::u16string* value = Attribute(element, name);
  if (value == nullptr) Fail(missingCode);
  // Points into the element's attribute map and is valid only while the element lives.
  return *value;
}

const korvex::XmlElement& RequiredChild(const korvex::XmlElement& element, std::u16string_view name,
                                        int32_t missingCode) {
  const korvex::XmlElement* child = element.getChild(name);
  if (child == nullptr) Fail(missingCode);
  return *child;
}

int32_t SignedChild(const korvex::XmlElement& parent, std::u16string_view name, int32_t min,
                    int32_t max, int32_t missingCode) {
  const korvex::XmlElement& element = RequiredChild(parent, name, missingCode);
  // The offsets come from missingCode: with kATimeDiffMissing (101614), an empty text fails with
  // 101615 and a text that is not signed digits fails with 101616.
  if (element.text.empty()) Fail(missingCode + 1);
  const auto value = SignedDigits(element.text, min, max);
  if (!value) Fail(missingCode + 2);
  return *value;
}

int64_t TimeChild(const korvex::XmlElement& parent, std::u16string_view name, int32_t missingCode) {
  const korvex::XmlElement& element = RequiredChild(parent, name, missingCode);
  if (element.text.empty()) Fail(missingCode + 1);
  // Accepts no sign, unlike SignedChild.
  const auto value = Digits<int64_t>(element.text);
  if (!value) Fail(missingCode + 2);
  return *value;
}

std::u16string DecimalChild(const korvex::XmlElement& parent, std::u16string_view name,
                            int32_t missingCode, int32_t notDecimalCode) {
  const std::u16string& text = RequiredChild(parent, name, missingCode).text;
  // An empty text passes unchecked and is returned empty.
  if (!text.empty() && !korvex::IsDecimalNumberW(text)) Fail(notDecimalCode);
  return text;
}

}  // namespace c5::detail
