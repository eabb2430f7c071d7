// Takes the log store's numbered files the rest of their way beside its
// writer: moves each file that waits beside the current file into the
// backup folder, then, when compressing, archives it. A rotation only hands
// the file over; two threads of this object's own do the rest, so that
// neither the writer nor the requests whose records it takes ever wait for
// the backup disk or an archive: one moves the waiting files, oldest first,
// as soon as the backup folder takes them; the other archives the files in
// the backup folder, one at a time, oldest first. A move never waits for an
// archive.
//
//   waiting file:   <dir>/LdxLog_0001.db3
//   numbered file:  <backup>/LdxLog_0001.db3, renamed, or copied whole
//                   (see backup_copy.h) and then removed from <dir>
//   its archive:    <backup>/LdxLog_0001.zip, made by `<archiver> a
//                   .LdxLog_0001.zip.partial-XXXXXX/LdxLog_0001.zip
//                   LdxLog_0001.db3` run in the backup folder, and renamed
//                   out of its hidden folder once whole
//
// A name is a claim, the proof is in the bytes: a waiting file is removed
// only where another copy is proven to hold it, a copy by its bytes
// (a run ended before it removed the waiting file), an archive of its number
// by a member of its name whose size and CRC are the file's (the archiver
// tests the archive and lists both; an archive it cannot test or list,
// broken or encrypted, proves nothing, said once a run), and only once that
// copy is on its disk (flushed, and its folder; an archive made here before
// it is renamed into place). Never the same file seen by another path: a
// waiting file that is the backup folder's file of its number (a bind
// mount, a hard link, a FUSE view of its folder, told by an entry made
// beside it) is in the backup folder already, and is archived where it is.
// Where a proven file cannot be removed it is said once and never copied
// again. Any other entry under its number (another file, an archive that
// does not hold it, a folder) means the number is taken: the
// waiting file takes the next free number (said, old and new name, in one
// line for all the files renamed at once, each from its first name to its
// last) and moves on under it, a whole copy that finds its number taken
// renamed to the next rather than made again; so does a file of the backup
// folder beside an archive of its number that does not hold it. Nothing is ever replaced or added
// to an archive that exists; an archive is made in a hidden folder beside it and renamed into place
// whole. Only a regular file is moved or archived; anything else of a store's name is said once and
// left where it is.
//
// A backup folder that cannot take a file (full, read-only, missing, a
// mount point with no disk on it) has it and those after it wait, tried
// again every move retry; the line says so once while it goes on, and once
// more when a move succeeds; a failure that comes back is said again (each
// line at most once a minute, see episode.h). A waiting file that fails
// alone (it cannot be read, renamed or removed) is said once, set aside and
// tried again at the move retry; the files after it move on. Nothing here
// makes the backup folder again: the move and the archiver work in the
// folder held open (the archiver runs in it and names its files relative to
// it), so a folder renamed away or a disk unmounted is never made again
// below its path, and a file whose folder is away for now waits in the
// archiver's queue until it is back.
//
// A backup folder whose attribute forbids renames or removals in it
// (append-only, immutable) is such a folder, told before a copy is made:
// its hidden copy could be neither put in place nor removed. What such
// tries left is removed once the folder allows it.
//
// The threads and the archiver run at a lower priority, the archiver in a
// process group of its own, killed with the host should the host be killed.
// It reads /dev/null and its output is read here, never written to the
// host's terminal, where a background group may not write. A stop comes in
// two steps: StopArchiving ends an archiver under way within 50 ms (with
// everything it started) and starts no other, while the mover goes on with
// the files the writer rotates as it writes its queue; Stop then ends a
// copy under way at once, without waiting for the pieces on their way to
// the backup disk. What a stop cut short (a copy, an archive) is left
// under its hidden name for the next start's sweep, since removing a file
// whose pages are on their way waits for them; the files still waiting are
// the next start's.
//
// That sweep is the mover's, at its start, beside the writer: the start
// itself never looks at the backup folder's hidden names, so the host
// serves at once however slow the backup disk. A copy or an archive folder
// that no process holds goes only once its pages are all on the disk (told
// without waiting, see RemoveUnheldFile); one whose pages are still on
// their way is looked at again at each move retry until they are, between
// two moves, never holding one up. So the mover never waits in the kernel
// for such pages, and a stop during a start that sweeps ends at once. Only
// the names that first sweep found are looked at again: the hidden folder
// of an archive this run makes is never taken for one, and the archiver
// begins no archive before that sweep is over.
//
// Thread-safety: Add, StopArchiving and Stop may be called from any thread.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include "Journalix/backup_copy.h"
#include "Journalix/episode.h"

