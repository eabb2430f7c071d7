// Credentials kept out of the request log: the values of the header lines
// Authorization, Proxy-Authorization and Cookie. Pure; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Switchyard {

// The raw request bytes with the value of each credential header line of its
// header section (up to the first empty line), with the folded lines that
// continue it, replaced by "[redacted]";
// nothing when the request holds no such line (log the bytes as they are).
// The request line and the body are kept byte for byte.
std::optional<std::string> RedactCredentials(std::string_view request);

}  // namespace Switchyard
