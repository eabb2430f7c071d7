// Archives the log store's numbered files beside its writer. A rotation only
// hands the numbered file over; a thread of this object's own runs the
// archiver on one file at a time, oldest first, so that neither the writer
// nor the requests whose records it takes ever wait for an archive.
//
//   numbered file:  <backup>/LdxLog_0001.db3
//   its archive:    <backup>/LdxLog_0001.zip, made by `<archiver> a <zip> <db3>`
//
// A file is removed only once the archiver ended with 0 and its archive is
// there; otherwise it stays, with a line saying so (and what the archiver
// said last), for the next start. A file found beside an archive (a run
// ended between the two) has the archive tested (`<archiver> t <zip>`):
// whole, the file goes; broken, the archive goes and the file is archived
// again. A test that could not run or was ended from outside tells nothing
// of the archive: both stay for the next start.
//
// The archiver runs at a lower priority, in a process group of its own, and
// is killed with the host should the host be killed. It reads /dev/null and
// its output is read here, never written to the host's terminal, where a
// background group may not write. Stop ends a running
// archiver with everything it started, removes the archive it was making and
// starts no other: the files still waiting are the next start's.
//
// Thread-safety: Add and Stop may be called from any thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace journalix {

class LogArchiver {
 public:
  // Receives texts worth an operator's attention (an archiver that failed).
  using Reporter = std::function<void(const std::u16string&)>;

  LogArchiver(std::string archiver_path, Reporter reporter);
  ~LogArchiver();  // Stop
  LogArchiver(const LogArchiver&) = delete;
  LogArchiver& operator=(const LogArchiver&) = delete;

  // Starts the thread on the numbered files an earlier run left, in the
  // order given (oldest first), ahead of those added since.
  void Start(std::vector<std::string> left);
  // Queues a file a rotation has just numbered.
  void Add(std::string numbered_path);
  // Ends the running archiver, if any, and the thread. Idempotent.
  void Stop();

  // How much the archiver's nice value is raised: on a busy machine it takes
  // the time the requests leave.
  static constexpr int kLowerPriority = 10;

 private:
  void Run();
  // Archives one file, or settles it beside the archive a run left.
  void Settle(const std::string& numbered_path);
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

  const std::string archiver_path_;
  const Reporter reporter_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> pending_;  // guarded by mu_
  bool stopping_ = false;            // guarded by mu_
  std::thread thread_;
};

}  // namespace journalix
