// The error type of the whole system: a decimal code from the throwing
// module's block of codes and a detail sub-code (0 = none).
//
// ldx::Exception deliberately has no base class: a handler for
// std::exception does not catch it, and a handler for ldx::Exception catches
// no standard exception. Thread entry points and module boundaries must catch
// both. Exceptions are plain values; they share nothing.
#pragma once

#include <cstdint>
#include <string>

namespace ldx {

class Exception {
 public:
  Exception(int32_t code, int32_t subCode) : code(code), subCode(subCode) {}
  Exception(const Exception&) = default;
  Exception& operator=(const Exception&) = default;
  virtual ~Exception() = default;

  // Narrow (UTF-8) form of whatW(), taken through the virtual slot.
  virtual std::string what() const;
  // "error code=<code>", followed directly by "(<subCode>)" when subCode != 0.
  virtual std::u16string whatW() const;

  int32_t code;
  int32_t subCode;
};

// An operation stopped because its caller's cancel flag was set.
class CancelException : public Exception {
 public:
  explicit CancelException(int32_t code) : Exception(code, 0) {}
  CancelException(int32_t code, int32_t subCode) : Exception(code, subCode) {}
};

// An SQLite call failed. `message` is by convention "SQL-<rc> : <errmsg>".
class DatabaseException : public Exception {
 public:
  DatabaseException(int32_t code, const char16_t* message);
  DatabaseException(int32_t code, int32_t subCode, const char16_t* message);

  // The base text, one blank, then the message.
  std::string what() const override;
  std::u16string whatW() const override;

  std::u16string message;
};

}  // namespace ldx
