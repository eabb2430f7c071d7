// Error codes of the updater's jobs. Each job has its own block so that the
// code in a failure report names the job and the step that failed.
#pragma once

namespace updldb {

// Reading and writing the schema version (ldx::Database::GetUserVersion and
// SetUserVersion); DatabaseException.
inline constexpr int kSetUserVersionFailed = 1204;
inline constexpr int kGetUserVersionFailed = 1205;

// DbCreateNew::Execute.
inline constexpr int kCreateFolderFailed = 10000;      // the database folder cannot be made
inline constexpr int kCreateOpenFailed = 10001;        // the database cannot be opened
inline constexpr int kCreateMasterScriptEmpty = 10002;
inline constexpr int kCreateMasterStatementFailed = 10003;  // DatabaseException
inline constexpr int kCreateBaseScriptFailed = 10004;       // DatabaseException

// DbCreateNew::Verify.
inline constexpr int kCreateVerifyOpenFailed = 10010;
inline constexpr int kCreateCheckScriptEmpty = 10011;
inline constexpr int kCreateCheckScriptNoStatement = 10012;
inline constexpr int kCreateCheckStatementFailed = 10013;  // DatabaseException
inline constexpr int kCreateCheckFailed = 10014;           // the check did not give 1
inline constexpr int kCreateVersionNot8 = 10015;

// DbInstallNew: moving a database built at its work path into place.
inline constexpr int kInstallMoveFailed = 10020;      // sub-code: the system error
inline constexpr int kInstallTargetExists = 10021;    // a file appeared at the target
inline constexpr int kInstallVerifyOpenFailed = 10030;
inline constexpr int kInstallVersionNot8 = 10031;

// Upgrade steps: Execute uses E, E + 1, E + 2 (open failed, script empty,
// statement failed); Verify uses V to V + 4 as the creation job's Verify
// uses 10010 to 10014.
struct StepCodes {
  int execute_base;
  int verify_base;
};
inline constexpr int kOpenFailedOffset = 0;
inline constexpr int kScriptEmptyOffset = 1;
inline constexpr int kStatementFailedOffset = 2;
inline constexpr int kVerifyOpenFailedOffset = 0;
inline constexpr int kCheckScriptEmptyOffset = 1;
inline constexpr int kCheckScriptNoStatementOffset = 2;
inline constexpr int kCheckStatementFailedOffset = 3;
inline constexpr int kCheckFailedOffset = 4;

inline constexpr StepCodes kStep00to03Codes{30000, 30010};
inline constexpr StepCodes kStep03to04Codes{30020, 30030};
inline constexpr StepCodes kStep04to05Codes{30040, 30050};
inline constexpr StepCodes kStep05to06Codes{30060, 30070};
inline constexpr StepCodes kStep06to07Codes{30080, 30090};
inline constexpr StepCodes kStep07to08Codes{30120, 30125};
inline constexpr StepCodes kStepIndexes08Codes{30130, 30135};

// A job stopped by its cancel flag throws ldx::CancelException with this code.
inline constexpr int kCancelled = 0;

}  // namespace updldb
