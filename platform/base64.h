// Base64 text form of binary data, in place of the Windows crypto library's
// string conversions: the one codec of the system for images, keys and any
// other bytes carried inside JSON or XML.
//
// Layout: RFC 4648 standard alphabet (A-Z a-z 0-9 + /), each 3 bytes become
// 4 characters, the last group padded with '=' to 4 characters. The encoder
// writes no line breaks.
//
// The decoder skips ASCII space, tab, CR and LF anywhere, so wrapped text
// from a peer reads as one block; any other character outside the alphabet,
// a '=' before the end, or a length that cannot come from whole bytes makes
// it fail. Missing trailing '=' padding is accepted. Failure is an empty
// optional: each caller raises its own code. Stateless and thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

std::string ToBase64(std::span<const uint8_t> bytes);
std::string ToBase64(std::string_view bytes);

// The Base64 text in lines of 64 characters, each line (the last one too)
// ended by CR LF, as recorded-data files carry it; "" for no bytes.
std::string ToBase64Lines(std::span<const uint8_t> bytes);

// Returns the decoded bytes, or nullopt when `text` is not Base64.
std::optional<std::vector<uint8_t>> DecodeBase64(std::string_view text);

}  // namespace platform
