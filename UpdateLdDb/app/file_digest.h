// The MD5 digest of a file, computed in the program (libcrypto), by which
// the backup job proves its copy identical to the database. Stateless;
// thread-safe.
#pragma once

#include <string>

namespace updldb {

// The MD5 digest of the file at `path` (UTF-8) as 32 lower-case hex digits,
// or an empty string when the file cannot be read to its end.
std::string FileMd5(const std::string& path);

// The same digest of what can be read from the open descriptor `fd` from
// its current offset to its end; empty when a read fails. The descriptor
// stays open.
std::string FdMd5(int fd);

}  // namespace updldb
