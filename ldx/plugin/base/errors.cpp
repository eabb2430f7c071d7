/*
 * Builds the texts of the plug-in error types declared in errors.h and raises the file reader's
 * error. The ldx family either renders its code and sub-code or returns its stored UTF-16 message,
 * which what() passes through ToMultiByte with kCodePageAnsi. SeriousError composes its
 * runtime_error text once, in the constructor, using a helper that cuts the text on a UTF-8
 * character boundary.
 */
#include "ldx/plugin/base/errors.h"

#include "ldx/core/format.h"

namespace ldx {

std::u16string TimeoutException::whatW() const {
  std::u16string text = korvex::FormatW(u"Timeout(%d", code);
  // A sub-code of 0 is left out, so code 5001 gives "Timeout(5001)", and with sub-code 7 it gives
  // "Timeout(5001-7)".
  if (subCode != 0) text += korvex::FormatW(u"-%d", subCode);
  text += u')';
  return text;
}

std::string ApiErrorException::what() const {
  return korvex::ToMultiByte(message.c_str(), korvex::kCodePageAnsi);
}

std::u16string ApiErrorException::whatW() const { return message; }

std::string ApiArgumentException::what() const {
  return korvex::ToMultiByte(message.c_str(), korvex::kCodePageAnsi);
}

std::u16string ApiArgumentException::whatW() const { return message; }

}  // namespace ldx

namespace korvex {
namespace detail {
namespace {

// The text of an assertion once lived in a fixed 1024-byte buffer; keep its
// limit, but never leave half a UTF-8 sequence at the cut.
constexpr size_t kMaxSeriousErrorText = 1023;

std::string SeriousErrorText(const std::string& source, int32_t line, const std::string& message) {
  std::string text = "serious error:" + source + "(" + std::to_string(line) + ")";
  if (!message.empty()) text += " " + message;
  if (text.size() > kMaxSeriousErrorText) {
    size_t cut = kMaxSeriousErrorText;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
  }
  return text;
}

}  // namespace

SeriousError::SeriousError(std::string source, int32_t line, std::string message)
    : std::runtime_error(SeriousErrorText(source, line, message)),
      source(std::move(source)),
      line(line),
      message(std::move(message)) {}

}  // namespace detail

namespace file {

FileLibException::FileLibException(int32_t code)
    : std::runtime_error("FileLibException (" + std::to_string(code) + ")"), code(code) {}

void ThrowIfFalse(bool flag, int32_t code) {
  if (!flag) throw FileLibException(code);
}

void ThrowTruncated() { throw FileLibException(kFileLibTruncated); }

}  // namespace file
}  // namespace korvex
