/*
 * Converts a UTF-16 database path to a file-system path, and deletes a database file together with
 * its SQLite journal, WAL and shared-memory companions, ignoring every error.
 */
#include "UpdateLdDb/jobs/file_removal.h"

#include <system_error>

#include "platform/utf.h"

namespace updldb {
namespace detail {

std::filesystem::path NativePath(const std::u16string& path) {
  return std::filesystem::path(platform::Utf16ToUtf8(path));
}

void RemoveDatabaseFile(const std::filesystem::path& file) noexcept {
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    std::filesystem::path companion = file;
    companion += suffix;
    std::filesystem::remove(companion, ignored);
  }
}

}  // namespace detail
}  // namespace updldb