namespace journalix {

class LogArchiver {
 public:
  // Receives texts worth an operator's attention (an archiver that failed).
  using Reporter = std::function<void(const std::u16string&)>;

  struct Options {
    std::string archiver_path;  // empty: the files are moved, not archived
    std::string backup_dir;     // empty: every file given is in it already
    Reporter report;            // what went wrong
    Reporter news;              // a move that succeeds again
    Reporter warn;              // files that took new numbers
    // The backup folder is a disk's mount point: it takes files only while
    // a file system is mounted on it.
    bool backup_mount_point = false;
    std::chrono::milliseconds move_retry = kMoveRetry;
    // How far apart a failure's lines are said, and its end's. For tests.
    std::chrono::milliseconds line_spacing = Episode::kSpacing;
    // A free numbered path in the backup folder, given to no other file: the
    // new number of a waiting file whose number is taken. Called from the
    // mover's thread. Unset: such a file is left where it is.
    std::function<std::string()> new_number;
  };

  explicit LogArchiver(Options options);
  // Archives files that are in the backup folder already.
  LogArchiver(std::string archiver_path, Reporter reporter);
  ~LogArchiver();  // Stop
  LogArchiver(const LogArchiver&) = delete;
  LogArchiver& operator=(const LogArchiver&) = delete;

  // Starts the threads on the numbered and waiting files an earlier run
  // left, in the order given (oldest first, a waiting file before the
  // backup folder's file of its number), ahead of those added since.
  void Start(std::vector<std::string> left);
  // Queues a file a rotation has just numbered (in the backup folder or
  // waiting).
  void Add(std::string path);
  // Ends a running archiver, if any, and starts no other; the mover goes
  // on. Idempotent.
  void StopArchiving();
  // Ends the running copy and archiver, if any, and the threads. Idempotent.
  void Stop();

  // Counts each step the moves make (a megabyte of a copy, a file placed):
  // a stop waiting for the room they make sees whether they still go on.
  uint64_t progress() const { return progress_.load(std::memory_order_relaxed); }
  // The waiting files not moved yet, the one under way included.
  size_t WaitingFiles();
  // Those of them whose move can make room beside the current file: not
  // one proven held that cannot be removed.
  size_t MovableFiles();

  // How much the thread's and the archiver's nice value is raised: on a
  // busy machine they take the time the requests leave.
  static constexpr int kLowerPriority = 10;
  // How soon a backup folder that could not take a file is tried again: a
  // look at its room costs nothing, and a stop soon after room comes back
  // leaves nothing waiting.
  static constexpr std::chrono::seconds kMoveRetry{5};
  // The same while a stop waits for the writer to write its queue: the
  // writer's disk may wait for the room the moves make.
  static constexpr std::chrono::milliseconds kDrainRetry{100};

