/*
 * Builds a std::system_error in the generic errno category whose text reads call(object), and
 * throws one built from the current errno.
 */
#include "platform/system_error.h"

#include <errno.h>

namespace platform {

std::system_error SystemError(int err, std::string_view call, std::string_view object) {
  std::string what(call);
  what += '(';
  what += object;
  what += ')';
  return std::system_error(err, std::generic_category(), what);
}

void ThrowSystemError(std::string_view call, std::string_view object) {
  throw SystemError(errno, call, object);
}

}  // namespace platform
