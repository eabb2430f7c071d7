// One log file family: the current SQLite log file and its rotation into
// numbered files for the backup folder (moved there and, when compressing,
// archived by LogArchiver beside the writer).
//
//   current file:  <dir>/LdxLogCurrent.db3
//   numbered file: <backup>/LdxLog_0001.db3, LdxLog_0002.db3, ... (four
//                  digits at least); archive beside it: LdxLog_0001.zip
//   waiting file:  <dir>/LdxLog_0001.db3, a numbered file the backup folder
//                  could not take by a rename (another file system, or a
//                  folder that is full, read-only or missing); LogArchiver
//                  moves it on
//
// A rotation is a rename within the current file's file system, never a
// copy: the writer never waits for the backup disk. A file keeps the number
// its rotation gave it, and the numbering counts the waiting files, so no
// number is given twice.
//
// Every file holds one table, log_table, and PRAGMA user_version 1. Files
// are created 0600: records may hold request bodies.
//
// Thread-safety: none; the owner (LdxLog) serializes every call under its
// database mutex, but for ReserveBackupFilePath, which LogArchiver's thread
// calls beside the writer. The listings may run beside LogArchiver's moves.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace journalix {

class LogDatabase {
 public:
  // One queued record, its texts already in the file's UTF-8.
  struct Row {
    std::string tag;
    std::string subject;
    std::vector<unsigned char> data;  // empty: stored as NULL
  };

  // Saved tags; looked up by view, so a record that is not kept costs no copy.
  using TagSet = std::set<std::u16string, std::less<>>;

  LogDatabase();
  ~LogDatabase();
  LogDatabase(const LogDatabase&) = delete;
  LogDatabase& operator=(const LogDatabase&) = delete;

  // Settings, with their defaults.
  std::string current_dir = ".";
  // current_dir itself where the backup folder is that folder by another
  // path or file system (the owner judges it once, by OneFolder): no file
  // then waits beside the current file.
  std::string backup_dir;
  // The backup folder is a disk's mount point: it takes files only while a
  // file system is mounted on it.
  bool backup_mount_point = false;
  int32_t row_limit = 1000000;  // rows per file before rotation
  TagSet saved_tags;
  // Told the path of every file a rotation has numbered (in the backup
  // folder, or waiting beside the current file), on the rotating thread; it
  // must not wait for anything slow.
  std::function<void(const std::string&)> rotated;

  static constexpr int kSchemaVersion = 1;

  std::string CurrentPath() const;

  // Opens (creating when missing) the current file and counts its rows.
  // Throws ldx::Exception 3047 when a file is open, 3048 when it cannot be
  // opened; DatabaseException 1250, 3049, 1204, 3060 on the steps.
  void Open(const std::string& path);
  // Opens the current file; rotates it away first when its user_version is
  // older than kSchemaVersion, and opens a fresh one. Throws 3064 when no
  // connection results, 1205, and 3068 (the file closed: an older file is
  // never written to) when it cannot even be renamed beside itself.
  void OpenCurrent();
  bool IsOpen() const { return db_ != nullptr; }
  void Close();

  // Inserts one row at the current time. Throws DatabaseException 3050-3057.
  void Insert(const Row& row);

  // Why a rotation failed.
  struct MoveFailure {
    std::string numbered;  // where it was to go
    std::error_code error;
  };

  // Closes the current file, renames it to the next numbered name (in the
  // backup folder, else waiting beside itself), tells `rotated`, and opens
  // a fresh current file. A file is renamed only with no rollback journal
  // beside it: a failed transaction is rolled back first. When neither
  // rename can be made, the current file is opened again as it was and the
  // failure is returned: it takes more records until a later rotation
  // succeeds. Throws the opening codes.
  std::optional<MoveFailure> Rotate();

  // Whether the backup folder is there, on another file system than the
  // current file: a file moved there makes room beside the current file.
  bool BackupOnAnotherDisk() const;

  // The backup folder's numbered .db3 files, lowest number first. Throws
  // 3045 for a number beyond 32 bits.
  std::vector<std::string> NumberedFiles() const;
  // The files a run left for the archiver's thread, lowest number first, a
  // waiting file before the backup folder's file of its number: the waiting
  // files, and when `archiving` the backup folder's .db3 files. Throws 3045
  // likewise.
  std::vector<std::string> FilesLeft(bool archiving) const;
  // Where a numbered file of the backup folder waits beside the current file.
  std::string WaitingPathOf(const std::string& numbered_path) const;

  // The next numbered file path: one above the highest number among the
  // backup folder's LdxLog_<digits>.db3/.zip files, the waiting files, and
  // the numbers this object gave. Names that are not the store's own are
  // ignored. Throws 3045 for a number beyond 32 bits.
  std::string GetNewBackupFilePath();
  // The same, and the number is this object's from now on: for a waiting
  // file whose number the backup folder holds already. May be called from
  // any thread.
  std::string ReserveBackupFilePath();

  // True when a record of `tag` is kept: every tag when the set is exactly
  // {"ALL"}, else the tags in the set.
  bool Saves(std::u16string_view tag) const;

  int32_t row_count() const { return row_count_; }
  void CountRows(int32_t committed) { row_count_ += committed; }
  sqlite3* connection() const { return db_; }

 private:
  void CreateTable();
  // Rolls back what a failed commit left in the closed file's journal.
  std::error_code SettleJournal(const std::string& path) const;

  sqlite3* db_ = nullptr;
  // Held while a number is chosen and given, by a rotation or a
  // reservation, so that the two never give one number twice.
  std::mutex number_mu_;
  // The highest number given: a file the archiver moves while the folders
  // are listed may be seen in neither. Guarded by number_mu_.
  int64_t last_number_ = 0;
  sqlite3_stmt* insert_ = nullptr;  // prepared on the first insert into db_
  int32_t row_count_ = 0;
  // The local time text of the second local_time_of_, reused within it.
  int64_t local_time_of_ = -1;
  std::string local_time_text_;
};

// The hidden names of the store's copies under way in the folder `dir`
// (".LdxLog_0002.db3.partial-XXXXXX"), and with `archives` of its archives
// under way (".LdxLog_0002.zip.partial-XXXXXX"): what a stop cut short or
// a kill left, or what a living process still makes.
std::vector<std::string> HiddenCopies(int dir, bool archives);
// Removes those of `names` (as HiddenCopies lists them) in the folder `dir`
// that no process holds: a copy only where it is a regular file, an
// archive under way only where it is a folder. It never waits for their
// pages (see RemoveUnheldFile), so it may run where a stop must not wait:
// the names whose pages are still on their way to the disk are returned,
// left for a later call. Where the kernel cannot tell, it removes them
// however long that waits, but begins no removal once `stopping` answers
// true (those are returned too).
std::vector<std::string> RemoveUnheldCopies(int dir, const std::vector<std::string>& names,
                                            const std::function<bool()>& stopping);

// The archive of a numbered file: the same folder and name, ending ".zip".
std::string ArchivePathOf(const std::string& numbered_path);

// "%Y-%m-%d %H:%M:%S" of `unix_seconds` in the computer's standard local
// time: UTC minus the time-zone bias, daylight saving not applied.
std::string LocalStandardTimeText(int64_t unix_seconds);

// Splits a Journalix-SaveTags value: comma-separated, blanks and tabs
// trimmed at both ends of each piece.
LogDatabase::TagSet ParseSaveTags(const std::u16string& value);

}  // namespace journalix
