#include "HttpLodes/data_folder_check.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "ldx/core/host_paths.h"

namespace httplodes {
namespace {

// The first bytes of every SQLite 3 database file.
constexpr char kSqliteHeader[] = "SQLite format 3";  // and its NUL: 16 bytes

std::string Reason(int error) { return std::strerror(error); }

// "read-only: <reason>" when the process may not write in `path`, "" when it
// may. EACCES and EROFS are what a write would meet; other failures of the
// check say nothing about writing.
std::string ReadOnly(const std::string& path) {
  if (access(path.c_str(), W_OK) == 0) return "";
  const int error = errno;
  if (error != EACCES && error != EROFS && error != EPERM) return "";
  return "is read-only: " + Reason(error);
}

}  // namespace

std::string DataFolderProblem(const std::string& folder) {
  const std::string name = "data folder " + folder + " ";
  struct stat info {};
  if (stat(folder.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return name + "is missing";
    return name + "cannot be read: " + Reason(errno);
  }
  if (!S_ISDIR(info.st_mode)) return name + "is not a folder";
  if (access(folder.c_str(), R_OK | X_OK) != 0) return name + "cannot be read: " + Reason(errno);
  if (std::string read_only = ReadOnly(folder); !read_only.empty()) return name + read_only;
  return "";
}

std::string DatabaseProblem(const std::string& path, bool updater_creates_it) {
  const std::string name = "database " + path + " ";
  const std::string folder = std::filesystem::path(path).parent_path().string();
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) return name + "cannot be read: " + Reason(errno);
    if (struct stat parent{}; stat(folder.c_str(), &parent) == 0 && !S_ISDIR(parent.st_mode)) {
      return name + "is missing: " + folder + " is not a folder";
    }
    return name + "is missing" + (updater_creates_it ? " (UpdateLdDb creates it)" : "");
  }
  if (!S_ISREG(info.st_mode)) return name + "is not a file";
  std::ifstream file(path, std::ios::binary);
  if (!file) return name + "cannot be read: " + Reason(errno);
  char header[sizeof kSqliteHeader] = {};
  file.read(header, sizeof header);
  if (file.gcount() == 0) return name + "is empty, not a database";
  if (file.gcount() != static_cast<std::streamsize>(sizeof header) ||
      std::memcmp(header, kSqliteHeader, sizeof header) != 0) {
    return name + "is not a database (no SQLite header)";
  }
  if (std::string read_only = ReadOnly(path); !read_only.empty()) return name + read_only;
  // SQLite makes the database's -wal and -shm files beside it.
  if (std::string read_only = ReadOnly(folder); !read_only.empty()) {
    return name + "cannot be written: its folder " + folder + " " + read_only;
  }
  return "";
}

std::vector<std::string> ProblemsBeforeUpdate(const std::string& folder) {
  struct stat info {};
  if (stat(folder.c_str(), &info) != 0 && errno == ENOENT) return {};
  std::vector<std::string> problems;
  if (std::string problem = DataFolderProblem(folder); !problem.empty()) {
    problems.push_back(std::move(problem));
  }
  if (!S_ISDIR(info.st_mode)) return problems;
  const std::string database = ldx::DatabasePath(folder);
  const std::string database_folder = std::filesystem::path(database).parent_path().string();
  struct stat parent {};
  const bool can_be_made = stat(database.c_str(), &info) != 0 && errno == ENOENT &&
                           (stat(database_folder.c_str(), &parent) != 0 ? errno == ENOENT
                                                                        : S_ISDIR(parent.st_mode));
  if (can_be_made) return problems;
  if (std::string problem = DatabaseProblem(database, false); !problem.empty()) {
    problems.push_back(std::move(problem));
  }
  return problems;
}

}  // namespace httplodes
