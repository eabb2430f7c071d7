// printf-style formatting into narrow (UTF-8) and wide (UTF-16) strings, and
// conversion of wide texts to a code page.
//
// korvex::FormatW is our own formatter, not swprintf: as on the platform the
// system was written for, "%s" takes a UTF-16 text (std::u16string,
// std::u16string_view or const char16_t*), "%d" an integer. It supports the
// conversions d i u x X o c s f e g p %, with the flags "-+ #0", a width
// and a precision ("*" not supported). A conversion whose argument has the
// wrong kind, or a missing argument, gives an empty result, as a failed
// measurement of the original formatter did. All functions are thread-safe.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace korvex {

// The narrow formatter: the C library's snprintf, measured first, then
// formatted into a buffer of exactly that size. An encoding error gives "".
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

namespace detail {

struct FormatArg {
  enum class Kind { kSigned, kUnsigned, kDouble, kWide, kNarrow, kPointer };
  Kind kind;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
  std::u16string_view wide;
  std::string_view narrow;
  const void* pointer = nullptr;
};

template <class T>
FormatArg MakeFormatArg(const T& value) {
  using D = std::decay_t<T>;
  FormatArg a{};
  if constexpr (std::is_same_v<D, bool>) {
    a.kind = FormatArg::Kind::kSigned;
    a.i = value ? 1 : 0;
  } else if constexpr (std::is_same_v<D, char16_t>) {
    a.kind = FormatArg::Kind::kUnsigned;
    a.u = value;
  } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
    a.kind = FormatArg::Kind::kSigned;
    a.i = value;
  } else if constexpr (std::is_integral_v<D> || std::is_enum_v<D>) {
    a.kind = FormatArg::Kind::kUnsigned;
    a.u = static_cast<uint64_t>(value);
  } else if constexpr (std::is_floating_point_v<D>) {
    a.kind = FormatArg::Kind::kDouble;
    a.d = value;
  } else if constexpr (std::is_convertible_v<const T&, std::u16string_view>) {
    a.kind = FormatArg::Kind::kWide;
    if constexpr (std::is_array_v<T>) {
      a.wide = std::u16string_view(value);
    } else if constexpr (std::is_pointer_v<D>) {
      a.wide = value != nullptr ? std::u16string_view(value) : std::u16string_view(u"(null)");
    } else {
      a.wide = value;
    }
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    a.kind = FormatArg::Kind::kNarrow;
    if constexpr (std::is_array_v<T>) {
      a.narrow = std::string_view(value);
    } else if constexpr (std::is_pointer_v<D>) {
      a.narrow = value != nullptr ? std::string_view(value) : std::string_view("(null)");
    } else {
      a.narrow = value;
    }
  } else {
    static_assert(std::is_pointer_v<D>, "unsupported FormatW argument");
    a.kind = FormatArg::Kind::kPointer;
    a.pointer = value;
  }
  return a;
}

std::u16string FormatW(std::u16string_view format, std::span<const FormatArg> args);

}  // namespace detail

template <class... Args>
std::u16string FormatW(std::u16string_view format, const Args&... args) {
  const detail::FormatArg list[] = {detail::MakeFormatArg(args)..., detail::FormatArg{}};
  return detail::FormatW(format, std::span<const detail::FormatArg>(list, sizeof...(Args)));
}

// Code pages callers name.
inline constexpr unsigned kCodePageAnsi = 0;     // the system's: UTF-8 here
inline constexpr unsigned kCodePageUtf8 = 65001;

// `text` (NUL-terminated, may be null) converted to `codePage`, up to its
// first NUL. Both code pages in use are UTF-8 on this platform, so every
// character is represented.
std::string ToMultiByte(const char16_t* text, unsigned codePage);

}  // namespace korvex