 private:
  // True when `path` lies in the backup folder, not waiting beside the
  // current file; never looks at a disk.
  bool InBackup(const std::string& path) const;
  bool archiving() const { return !options_.archiver_path.empty(); }
  void MoveLoop();
  // Removes those of the hidden `names` of `folder` that no process holds
  // as soon as their pages are on the disk, never waiting for them; the
  // others are kept in unswept_, due again at the move retry. The mover's.
  void Sweep(const BackupFolder& folder, const std::vector<std::string>& names);
  // Looks at unswept_ again, in the backup folder opened anew.
  void SweepLeft();
  void ArchiveLoop();
  // What became of a waiting file.
  enum class Moved {
    kPlaced,   // in the backup folder, or proven held there and removed
    kLater,    // the backup folder cannot take it now: it and those after wait
    kAside,    // it failed alone: tried again later, the next ones go on
    kGone,     // settled already
    kStopped,  // left to the next start by the stop: it still waits
    kLeft,     // not a file to move: left where it is
  };
  // Moves one waiting file into the backup folder; `waiting` follows it
  // when it takes a new number.
  Moved Move(std::string& waiting);
  // The backup folder cannot take files: said once while moves fail, and
  // again once it comes back after moves succeeded.
  void Failing(const std::string& waiting, const std::error_code& error);
  // Whether `error` of a rename or a copy into `folder` is the waiting
  // file's own (it is immutable, a mount point) rather than the folder's.
  static bool FailedAlone(const std::error_code& error, const BackupFolder& folder);
  // A waiting file failed alone (it "cannot be " `what`, for `reason`):
  // said once a run, and set aside.
  Moved Aside(const std::string& waiting, const std::u16string& what, const std::u16string& reason);
  // Removes a waiting file that `holder` (a copy in the backup folder, an
  // archive there) is proven to hold; one that cannot be removed is never
  // copied or renamed again.
  Moved RemoveProven(const std::string& waiting, const std::u16string& holder);
  // The new number reserved for a waiting file whose number is taken, once
  // however often its rename fails: a path beside it. Throws the numbering's
  // ldx::Exception.
  std::string Reserved(const std::string& waiting);
  // Renames the waiting file to `renamed` (reserved), never over another
  // file, and says so with the renames; `waiting` follows it.
  std::error_code Renumber(std::string& waiting, const std::string& renamed,
                           const BackupFolder& folder);
  int RetrySeconds() const;
  // Queues a file of the backup folder for its archive; with `deferred`,
  // only one the start held back until its waiting file was settled.
  void ToArchive(std::string numbered_path, bool deferred = false);
  // What became of a file to archive.
  enum class Settled { kDone, kLater };
  // Archives one file, or settles it beside the archive of its number.
  Settled SettleArchive(const std::string& numbered_path);
  // Whether the archive `archive` in `folder` holds the file `file` (in the
  // folder `file_dir`) as its member `member`: the archiver finds the archive
  // whole and lists a member of that name with the file's size and CRC, and
  // the archive is on its disk. An archive the archiver cannot test or list
  // holds nothing the store can prove (said once a run). A pair judged is
  // not judged again while neither file changed.
  enum class Proof {
    kHolds,
    kNot,
    kCannotTell,  // the archiver could not run, the file be read or the archive flushed: `why`
    kStopped,
    kGone,  // the file is gone: settled meanwhile (another host sharing the folder)
  };
  Proof Holds(const BackupFolder& folder, const std::string& archive, const std::string& member,
              int file_dir, const std::string& file, std::u16string& why);
  // The archiver's outcome: its failure and its recovery said as moves'
  // are, the recovery with the files kept since it was last said.
  void ArchiveFailed(const std::u16string& what, const std::u16string& line);
  void Archived(const std::string& archive_path);
  // Says the archiver's held line (see SayHeld).
  void ArchiveHeld(bool last);
  // A file renamed to a new number; said in one line for those renamed
  // together (a start's waiting files), by Renamed.
  struct Renames {
    // A file renamed again is said once, from its first name to its last.
    void Add(const std::string& in, const std::string& from, const std::string& to);
    std::string folder;
    std::vector<std::pair<std::string, std::string>> names;  // old, new
  };
  void Renamed(Renames& renames) const;
  // Said once a run for each path: true the first time.
  bool FirstTime(const std::string& path);

