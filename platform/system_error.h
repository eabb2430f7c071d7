// The one way platform code reports a failed system call: a std::system_error
// whose text names the call and the object it acted on ("open(/x/y): No such
// file or directory"). The layers above map it to their own error codes.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace platform {

// Builds the error for `call` on `object` from `err` (an errno value).
std::system_error SystemError(int err, std::string_view call, std::string_view object);

// Throws SystemError(errno, call, object).
[[noreturn]] void ThrowSystemError(std::string_view call, std::string_view object);

}  // namespace platform
