#include "UpdateLdDb/jobs/db_install_new.h"

#include <filesystem>
#include <system_error>

#include "UpdateLdDb/jobs/error_codes.h"
#include "UpdateLdDb/jobs/file_removal.h"
#include "UpdateLdDb/jobs/user_version.h"
#include "ldx/core/database.h"
#include "ldx/core/exception.h"

namespace updldb {

std::u16string WorkPathFor(const std::u16string& target) { return target + u".creating"; }

}  // namespace updldb

DbInstallNew::DbInstallNew(std::u16string work_path, std::u16string target_path)
    : DbBase(std::move(target_path)), work_path_(std::move(work_path)) {}

void DbInstallNew::Execute() {
  namespace fs = std::filesystem;
  const fs::path work = updldb::detail::NativePath(work_path_);
  const fs::path target = updldb::detail::NativePath(database_path());

  // A hard link is created atomically and never replaces an existing file,
  // so a database that appeared at the target meanwhile is left alone.
  std::error_code ec;
  fs::create_hard_link(work, target, ec);
  if (ec == std::errc::file_exists) throw ldx::Exception(updldb::kInstallTargetExists, 0);
  if (ec) {
    // File systems without hard links: a rename, after making sure that
    // nothing is at the target (only one updater runs at a time).
    if (fs::exists(target)) throw ldx::Exception(updldb::kInstallTargetExists, 0);
    ec.clear();
    fs::rename(work, target, ec);
    if (ec) throw ldx::Exception(updldb::kInstallMoveFailed, ec.value());
  } else {
    // The database is in place; a work file left here is discarded by the
    // next creation run.
    fs::remove(work, ec);
  }
  set_progress(100.0);
}

void DbInstallNew::Verify() {
  ldx::Database::Handle handle(database_path().c_str());
  if (!handle) throw ldx::Exception(updldb::kInstallVerifyOpenFailed, 0);
  if (ldx::Database::GetUserVersion(handle.get()) != 8) {
    throw ldx::Exception(updldb::kInstallVersionNot8, 0);
  }
  set_progress(100.0);
}

void DbInstallNew::Undo() noexcept {
  updldb::detail::RemoveDatabaseFile(updldb::detail::NativePath(work_path_));
}
