/*
 * Checks the data folder and its database before the host runs and turns each problem into one
 * line an operator can act on, naming the path and what to do. ProblemsBeforeUpdate drives the
 * look: it checks the folder with DataFolderProblem, then whether another host holds the folder's
 * lock or the database, then the database with DatabaseProblem, and reads the file for damage only
 * when nothing else was found. The helpers build the reason from an errno value. A permission hint
 * naming the effective user is added only for EACCES or EPERM.
 */
#include "HttpLodes/data_folder_check.h"

#include <errno.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <system_error>

#include "ldx/core/database_health.h"
#include "ldx/core/host_paths.h"
#include "platform/lock_file.h"

namespace httplodes {

using ldx::DamagedDatabase;
using ldx::FileHeader;
using ldx::FrameDamage;

namespace {

std::string Reason(int error) { return std::strerror(error); }

// Who the server runs as, for the hints that ask for permissions.
std::string ServerUser() {
  const uid_t uid = geteuid();
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[1024];
  // A failed lookup, or a name too long for the 1024-byte buffer, falls back to "uid <number>"
  // instead of a user name.
  if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  return "uid " + std::to_string(uid);
}

// What to do when permissions (not a read-only file system or another
// failure) are in the way: "" for other errors.
std::string PermissionHint(int error, const std::string& what, const char* access) {
  if (error != EACCES && error != EPERM) return "";
  return ": make " + what + " " + access + " by " + ServerUser() + ", who runs the server";
}

std::string CannotBeRead(int error, const std::string& what) {
  return "cannot be read: " + Reason(error) + PermissionHint(error, what, "readable");
}

// "read-only: <reason>" and what to do when the process may not write in
// `path`, "" when it may. EACCES and EROFS are what a write would meet;
// other failures of the check say nothing about writing.
std::string ReadOnly(const std::string& path, const std::string& what) {
  if (access(path.c_str(), W_OK) == 0) return "";
  // Saved at once, because strerror and the user lookup that follow may overwrite errno.
  const int error = errno;
  if (error != EACCES && error != EROFS && error != EPERM) return "";
  return "is read-only: " + Reason(error) + PermissionHint(error, what, "writable");
}

}  // namespace

std::string DataFolderProblem(const std::string& folder) {
  const std::string name = "data folder " + folder + " ";
  struct stat info {};
  if (stat(folder.c_str(), &info) != 0) {
    // Both mean nothing is at the path, so the line gives no hint: the folder can simply be made.
    if (errno == ENOENT || errno == ENOTDIR) return name + "is missing";
    // Any other stat failure, such as EACCES, comes from a folder on the way, so the hint points
    // at the folders above.
    return name + CannotBeRead(errno, "the folders above it");
  }
  if (!S_ISDIR(info.st_mode)) {
    return name + "is not a folder: move that file away so that the folder can be made";
  }
  // Reading needs both bits: R_OK to list the folder and X_OK to reach the files in it.
  if (access(folder.c_str(), R_OK | X_OK) != 0) return name + CannotBeRead(errno, "it");
  if (std::string read_only = ReadOnly(folder, "it"); !read_only.empty()) return name + read_only;
  return "";
}

std::string DatabaseProblem(const std::string& path, bool updater_creates_it) {
  const std::string name = "database " + path + " ";
  const std::string folder = std::filesystem::path(path).parent_path().string();
  // What to do with a file in the database's place that is none.
  const std::string move_away = updater_creates_it
                                    ? ": move it away so that UpdateLdDb makes a new one"
                                    : ": move it away and put a database in its place";
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) {
      return name + CannotBeRead(errno, "its folders");
    }
    if (struct stat parent{}; stat(folder.c_str(), &parent) == 0 && !S_ISDIR(parent.st_mode)) {
      return name + "is missing: " + folder +
             " is not a folder: move that file away so that the folder can be made";
    }
    return name + "is missing" + (updater_creates_it ? " (UpdateLdDb creates it)" : "");
  }
  if (!S_ISREG(info.st_mode)) return name + "is not a file" + move_away;
  try {
    platform::RequireOneName(path);
  } catch (const platform::SeveralNamesError& e) {
    // The error's own text is used after "database" instead of `name`.
    return "database " + std::string(e.what());
  }
  int error = 0;
  switch (ldx::ReadFileHeader(path, &error)) {
    case FileHeader::kUnreadable:
      // `error` is filled in only for this case, by ReadFileHeader.
      return name + CannotBeRead(error, "it");
    case FileHeader::kEmpty:
      return name + "is empty, not a database" + move_away;
    case FileHeader::kOther:
      return name + "is not a database (no SQLite header)" + move_away;
    case FileHeader::kSqlite:
      break;
  }
  if (std::string read_only = ReadOnly(path, "it"); !read_only.empty()) return name + read_only;
  // SQLite makes the database's -wal and -shm files beside it.
  if (std::string read_only = ReadOnly(folder, "the folder"); !read_only.empty()) {
    return name + "cannot be written: its folder " + folder + " " + read_only;
  }
  return "";
}

