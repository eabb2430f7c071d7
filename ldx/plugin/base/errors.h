// The plug-in libraries' error types beyond ldx::Exception itself.
//
// Two families live side by side:
// - ldx::TimeoutException, ldx::ApiErrorException and ldx::ApiArgumentException
//   derive from ldx::Exception: the plug-in entry points catch them with the
//   rest of that family and turn code and sub-code into a reply.
// - korvex::detail::SeriousError (a broken assertion), korvex::file::
//   FileLibException (the recorded-data file reader) and korvex::
//   XmlHelperException (the XML reader) derive from std::runtime_error: they
//   end an operation that cannot go on and are caught only by the component
//   that owns them or by a plug-in's outermost handler.
//
// The raising functions of API-argument errors (ldx::ApiArgument::throw*)
// live with ldx::ApiArgument in api_argument.h.
//
// All types are plain values, copied by value; thread-safe as values are.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include "ldx/core/exception.h"

namespace ldx {

// A request passed its deadline. whatW(): "Timeout(<code>)", or
// "Timeout(<code>-<subCode>)" when the sub-code is not 0.
class TimeoutException : public Exception {
 public:
  explicit TimeoutException(int32_t code) : Exception(code, 0) {}

  std::u16string whatW() const override;
};

// An error whose message is meant for the reply or the messenger. The code is
// the thrower's; the sub-code is 0. what() is the message in UTF-8, whatW()
// the message itself.
class ApiErrorException : public Exception {
 public:
  ApiErrorException(int32_t code, std::u16string message)
      : Exception(code, 0), message(std::move(message)) {}

  std::string what() const override;
  std::u16string whatW() const override;

  std::u16string message;
};

// A bad argument of a JSON API call. The sub-code tells the kind (the
// kApiArgument* constants below); texts as ApiErrorException.
class ApiArgumentException : public Exception {
 public:
  ApiArgumentException(int32_t code, int32_t subCode, std::u16string message)
      : Exception(code, subCode), message(std::move(message)) {}

  std::string what() const override;
  std::u16string whatW() const override;

  std::u16string message;
};

// Sub-codes of ApiArgumentException.
inline constexpr int32_t kApiArgumentNotFound = 1;
inline constexpr int32_t kApiArgumentInvalidValue = 2;
inline constexpr int32_t kApiArgumentInvalidType = 3;
inline constexpr int32_t kApiArgumentSyntaxError = 4;

// Throws ldx::Exception(code, subCode) when `flag` is false.
inline void ThrowIfFalse(bool flag, int32_t code, int32_t subCode) {
  if (!flag) throw Exception(code, subCode);
}

}  // namespace ldx

namespace korvex {
namespace detail {

// A broken assertion of the shared libraries. Its text is
// "serious error:<source>(<line>)", followed by a blank and the message when
// one is given; the whole text is cut to 1023 bytes (never inside a UTF-8
// sequence). Raise it through KORVEX_SERIOUS_ASSERT below.
class SeriousError : public std::runtime_error {
 public:
  SeriousError(std::string source, int32_t line, std::string message = {});

  std::string source;
  int32_t line;
  std::string message;
};

}  // namespace detail

namespace file {

// An error of the recorded-data file reader: text "FileLibException (<code>)".
class FileLibException : public std::runtime_error {
 public:
  explicit FileLibException(int32_t code);

  int32_t code;
};

// The code the reader raises when its input ends early.
inline constexpr int32_t kFileLibTruncated = 104;

// Throws FileLibException(code) when `flag` is false.
void ThrowIfFalse(bool flag, int32_t code);
// Throws FileLibException(kFileLibTruncated).
[[noreturn]] void ThrowTruncated();

}  // namespace file

// An error of the XML reader; its text is always "XmlHelperException". The
// code is one of the reader's (xml/error_codes.h); the sub-code is the failing
// library call's result, or 0.
class XmlHelperException : public std::runtime_error {
 public:
  XmlHelperException(int32_t code, int32_t subCode)
      : std::runtime_error("XmlHelperException"), code(code), subCode(subCode) {}

  int32_t code;
  int32_t subCode;
};

}  // namespace korvex

// Raises korvex::detail::SeriousError naming this source file and line when
// `cond` is false. The source is the bare file name the build records.
#define KORVEX_SERIOUS_ASSERT(cond)                                             \
  do {                                                                          \
    if (!(cond)) throw ::korvex::detail::SeriousError(__FILE_NAME__, __LINE__); \
  } while (false)

// As KORVEX_SERIOUS_ASSERT, with a message appended to the text.
#define KORVEX_SERIOUS_ASSERT_MSG(cond, msg)                                           \
  do {                                                                                 \
    if (!(cond)) throw ::korvex::detail::SeriousError(__FILE_NAME__, __LINE__, (msg)); \
  } while (false)