  // How one run of the archiver ended.
  struct Outcome {
    enum class End {
      kExited,     // `code` is its exit code
      kSignalled,  // a signal from outside, `code`, ended it
      kNotRun,     // it could not be started
      kStopped,    // the stop ended it
    };
    End end = End::kExited;
    int code = 0;
    // kExited and kSignalled: its last line of output; kNotRun: why.
    std::string said;
    std::string output;  // with `keep_output`: all it wrote
  };
  // Runs the archiver in `folder` (a descriptor held open).
  Outcome RunArchiver(const std::vector<std::string>& args, int folder, bool keep_output = false);
  // How `outcome` (not kStopped) ended, for a line: "the archiver exited
  // with 2".
  static std::u16string Describe(const Outcome& outcome);
  // What the archiver said last, to end a line with, or that it asked for
  // a password (kept output only); empty when nothing.
  static std::u16string LastLine(const Outcome& outcome);
  // Says the line `episode` held back once its turn has come, or at the
  // stop (`last`) whatever its turn; what it said.
  std::optional<Episode::Line> SayHeld(Episode& episode, bool last = false) const;
  // How long a loop waits, at most, for its next step at `until`: the held
  // line's turn may come first.
  static std::chrono::steady_clock::time_point Until(std::chrono::steady_clock::time_point until,
                                                     const Episode& episode);
  // A copy or an archive whose flush failed (its bytes, or its name in
  // the folder) proves nothing for the rest of the run, whatever a later
  // flush returns; an entry whose flush was never tried is not known.
  void Untrust(const FileId& flushed);
  bool Untrusted(int dir, const std::string& name);
  bool stopping();          // the mover's end
  bool archive_stopping();  // the archiver's end
  // A step of an archive's flush, asked between two pieces: counted as
  // progress; whether the archiver's end has come.
  bool ArchiveFlushStep();
  // A copy or an archive (`what`, with its path) that holds `held` could
  // not be flushed (`error`): it is untrusted, and said once a run.
  void Unflushed(const FileId& flushed, const std::u16string& what, const std::u16string& held,
                 const std::error_code& error);
  void Report(const std::u16string& text) const;
  void Warn(const std::u16string& text) const;

  const Options options_;
  // The mover's thread only.
  Episode moves_failing_;
  Renames move_renames_;
  // A waiting file's new number, reserved once however often its rename
  // fails.
  std::map<std::string, std::string> reserved_;
  // The backup folder's attribute forbade a move: the hidden copies its
  // tries (or an earlier run's) could not remove go once it allows.
  bool sweep_copies_ = false;
  // The hidden copies and archive folders of the backup folder a sweep
  // left, their pages still on their way to its disk, and when they are
  // looked at again.
  std::set<std::string> unswept_;
  std::chrono::steady_clock::time_point sweep_due_;
  // The archiver's thread only.
  Episode archives_failing_;
  // Files kept since the archiver's recovery was last said.
  int kept_while_failing_ = 0;
  Renames archive_renames_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> moves_;     // waiting files; guarded by mu_
  std::deque<std::string> aside_;     // failed alone, tried again later; guarded by mu_
  std::deque<std::string> archives_;  // guarded by mu_
  // The waiting files the stop left to the next start. Guarded by mu_.
  size_t stopped_ = 0;
  // The names of the backup folder's files the start held back for the
  // mover to hand over. Guarded by mu_.
  std::set<std::string> deferred_;
  // What was said once a run: a waiting file that cannot be removed, an
  // entry that is no file to move or archive. Guarded by mu_.
  std::set<std::string> said_;
  // What Holds found of an archive and a file (with the member's name),
  // by the identity of each: device, inode, size, and the times of the last
  // change of its bytes and of the file, in ns. Guarded by mu_.
  using Identity = std::array<int64_t, 5>;
  std::map<std::tuple<Identity, Identity, std::string>, Proof> judged_;
  // The copies and archives whose flush failed. Guarded by mu_.
  std::set<FileId> untrusted_;
  // Waiting files proven held in the backup folder that could not be
  // removed: never copied or renamed again, and no room their move would
  // make. Guarded by mu_.
  std::map<std::string, std::u16string> proven_;
  bool stopping_ = false;          // guarded by mu_
  bool archive_stopping_ = false;  // guarded by mu_
  bool started_ = false;           // guarded by mu_
  // The mover's first sweep is over (or there is no mover): the archiver
  // may make hidden folders. Guarded by mu_.
  bool swept_ = false;
  std::atomic<uint64_t> progress_{0};
  std::thread mover_;
  std::thread archiver_;
};

}  // namespace journalix
