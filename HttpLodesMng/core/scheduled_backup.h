// The scheduled database backup: the schedule file, the next due time, and
// one copy of the database into a time-stamped folder of the backup folder,
// keeping a given number of such copies.
//
// The copy is taken with SQLite's online backup in steps, all inside one
// read transaction of the source, so it is one consistent snapshot and ends
// whatever other writers commit meanwhile; progress is the share of pages
// done, and a cancel is honoured between steps. The copy is written in a
// hidden staged folder beside the time-stamp folders (platform/staged_folder.h)
// and takes its time-stamp name only once whole and flushed to disk: a
// damaged database is put back from the newest time-stamp folder, so a run
// ended by anything (a kill, a closed terminal, a power cut) must leave none
// cut short. A failed or cancelled copy leaves nothing behind; what a killed
// run left is removed by the next.
//
// Times of day are local standard time: the offset without daylight saving
// (the global `timezone` after tzset()).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "HttpLodesMng/core/manager_texts.h"

namespace lodesmng {

inline constexpr char kBackupSettingsFile[] = "BackupSettings.dat";
inline constexpr size_t kBackupSettingsSize = 1024;
inline constexpr size_t kBackupFolderBytes = 256;  // with its terminating zero

// Strings of the backup.
enum BackupStringId : int {
  kStrBackupFolderInvalid = 2153,
  kStrBackupNoWeekday = 2154,
  kStrBackupDone = 2155,
  kStrBackupFailed = 2156,
  kStrNextBackupTime = 2157,
  kStrBackupStarted = 2158,
  kStrBackupTimeout = 2159,
  kStrBackupRunning = 2160,
};

// The file BackupSettings.dat.
struct BackupSettingsRecord {
  int32_t enabled = 0;
  std::string folder;       // at most 255 bytes
  int32_t generations = 0;  // 1 to 100; 0 read as 1
  uint8_t weekdays = 0;     // bit 0 Sunday .. bit 6 Saturday
  int32_t start = 0;        // seconds into the day
  int32_t timeout = 0;      // seconds; 0 read as 300

  int32_t Generations() const { return generations < 1 ? 1 : generations; }
  int32_t Timeout() const { return timeout == 0 ? 300 : timeout; }
};

// Reads the file into `record`: 0, or -1 (record then zero) when it cannot
// be read whole.
int LoadBackupSettings(const std::string& path, BackupSettingsRecord& record);
// Writes the record as the whole file, owner-only (0600): 0 or -1.
int SaveBackupSettings(const std::string& path, const BackupSettingsRecord& record);
// Writes the default record (every Wednesday at 02:00 into
// <data>/Database/Backup/AutoBackup, made 0700, five copies) when the file
// is missing.
// True when the file exists afterwards.
bool EnsureBackupSettings(const std::string& data_folder);

// The string id that refuses `record` as the dialog would (2153 a folder
// over 255 bytes, or enabled without one; 2154 enabled without a weekday),
// 0 when it may be saved.
int ValidateBackupSettings(const BackupSettingsRecord& record);

// The moment of `start` seconds into local standard day `d` (1 = Sunday of
// this week .. 14 = Saturday of the next), `today` being today's number
// (1..7); 0 when that day is past, or it is today and less than 10 s ahead.
int64_t NextBackupTime(int today, int d, int64_t now, int32_t start);
// The next due time of an enabled record after `now`; 0 when none.
int64_t NextBackupTimeOf(const BackupSettingsRecord& record, int64_t now);

// "%dm%ds" with every minute, hours folded in.
std::string BackupDuration(int64_t seconds);

// Deletes the oldest of the subfolders named "########_######" (digits) of
// `folder` beyond `generations`; other entries (staged folders among them)
// and links are never touched, and nothing is followed through a link.
void DeleteOldBackups(const std::string& folder, int generations);

// One backup run, on any thread.
struct BackupProgress {
  std::atomic<int64_t> total{0};  // pages of the source
  std::atomic<int64_t> done{0};   // pages copied
  std::atomic<bool> cancel{false};
  // 0..100.
  int Percent() const;
};

// Copies <data>/Database/Lodestar.db3 into <record.folder>/<local start time
// "%Y%m%d_%H%M%S">/Lodestar.db3 (folders made 0700, the copy with the
// database's mode) and then deletes old copies. The copy is made in a
// staged folder moved to the time-stamp name once whole; a time-stamp folder
// that exists already fails the run before anything is copied, and is never
// reused. Staged folders in record.folder whose run has ended are removed
// first; those of a run still going stay. 1 done or disabled, 0 failed or
// cancelled. Logs 2158, then 2155 with the duration, or 2156 and the reason
// (2159 when cancelled).
int RunBackup(const BackupSettingsRecord& record, const std::string& data_folder,
              BackupProgress& progress, const ManagerTexts& texts,
              const std::function<void(int level, const std::string& text)>& log);

}  // namespace lodesmng
