/*
 * Implements the narrow formatter over vsnprintf and the wide FormatW, which walks the format
 * text, parses each conversion into a Spec and hands it with the next argument to FormatOne.
 * Number conversions are rebuilt as a narrow printf format with an "ll" length and widened as
 * ASCII, while "%c" and "%s" are padded here in UTF-16 code units. A parse failure, a missing
 * argument or a kind mismatch returns "" rather than partial output.
 */
#include "ldx/core/format.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "platform/utf.h"

namespace korvex {

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list measure;
  // The measuring call consumes its va_list, so the second vsnprintf needs its own copy.
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length < 0) {
    va_end(args);
    return {};
  }
  // One more byte for the NUL: "%d" of 42 measures 2, so the buffer holds 3.
  std::vector<char> buf(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(buf.data(), buf.size(), format, args);
  va_end(args);
  return std::string(buf.data());
}

namespace detail {
namespace {

// Width and precision stay -1 when the format gives none; conv is the ASCII conversion letter.
struct Spec {
  std::string flags;
  int width = -1;
  int precision = -1;
  char conv = 0;
};

// Formats one number conversion through the C library; only ASCII comes out.
template <class T>
std::string Snprintf(const Spec& spec, const char* length, T value) {
  // Appended piece by piece: g++ 12 warns (-Wrestrict, falsely) on "." + string.
  std::string fmt = "%";
  fmt += spec.flags;
  if (spec.width >= 0) fmt += std::to_string(spec.width);
  if (spec.precision >= 0) {
    fmt += '.';
    fmt += std::to_string(spec.precision);
  }
  fmt += length;
  fmt += spec.conv;
  // Measured first, then written into n + 1 bytes, and the NUL dropped by the resize.
  const int n = std::snprintf(nullptr, 0, fmt.c_str(), value);
  if (n < 0) return {};
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), fmt.c_str(), value);
  out.resize(static_cast<size_t>(n));
  return out;
}

std::u16string Pad(std::u16string text, const Spec& spec) {
  // Width counts UTF-16 code units: width 5 turns "ab" into "   ab", or "ab   " with the '-' flag.
  if (spec.width > 0 && text.size() < static_cast<size_t>(spec.width)) {
    const std::u16string fill(static_cast<size_t>(spec.width) - text.size(), u' ');
    text = spec.flags.find('-') != std::string::npos ? text + fill : fill + text;
  }
  return text;
}

// Widens byte by byte, which is right only for the ASCII that Snprintf produces.
std::u16string Ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

bool FormatOne(const Spec& spec, const FormatArg& arg, std::u16string& out) {
  using Kind = FormatArg::Kind;
  switch (spec.conv) {
    case 'd':
    case 'i':
      if (arg.kind == Kind::kSigned) return out += Ascii(Snprintf(spec, "ll", (long long)arg.i)), true;
      if (arg.kind == Kind::kUnsigned) {
        return out += Ascii(Snprintf(spec, "ll", static_cast<long long>(arg.u))), true;
      }
      return false;
    case 'u':
    case 'x':
    case 'X':
    case 'o': {
      if (arg.kind != Kind::kSigned && arg.kind != Kind::kUnsigned) return false;
      // A negative 32-bit value prints as its 32-bit pattern, as with "%X" of an int.
      uint64_t v = arg.u;
      if (arg.kind == Kind::kSigned) {
        // Only negatives that fit in 32 bits are narrowed: -1 with "%X" prints "FFFFFFFF", while a
        // smaller value keeps its 64-bit pattern.
        v = (arg.i < 0 && arg.i >= INT32_MIN) ? static_cast<uint32_t>(arg.i)
                                              : static_cast<uint64_t>(arg.i);
      }
      return out += Ascii(Snprintf(spec, "ll", static_cast<unsigned long long>(v))), true;
    }
    case 'c': {
      if (arg.kind != Kind::kSigned && arg.kind != Kind::kUnsigned) return false;
      // The value is cut to a single UTF-16 code unit.
      const char16_t c = static_cast<char16_t>(arg.kind == Kind::kSigned ? arg.i : arg.u);
      out += Pad(std::u16string(1, c), spec);
      return true;
    }
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
      if (arg.kind != Kind::kDouble) return false;
      return out += Ascii(Snprintf(spec, "", arg.d)), true;
    case 'p':
      if (arg.kind != Kind::kPointer) return false;
      return out += Ascii(Snprintf(spec, "", arg.pointer)), true;
    case 's': {
      std::u16string text;
      if (arg.kind == Kind::kWide) {
        text = std::u16string(arg.wide);
      } else if (arg.kind == Kind::kNarrow) {
        text = platform::Utf8ToUtf16(arg.narrow);
      } else {
        return false;
      }
      // Precision cuts the text to that many UTF-16 code units before padding.
      if (spec.precision >= 0 && text.size() > static_cast<size_t>(spec.precision)) {
        text.resize(static_cast<size_t>(spec.precision));
      }
      out += Pad(std::move(text), spec);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

std::u16string FormatW(std::u16string_view format, std::span<const FormatArg> args) {
  std::u16string out;
  size_t next_arg = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    const char16_t c = format[i];
    if (c != u'%') {
      out += c;
      continue;
    }
    // A lone '%' at the end of the format fails the whole result.
    if (++i >= format.size()) return {};
    if (format[i] == u'%') {
      out += u'%';
      continue;
    }
    Spec spec;
    while (i < format.size() && std::u16string_view(u"-+ #0").find(format[i]) != std::u16string_view::npos) {
      spec.flags += static_cast<char>(format[i++]);
    }
    auto digits = [&](int& value) {
      if (i >= format.size() || format[i] < u'0' || format[i] > u'9') return;
      value = 0;
      // Stops reading at 100000, so a longer number leaves a digit behind as the conversion
      // letter, which FormatOne rejects.
      while (i < format.size() && format[i] >= u'0' && format[i] <= u'9' && value < 100000) {
        value = value * 10 + (format[i++] - u'0');
      }
    };
    digits(spec.width);
    if (i < format.size() && format[i] == u'.') {
      ++i;
      // A '.' without digits means precision 0, as in printf.
      spec.precision = 0;
      digits(spec.precision);
    }
    // Length modifiers carry no meaning here: arguments know their own size.
    while (i < format.size() && std::u16string_view(u"hlLqjzt").find(format[i]) != std::u16string_view::npos) {
      ++i;
    }
    // A format that ends before its conversion letter, or has a non-ASCII letter there, fails.
    if (i >= format.size() || format[i] > 0x7F) return {};
    spec.conv = static_cast<char>(format[i]);
    // More conversions than arguments give "".
    if (next_arg >= args.size()) return {};
    if (!FormatOne(spec, args[next_arg++], out)) return {};
  }
  return out;
}

}  // namespace detail

// The code page is ignored, since both code pages in use are UTF-8 here.
std::string ToMultiByte(const char16_t* text, unsigned /*codePage*/) {
  if (text == nullptr) return {};
  return platform::Utf16ToUtf8(std::u16string_view(text));
}

}  // namespace korvex
