/*
 * Implements DbBase's constructor, which moves the path and scripts in, and the cancel check jobs
 * call between units of work.
 */
#include "UpdateLdDb/jobs/db_base.h"

#include "UpdateLdDb/jobs/error_codes.h"
#include "ldx/core/exception.h"

DbBase::DbBase(std::u16string database_path, std::string script, std::string check_script)
    : database_path_(std::move(database_path)),
      script_(std::move(script)),
      check_script_(std::move(check_script)) {}

void DbBase::ThrowIfCancelled() const {
  if (cancel_.load()) throw ldx::CancelException(updldb::kCancelled);
}
