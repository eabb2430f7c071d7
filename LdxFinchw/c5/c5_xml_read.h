// Checked reading of the warning bodies' XML trees, shared by the readers of
// both body forms: required children and attributes, and numbers written as
// text. Device text is untrusted: every number is parsed with a range check,
// and a text whose number does not fit reads as "not a number", never as a
// wrapped value. Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ldx/plugin/xml/xml_element.h"

namespace c5::detail {

// Throws ldx::Exception(code, 0).
[[noreturn]] void Fail(int32_t code);

// Only ASCII digits, within T's range (T one of int32_t, uint32_t, int64_t).
template <class T>
std::optional<T> Digits(const std::u16string& text);

// Empty (T{}) or Digits<T>.
template <class T>
std::optional<T> EmptyOrDigits(const std::u16string& text) {
  if (text.empty()) return T{};
  return Digits<T>(text);
}

// Digits with one optional leading "+" or "-", within [min, max].
std::optional<int32_t> SignedDigits(const std::u16string& text, int32_t min, int32_t max);

// The attribute, or null.
const std::u16string* Attribute(const korvex::XmlElement& element, std::u16string_view name);
// The attribute; Fail(missingCode) when absent.
const std::u16string& RequiredAttribute(const korvex::XmlElement& element, std::u16string_view name,
                                        int32_t missingCode);
// The first child of that name; Fail(missingCode) when absent.
const korvex::XmlElement& RequiredChild(const korvex::XmlElement& element, std::u16string_view name,
                                        int32_t missingCode);

// The text of child `name` read as signed digits within [min, max], with the
// codes missing, missing + 1 (empty) and missing + 2 (not signed digits).
int32_t SignedChild(const korvex::XmlElement& parent, std::u16string_view name, int32_t min,
                    int32_t max, int32_t missingCode);

// The text of child `name` read as digits of 64 bits, with the codes
// missing, missing + 1 (empty) and missing + 2 (not digits).
int64_t TimeChild(const korvex::XmlElement& parent, std::u16string_view name, int32_t missingCode);

// The text of child `name`, which must be empty or a decimal number
// (korvex::IsDecimalNumberW); Fail(missingCode) when the child is absent,
// Fail(notDecimalCode) for another text.
std::u16string DecimalChild(const korvex::XmlElement& parent, std::u16string_view name,
                            int32_t missingCode, int32_t notDecimalCode);

}  // namespace c5::detail
