// File helpers of the jobs: the native form of a database path and the
// removal of a database file together with SQLite's companion files.
// Internal to the jobs. Stateless; thread-safe.
#pragma once

#include <filesystem>
#include <string>

namespace updldb {
namespace detail {

// `path` (UTF-16) as a file-system path (UTF-8 on this system).
std::filesystem::path NativePath(const std::u16string& path);

// Deletes `file` and any "-journal", "-wal" and "-shm" file beside it.
// Missing files and failures are ignored.
void RemoveDatabaseFile(const std::filesystem::path& file) noexcept;

}  // namespace detail
}  // namespace updldb
