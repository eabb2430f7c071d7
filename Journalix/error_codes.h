// Error codes of the log store. They reach the host through the creation
// export's result and the reporter's texts.
#pragma once

#include <string>

#include "ldx/core/exception.h"
#include "platform/utf.h"

namespace journalix {

// Creation export: null arguments.
inline constexpr int kNullSettings = 3000;
inline constexpr int kNullReporter = 3001;
inline constexpr int kNullOut = 3002;
// Construction of the log object.
inline constexpr int kConstructNullSettings = 3010;
inline constexpr int kConstructNullReporter = 3011;
// Settings.
inline constexpr int kSaveSetting = 3020;          // Journalix-Save missing or not Yes/No
inline constexpr int kMaxCountSetting = 3021;      // Journalix-MaxCount missing or not a number
inline constexpr int kMaxCountNotPositive = 3022;  // Journalix-MaxCount not above 0
inline constexpr int kDirSetting = 3023;           // Journalix-Dir missing or relative
inline constexpr int kDirNotFolder = 3024;         // Journalix-Dir not a folder afterwards
inline constexpr int kBackupDirSetting = 3025;     // Journalix-BackupDir missing or relative
inline constexpr int kBackupDirNotFolder = 3026;   // Journalix-BackupDir not a folder afterwards
inline constexpr int kCompressSetting = 3027;      // Journalix-CompressBackup missing or not Yes/No
inline constexpr int kArchiverSetting = 3028;      // Journalix-7za missing or relative
inline constexpr int kArchiverMissing = 3029;      // Journalix-7za names no file
inline constexpr int kSaveTagsSetting = 3030;      // Journalix-SaveTags missing
// Writing and files.
inline constexpr int kNegativeLength = 3040;
inline constexpr int kBackupNumberTooLarge = 3045;  // a numbered file beyond the 32-bit range
inline constexpr int kAlreadyOpen = 3047;
inline constexpr int kOpenFailed = 3048;
inline constexpr int kCreateTableFailed = 3049;
inline constexpr int kInsertPrepare = 3050;
inline constexpr int kInsertReset = 3051;
inline constexpr int kInsertBindTime = 3052;
inline constexpr int kInsertBindTag = 3053;
inline constexpr int kInsertBindSubject = 3054;
inline constexpr int kInsertBindData = 3055;
inline constexpr int kInsertStep = 3056;
inline constexpr int kInsertBindLocalTime = 3057;
inline constexpr int kCountFailed = 3060;
inline constexpr int kNoConnection = 3064;
inline constexpr int kMoveFailed = 3068;
// Shared with the database layer.
inline constexpr int kSetUserVersion = 1204;
inline constexpr int kGetUserVersion = 1205;
inline constexpr int kTableExistsQuery = 1250;

// A failure of a log file, in words: "error code=3048: the log file … cannot
// be opened: Permission denied".
class FileError : public ldx::Exception {
 public:
  FileError(int32_t code, const std::string& words)
      : Exception(code, 0), words_(platform::Utf8ToUtf16(words)) {}
  std::u16string whatW() const override { return Exception::whatW() + u": " + words_; }

 private:
  std::u16string words_;
};

}  // namespace journalix
