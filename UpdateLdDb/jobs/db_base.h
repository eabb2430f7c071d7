// DbBase: the common interface of the updater's jobs (creating a database,
// backing one up, each upgrade step). A runner drives every job the same
// way: Execute, then Verify; after an ldx::Exception out of either it calls
// Undo of the same job. Progress and cancel let a user interface follow and
// stop a job without knowing what it does.
//
// Ownership: a job owns copies of its path and scripts; runners hold jobs by
// std::shared_ptr. Thread-safety: Execute, Verify and Undo run on one worker
// thread at a time. Cancel, progress() and cancel_requested() may be called
// from any thread while they run (both values are atomic). status_text() and
// set_status_text() must not race with each other.
#pragma once

#include <atomic>
#include <string>

#include "ldx/core/database.h"

class DbBase {
 public:
  virtual ~DbBase() = default;
  DbBase(const DbBase&) = delete;
  DbBase& operator=(const DbBase&) = delete;

  // Performs the job. Throws ldx::Exception, ldx::DatabaseException or, when
  // the cancel flag was seen, ldx::CancelException (code 0). Whatever ends it
  // early, its database transaction is rolled back.
  virtual void Execute() = 0;

  // Checks the job's result and sets the progress to 100. Throws
  // ldx::Exception or ldx::DatabaseException. Never interrupted by Cancel.
  virtual void Verify() = 0;

  // Asks the running job to stop at its next cancellation point. Callable
  // from any thread; never fails. The flag stays set.
  virtual void Cancel() noexcept { cancel_.store(true); }

  // Takes back what a failed or cancelled Execute left behind. Never throws.
  virtual void Undo() noexcept {}

  // 0 to 100.
  double progress() const { return progress_.load(); }
  bool cancel_requested() const { return cancel_.load(); }

  const std::u16string& database_path() const { return database_path_; }
  const std::u16string& status_text() const { return status_text_; }
  void set_status_text(std::u16string text) { status_text_ = std::move(text); }

 protected:
  // `script` is the master script (creation) or the upgrade script (steps),
  // `check_script` the check of the result; both UTF-8, either may be empty.
  explicit DbBase(std::u16string database_path, std::string script = {},
                  std::string check_script = {});

  void set_progress(double value) { progress_.store(value); }

  // Throws ldx::CancelException(0) when Cancel was called.
  void ThrowIfCancelled() const;

  const std::string& script() const { return script_; }
  const std::string& check_script() const { return check_script_; }

 private:
  ldx::Database::CancelFlag cancel_{false};
  std::u16string database_path_;
  std::atomic<double> progress_{0.0};
  std::string script_;
  std::string check_script_;
  std::u16string status_text_;
};
