// Reading of the host's key=value text files: the plug-in settings, the text
// catalogue and the switch file. One entry per line: the key is the text
// before the first "=", the value the rest of the line. Lines end with LF or
// CR LF; a UTF-8 byte-order mark at the start is skipped; empty lines, lines
// without "=" and lines beginning with "#" are passed over. Keys and values
// are kept exactly as written (no trimming), since the manager recognises
// its lines by their exact beginning. Thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ldx {

using KeyValueLines = std::vector<std::pair<std::string, std::string>>;

// The entries of `content`, in file order.
KeyValueLines ParseKeyValueLines(std::string_view content);

// The entries of the file at `path`; nullopt when it cannot be read, with
// `error` (when given) naming the call, the file and the reason.
std::optional<KeyValueLines> ReadKeyValueFile(const std::string& path, std::string* error);

// Sets `key` to `value` in the file at `path`, as the registry values are
// kept: the first line "<key>=..." is replaced, every other line stays as
// written, and a missing line is appended (LF). A missing file (and missing
// folders, made 0700) is created. The file is replaced atomically with mode
// `mode`, so a failure leaves the old one whole. False on failure, with
// `error` (when given) naming the call, the file and the reason.
bool SetKeyValue(const std::string& path, std::string_view key, std::string_view value,
                 unsigned mode, std::string* error);

// The whole file at `path`; nullopt as above.
std::optional<std::string> ReadWholeFile(const std::string& path, std::string* error);

}  // namespace ldx
