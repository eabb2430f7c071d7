// The upgrade steps of the updater: each brings a database from one schema
// version to the next by running its upgrade script statement by statement
// in one transaction that also stores the new version, so a step that ends
// early leaves the database at the version before it. They differ only in
// target version, error codes and scripts:
//
//   DbUpdate00to03  0, 1 or 2 -> 3   Execute 30000..30002  Verify 30010..30014
//   DbUpdate03to04  3 -> 4           30020..30022          30030..30034
//   DbUpdate04to05  4 -> 5           30040..30042          30050..30054
//   DbUpdate05to06  5 -> 6           30060..30062          30070..30074
//   DbUpdate06to07  6 -> 7           30080..30082          30090..30094
//   DbUpdate07to08  7 -> 8           30120..30122          30125..30129
//   DbIndexes08     8 -> 8           30130..30132          30135..30139
//
// DbIndexes08 adds the indexes version 8 gained after its tables (created
// only where missing), so it also runs on a database already at version 8.
//
// Undo does nothing: the file itself is the runner's to restore.
// Thread-safety: as DbBase.
#pragma once

#include <sqlite3.h>

#include <string>

#include "UpdateLdDb/jobs/db_base.h"
#include "UpdateLdDb/jobs/error_codes.h"

class DbUpdateStep : public DbBase {
 public:
  // Opens the database (E), BEGIN (1200), requires a script (E + 1), runs
  // each statement (E + 2 for a failure) with the progress after each and a
  // cancellation point after each (ldx::CancelException), stores the target
  // version (1204) and commits (1201).
  void Execute() override;

  // Runs the check script (V to V + 4), then progress 100. Does not read the
  // stored version.
  void Verify() override;

  int target_version() const { return target_version_; }

 protected:
  DbUpdateStep(std::u16string database_path, std::string script, std::string check_script,
               int target_version, updldb::StepCodes codes);

 private:
  int target_version_;
  updldb::StepCodes codes_;
};

class DbUpdate00to03 : public DbUpdateStep {
 public:
  DbUpdate00to03(std::u16string database_path, std::string script, std::string check_script)
      : DbUpdateStep(std::move(database_path), std::move(script), std::move(check_script), 3,
                     updldb::kStep00to03Codes) {}
};

class DbUpdate03to04 : public DbUpdateStep {
 public:
  DbUpdate03to04(std::u16string database_path, std::string script, std::string check_script)
      : DbUpdateStep(std::move(database_path), std::move(script), std::move(check_script), 4,
                     updldb::kStep03to04Codes) {}
};

class DbUpdate04to05 : public DbUpdateStep {
 public:
  DbUpdate04to05(std::u16string database_path, std::string script, std::string check_script)
      : DbUpdateStep(std::move(database_path), std::move(script), std::move(check_script), 5,
                     updldb::kStep04to05Codes) {}
};

class DbUpdate05to06 : public DbUpdateStep {
 public:
  DbUpdate05to06(std::u16string database_path, std::string script, std::string check_script)
      : DbUpdateStep(std::move(database_path), std::move(script), std::move(check_script), 6,
                     updldb::kStep05to06Codes) {}
};

class DbUpdate06to07 : public DbUpdateStep {
 public:
  DbUpdate06to07(std::u16string database_path, std::string script, std::string check_script)
      : DbUpdateStep(std::move(database_path), std::move(script), std::move(check_script), 7,
                     updldb::kStep06to07Codes) {}
};

class DbUpdate07to08 : public DbUpdateStep {
 public:
  DbUpdate07to08(std::u16string database_path, std::string script, std::string check_script)
      : DbUpdateStep(std::move(database_path), std::move(script), std::move(check_script), 8,
                     updldb::kStep07to08Codes) {}
};

class DbIndexes08 : public DbUpdateStep {
 public:
  DbIndexes08(std::u16string database_path, std::string script, std::string check_script)
      : DbUpdateStep(std::move(database_path), std::move(script), std::move(check_script), 8,
                     updldb::kStepIndexes08Codes) {}

  // Whether `db` (a version-8 database) holds every index of the step: its
  // check script gives 1. Throws ldx::DatabaseException 30138 when the check
  // cannot be run (ldx::Exception 30136 / 30137 for a check script missing).
  static bool Present(sqlite3* db);
};
