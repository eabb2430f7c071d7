// The run controller: builds the job list of a run from the preparation,
// runs the jobs one at a time on a worker thread, passes their status and
// progress to the presentation, aborts on request, puts the backup back when
// the run is cancelled or fails, offers Retry after a failure, and gives the
// program's exit code.
//
// A creation run builds the new database at a work path and moves it into
// place with its last job (see UpdateLdDb/jobs/job_list.h), so its restore
// only discards the work file. An upgrade run begins with the backup job;
// its restore moves the copy that job made and verified over the database
// with one rename (never deleting the database first), and nothing else:
// a file that is not that copy leaves the database untouched and the run
// failed.
// A restore that fails is reported and ends the run with kExitFailed,
// without a Retry, and the backup stays where it is.
//
// Thread-safety: Run() is called on one thread (the presentation's); the
// controller starts and joins its workers itself. The abort flag may be set
// from any thread or a signal handler.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "UpdateLdDb/app/prepare.h"
#include "UpdateLdDb/app/presentation.h"
#include "UpdateLdDb/jobs/job_list.h"

namespace updldb {

struct RunOptions {
  // The pause after each job's Execute and after its Verify.
  std::chrono::milliseconds job_pause{100};
  // The creation job's pause after each statement; its own default (20 ms)
  // when unset. Tests set 0.
  std::optional<std::chrono::milliseconds> creation_statement_pause;
};

// The jobs of a run, with their status texts: for a missing file the
// creation jobs (creating, the six steps, installing without a text of its
// own), else the backup job followed by the steps the stored version needs. The steps show the
// updating text, followed by "(k/m)" when there is more than one of them.
// REQUIRES: info.result is kFileMissing or kNeedsUpdate.
JobList BuildJobs(const PrepareInfo& info, const RunOptions& options = {});

class RunController {
 public:
  // `jobs` is normally BuildJobs(info). `abort` (may be null) asks for the
  // run to stop as the Abort button did. REQUIRES: `ui` and `abort` outlive
  // the controller; `jobs` is not empty.
  RunController(PrepareInfo info, JobList jobs, Presentation& ui, const std::atomic<bool>* abort,
                RunOptions options = {});
  ~RunController();
  RunController(const RunController&) = delete;
  RunController& operator=(const RunController&) = delete;

  // Runs the jobs to the end of the run and returns the exit code:
  // kExitUpToDate when every job finished, kExitCancelled after an abort,
  // kExitFailed after a failure the user did not retry or a failed restore.
  int Run();

 private:
  struct Event {
    enum class Kind { kStarted, kFinished, kCancelled, kFailed };
    Kind kind;
    std::u16string text;  // kStarted: the job's status text
    int32_t code = 0;     // kFailed
    int32_t sub_code = 0;
  };

  void StartJobs();
  void StartWorker();
  void RunJob(std::shared_ptr<DbBase> job);
  void Post(Event event);
  std::optional<Event> WaitEvent(std::chrono::milliseconds timeout);
  void JoinWorker();
  void FinishJobs();
  void AbortIfRequested();
  // False when the backup could not be put back.
  bool Restore();
  int CurrentProgress() const;

  PrepareInfo info_;
  JobList jobs_;
  Presentation& ui_;
  const std::atomic<bool>* abort_;
  RunOptions options_;
  size_t current_ = 0;  // the running job, or jobs_.size(); UI thread only
  std::thread worker_;

  std::mutex mu_;
  std::condition_variable event_ready_;
  std::deque<Event> events_;  // guarded by mu_
};

}  // namespace updldb
