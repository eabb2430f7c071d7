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
//   its archive:    <backup>/LdxLog_0001.zip, made by
//                   `<archiver> a LdxLog_0001.zip LdxLog_0001.db3` run in
//                   the backup folder
//
// A name is a claim, the bytes its proof: a waiting file is taken for a copy
// (a run ended before it removed the waiting file) only when the backup
// folder's file of its number holds the same bytes; it goes then, and where
// it cannot be removed it is said once and never copied again. Any other
// entry under its number (another file, an archive, a folder) means the
// number is taken: the waiting file is renamed to the next free number
// (said once, old and new name) and moves on under it. Nothing is ever
// replaced or added to an archive that exists. Only a regular file is
// moved or archived; anything else of a store's name is said once and left
// where it is.
//
// A backup folder that cannot take a file (full, read-only, missing) has it
// and those after it wait, tried again every move retry; the line says so
// once, and once more when a move succeeds. Nothing here makes the backup
// folder again: the move and the archiver work in the folder held open (the
// archiver runs in it and names its files relative to it), so a folder
// renamed away or a disk unmounted is never made again below its path.
//
// A file is removed only once the archiver ended with 0 and its archive is
// there; otherwise it stays, with a line saying so (and what the archiver
// said last), for the next start. A file found beside an archive (a run
// ended between the two) has the archive tested (`<archiver> t <zip>`):
// whole, the file goes; broken, the archive goes and the file is archived
// again. A test that could not run or was ended from outside tells nothing
// of the archive: both stay for the next start.
//
// The threads and the archiver run at a lower priority, the archiver in a
// process group of its own, killed with the host should the host be killed.
// It reads /dev/null and its output is read here, never written to the
// host's terminal, where a background group may not write. Stop ends a
// copy or an archiver under way within 50 ms (with everything the archiver
// started; a copy waits for the megabyte it has under way to reach the
// backup disk), removes the copy or archive it was making and starts no
// other: the files still waiting are the next start's.
//
// Thread-safety: Add and Stop may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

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
    std::chrono::milliseconds move_retry = kMoveRetry;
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
  // Ends the running copy and archiver, if any, and the threads. Idempotent.
  void Stop();

  // How much the thread's and the archiver's nice value is raised: on a
  // busy machine they take the time the requests leave.
  static constexpr int kLowerPriority = 10;
  // How soon a backup folder that could not take a file is tried again: a
  // look at its room costs nothing, and a stop soon after room comes back
  // leaves nothing waiting.
  static constexpr std::chrono::seconds kMoveRetry{5};

 private:
  // True when `path` lies in the backup folder, not waiting beside the
  // current file; never looks at a disk.
  bool InBackup(const std::string& path) const;
  bool archiving() const { return !options_.archiver_path.empty(); }
  void MoveLoop();
  void ArchiveLoop();
  // What became of a waiting file.
  enum class Moved {
    kPlaced,  // in the backup folder, or a copy of a file there, removed
    kLater,   // the backup folder cannot take it now: tried again later
    kGone,    // settled already, or left to the next start by the stop
    kLeft,    // not a file to move: left where it is
  };
  // Moves one waiting file into the backup folder; `waiting` follows it
  // when it takes a new number.
  Moved Move(std::string& waiting);
  // The move failed: said once while moves fail.
  void Failing(const std::string& waiting, const std::error_code& error);
  // Removes a waiting file whose bytes are whole in the backup folder.
  void RemoveCopied(const std::string& waiting);
  // Queues a file of the backup folder for its archive.
  void ToArchive(std::string numbered_path);
  // Archives one file, or settles it beside the archive a run left.
  void SettleArchive(const std::string& numbered_path);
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
  };
  // Runs the archiver in `folder` (a descriptor held open).
  Outcome RunArchiver(const std::vector<std::string>& args, int folder);
  // How `outcome` (not kStopped) ended, for a line: "the archiver exited
  // with 2".
  static std::u16string Describe(const Outcome& outcome);
  // What the archiver said last, to end a line with; empty when nothing.
  static std::u16string LastLine(const Outcome& outcome);
  bool stopping();
  void Report(const std::u16string& text) const;

  const Options options_;
  // The mover's thread only: set while moves fail, said once.
  bool failing_ = false;

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> moves_;     // waiting files; guarded by mu_
  std::deque<std::string> archives_;  // guarded by mu_
  // What was said once a run: a waiting file that cannot be removed, an
  // entry that is no file to move or archive. Guarded by mu_.
  std::set<std::string> said_;
  bool stopping_ = false;  // guarded by mu_
  bool started_ = false;   // guarded by mu_
  std::thread mover_;
  std::thread archiver_;
};

}  // namespace journalix
