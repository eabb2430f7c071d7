// Takes the log store's numbered files the rest of their way beside its
// writer: moves each file that waits beside the current file into the
// backup folder, then, when compressing, archives it. A rotation only hands
// the file over; a thread of this object's own works on one file at a time,
// oldest first, so that neither the writer nor the requests whose records
// it takes ever wait for the backup disk or an archive.
//
//   waiting file:   <dir>/LdxLog_0001.db3
//   numbered file:  <backup>/LdxLog_0001.db3, renamed, or copied whole
//                   (see backup_copy.h) and then removed from <dir>
//   its archive:    <backup>/LdxLog_0001.zip, made by `<archiver> a <zip> <db3>`
//
// A file's number is whole in the backup folder once its .db3 or its archive
// is there: a waiting file whose number is whole is a copy and goes, and is
// never copied again. A backup folder that cannot take a file (full,
// read-only, missing) has it and those after it wait, tried again every
// move retry; the line says so once, and once more when a move succeeds.
//
// A file is removed only once the archiver ended with 0 and its archive is
// there; otherwise it stays, with a line saying so (and what the archiver
// said last), for the next start. A file found beside an archive (a run
// ended between the two) has the archive tested (`<archiver> t <zip>`):
// whole, the file goes; broken, the archive goes and the file is archived
// again. A test that could not run or was ended from outside tells nothing
// of the archive: both stay for the next start.
//
// The thread and the archiver run at a lower priority, the archiver in a
// process group of its own, killed with the host should the host be killed.
// It reads /dev/null and its output is read here, never written to the
// host's terminal, where a background group may not write. Stop ends a
// copy or an archiver under way within 50 ms (with everything the archiver
// started), removes the copy or archive it was making and starts no other:
// the files still waiting are the next start's.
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
  };

  explicit LogArchiver(Options options);
  // Archives files that are in the backup folder already.
  LogArchiver(std::string archiver_path, Reporter reporter);
  ~LogArchiver();  // Stop
  LogArchiver(const LogArchiver&) = delete;
  LogArchiver& operator=(const LogArchiver&) = delete;

  // Starts the thread on the numbered and waiting files an earlier run
  // left, in the order given (oldest first), ahead of those added since.
  void Start(std::vector<std::string> left);
  // Queues a file a rotation has just numbered (in the backup folder or
  // waiting).
  void Add(std::string path);
  // Ends the running archiver, if any, and the thread. Idempotent.
  void Stop();

  // How much the thread's and the archiver's nice value is raised: on a
  // busy machine they take the time the requests leave.
  static constexpr int kLowerPriority = 10;
  // How soon a backup folder that could not take a file is tried again: a
  // look at its room costs nothing, and a stop soon after room comes back
  // leaves nothing waiting.
  static constexpr std::chrono::seconds kMoveRetry{5};

 private:
  void Run();
  // Moves one file into the backup folder and archives it; false when the
  // backup folder cannot take it now.
  bool Settle(const std::string& path);
  enum class Moved { kPlaced, kLater, kGone };
  Moved Move(const std::string& waiting, const std::string& numbered);
  // Removes a waiting file whose number is whole in the backup folder.
  void RemoveCopied(const std::string& waiting);
  // Archives one file, or settles it beside the archive a run left.
  void SettleArchive(const std::string& numbered_path);
  void Archive(const std::string& numbered_path, const std::string& archive);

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
  Outcome RunArchiver(const std::vector<std::string>& args);
  // How `outcome` (not kStopped) ended, for a line: "the archiver exited
  // with 2".
  static std::u16string Describe(const Outcome& outcome);
  // What the archiver said last, to end a line with; empty when nothing.
  static std::u16string LastLine(const Outcome& outcome);
  bool stopping();
  void Report(const std::u16string& text) const;

  const Options options_;
  // Thread only: set while moves fail, said once; the waiting files that
  // could not be removed, said once each.
  bool failing_ = false;
  std::set<std::string> unremovable_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> pending_;  // guarded by mu_
  bool stopping_ = false;            // guarded by mu_
  std::thread thread_;
};

}  // namespace journalix