std::string DataFolderServedElsewhere(const std::string& folder) {
  return "data folder " + folder + " is served by another HttpLodes (it holds " +
         ldx::DataFolderLockPath(folder) + "): stop that one first, or give this one another " +
         "data folder";
}

std::string DatabaseServedElsewhere(const std::string& path) {
  return "database " + path +
         " is served by another HttpLodes (it holds the file open, by another name): stop that "
         "one first, or give this one a database of its own";
}

std::string DataFolderLockNotAFile(const std::string& folder,
                                   const platform::NotAFileError& error) {
  return "data folder " + folder + ": " + error.what() +
         ", so no host can keep the folder to itself: move it away, and the next host makes the "
         "lock file";
}

std::vector<std::string> ProblemsBeforeUpdate(const std::string& folder) {
  struct stat info {};
  if (stat(folder.c_str(), &info) != 0 && errno == ENOENT) return {};
  std::vector<std::string> problems;
  if (std::string problem = DataFolderProblem(folder); !problem.empty()) {
    problems.push_back(std::move(problem));
  }
  if (!S_ISDIR(info.st_mode)) return problems;
  try {
    // The folder lock is asked first; the database's own lock is asked only when no host holds the
    // folder.
    if (platform::IsLockHeldAt(ldx::DataFolderLockPath(folder))) {
      problems.push_back(DataFolderServedElsewhere(folder));
    } else if (platform::IsFileServed(ldx::DatabasePath(folder))) {
      // Asked before anything here opens the file with SQLite.
      problems.push_back(DatabaseServedElsewhere(ldx::DatabasePath(folder)));
    }
  } catch (const platform::NotAFileError& e) {
    problems.push_back(DataFolderLockNotAFile(folder, e));
  } catch (const std::system_error& e) {
    // The hint uses the error code carried by the system_error.
    problems.push_back("data folder " + folder + ": cannot tell whether a host serves it: " +
                       e.what() + PermissionHint(e.code().value(), "the lock file", "readable"));
  }
  const std::string database = ldx::DatabasePath(folder);
  const std::string database_folder = std::filesystem::path(database).parent_path().string();
  struct stat parent {};
  // The database can be made when it is missing (ENOENT) and its folder is either missing or a
  // directory. In that case no line is given, and no damage check is made.
  const bool can_be_made =
      stat(database.c_str(), &info) != 0 && errno == ENOENT &&
      (stat(database_folder.c_str(), &parent) != 0 ? errno == ENOENT : S_ISDIR(parent.st_mode));
  if (can_be_made) return problems;
  if (std::string problem =
          DatabaseProblem(database, database == ldx::DatabasePath(ldx::DefaultDataFolder()));
      !problem.empty()) {
    problems.push_back(std::move(problem));
  }
  // The database is looked at only when nothing else stops the run anyway.
  if (std::string damage = problems.empty() ? FrameDamage(database) : ""; !damage.empty()) {
    problems.push_back(DamagedDatabase(database, damage));
  }
  return problems;
}

}  // namespace httplodes
