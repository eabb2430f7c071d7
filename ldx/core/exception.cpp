/*
 * Builds the texts of ldx's exceptions: whatW() makes the UTF-16 text and each what() converts it
 * to UTF-8 through korvex::ToMultiByte, so DatabaseException's narrow text carries its message
 * too.
 */
#include "ldx/core/exception.h"

#include "ldx/core/format.h"

namespace ldx {

std::u16string Exception::whatW() const {
  // Code 12 with subCode 3 gives "error code=12(3)"; subCode 0 gives just "error code=12".
  std::u16string text = korvex::FormatW(u"error code=%d", code);
  if (subCode != 0) text += korvex::FormatW(u"(%d)", subCode);
  return text;
}

std::string Exception::what() const {
  const std::u16string wide = whatW();
  return korvex::ToMultiByte(wide.c_str(), 0);
}

DatabaseException::DatabaseException(int32_t code, const char16_t* message)
    : DatabaseException(code, 0, message) {}

DatabaseException::DatabaseException(int32_t code, int32_t subCode, const char16_t* message)
    : Exception(code, subCode), message(message != nullptr ? message : u"") {}

std::u16string DatabaseException::whatW() const {
  return Exception::whatW() + u" " + message;
}

std::string DatabaseException::what() const {
  const std::u16string wide = whatW();
  return korvex::ToMultiByte(wide.c_str(), 0);
}

}  // namespace ldx
