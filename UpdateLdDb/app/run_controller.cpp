#include "UpdateLdDb/app/run_controller.h"

#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <exception>

#include "UpdateLdDb/app/db_backup.h"
#include "UpdateLdDb/app/error_codes.h"
#include "UpdateLdDb/app/texts.h"
#include "UpdateLdDb/jobs/db_create_new.h"
#include "UpdateLdDb/jobs/db_install_new.h"
#include "UpdateLdDb/jobs/db_update.h"
#include "UpdateLdDb/jobs/error_codes.h"
#include "ldx/core/exception.h"
#include "ldx/core/format.h"
#include "ldx/plugin/base/directory_name.h"
#include "platform/utf.h"

namespace updldb {
namespace {

// How long the controller waits for a worker's event before it shows the
// progress again and looks at the abort flag.
constexpr std::chrono::milliseconds kPollInterval{100};

std::string Native(const std::u16string& path) { return platform::Utf16ToUtf8(path); }

// Deletes `file` and SQLite's companion files beside it; missing ones are
// no failure.
void RemoveWithCompanions(const std::string& file) {
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) (void)unlink((file + suffix).c_str());
}

}  // namespace

JobList BuildJobs(const PrepareInfo& info, const RunOptions& options) {
  JobList jobs;
  if (info.result == PrepareResult::kFileMissing) {
    jobs = MakeCreationJobs(info.database_path);
    if (auto create = std::dynamic_pointer_cast<DbCreateNew>(jobs.front());
        create != nullptr && options.creation_statement_pause) {
      create->set_statement_pause(*options.creation_statement_pause);
    }
    jobs.front()->set_status_text(texts::kCreating);
  } else {
    // A stored version below 0 belongs to an existing file all the same: it
    // is upgraded from version 0 behind a backup, never recreated.
    jobs.push_back(std::make_shared<DbBackup>(info.database_path, info.backup_path));
    JobList steps = MakeUpgradeJobs(info.database_path, info.user_version);
    jobs.insert(jobs.end(), steps.begin(), steps.end());
    jobs.front()->set_status_text(texts::kBackingUp);
  }

  int step_count = 0;
  for (const auto& job : jobs) step_count += dynamic_cast<DbUpdateStep*>(job.get()) != nullptr;
  int step = 0;
  for (const auto& job : jobs) {
    if (dynamic_cast<DbUpdateStep*>(job.get()) != nullptr) {
      ++step;
      std::u16string text = texts::kUpdating;
      if (step_count > 1) text += korvex::FormatW(u"(%d/%d)", step, step_count);
      job->set_status_text(std::move(text));
    }
  }
  return jobs;
}

RunController::RunController(PrepareInfo info, JobList jobs, Presentation& ui,
                             const std::atomic<bool>* abort, RunOptions options)
    : info_(std::move(info)), jobs_(std::move(jobs)), ui_(ui), abort_(abort), options_(options) {}

RunController::~RunController() {
  // Run() joins every worker; this only matters when it was left by an
  // exception of the presentation.
  if (worker_.joinable()) {
    for (size_t i = current_; i < jobs_.size(); ++i) jobs_[i]->Cancel();
    worker_.join();
  }
}

int RunController::Run() {
  StartJobs();
  for (;;) {
    AbortIfRequested();
    std::optional<Event> event = WaitEvent(kPollInterval);
    if (!event) {
      ui_.Progress(CurrentProgress());
      continue;
    }
    switch (event->kind) {
      case Event::Kind::kStarted:
        // A job without a text of its own (moving a new database into
        // place) goes on under the text shown before it.
        if (!event->text.empty()) ui_.Status(event->text);
        ui_.Progress(CurrentProgress());
        break;
      case Event::Kind::kFinished:
        JoinWorker();
        ++current_;
        if (current_ >= jobs_.size()) {
          FinishJobs();
          return kExitUpToDate;
        }
        StartWorker();
        break;
      case Event::Kind::kCancelled: {
        JoinWorker();
        const bool restored = Restore();
        FinishJobs();
        if (!restored) return kExitFailed;
        ui_.Warn(texts::kUpdateCancelled);
        return kExitCancelled;
      }
      case Event::Kind::kFailed: {
        JoinWorker();
        const bool restored = Restore();
        FinishJobs();
        if (!restored) return kExitFailed;
        std::u16string text = korvex::FormatW(texts::kUpdateFailed, event->code);
        if (event->sub_code > 0) text += korvex::FormatW(u"(%d)", event->sub_code);
        if (!ui_.AskRetryCancel(text)) return kExitFailed;
        StartJobs();
        break;
      }
    }
  }
}

void RunController::StartJobs() {
  JoinWorker();
  current_ = 0;
  StartWorker();
}

void RunController::StartWorker() {
  // The worker inherits a mask that keeps SIGINT, SIGTERM and SIGHUP away
  // from it: they reach the thread that watches the abort flag, and never
  // break a job's system call.
  sigset_t abort_signals;
  sigset_t previous;
  sigemptyset(&abort_signals);
  sigaddset(&abort_signals, SIGINT);
  sigaddset(&abort_signals, SIGTERM);
  sigaddset(&abort_signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &abort_signals, &previous);
  struct MaskRestorer {
    const sigset_t* mask;
    ~MaskRestorer() { pthread_sigmask(SIG_SETMASK, mask, nullptr); }
  } restore{&previous};
  worker_ = std::thread(&RunController::RunJob, this, jobs_[current_]);
}

void RunController::RunJob(std::shared_ptr<DbBase> job) {
  Post({Event::Kind::kStarted, job->status_text()});
  try {
    if (job->cancel_requested()) throw ldx::CancelException(kCancelled);
    job->Execute();
    std::this_thread::sleep_for(options_.job_pause);
    if (job->cancel_requested()) throw ldx::CancelException(kCancelled);
    job->Verify();
    std::this_thread::sleep_for(options_.job_pause);
    Post({Event::Kind::kFinished, {}});
  } catch (const ldx::CancelException&) {
    job->Undo();
    Post({Event::Kind::kCancelled, {}});
  } catch (const ldx::Exception& e) {
    job->Undo();
    Post({Event::Kind::kFailed, {}, e.code, e.subCode});
  } catch (...) {
    // Nothing may leave a thread; a library error is a failure like any.
    job->Undo();
    Post({Event::Kind::kFailed, {}, kJobUnexpectedError, 0});
  }
}

void RunController::Post(Event event) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back(std::move(event));
  }
  event_ready_.notify_one();
}

std::optional<RunController::Event> RunController::WaitEvent(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  if (!event_ready_.wait_for(lock, timeout, [this] { return !events_.empty(); }))
    return std::nullopt;
  Event event = std::move(events_.front());
  events_.pop_front();
  return event;
}

void RunController::JoinWorker() {
  if (worker_.joinable()) worker_.join();
}

void RunController::FinishJobs() {
  JoinWorker();
  current_ = jobs_.size();
  ui_.Progress(100);
}

void RunController::AbortIfRequested() {
  if (abort_ == nullptr || !abort_->load()) return;
  for (size_t i = current_; i < jobs_.size(); ++i) jobs_[i]->Cancel();
}

int RunController::CurrentProgress() const {
  if (current_ >= jobs_.size()) return 100;
  return static_cast<int>(jobs_[current_]->progress());
}

bool RunController::Restore() {
  if (info_.result == PrepareResult::kFileMissing) {
    // The target was never touched; what the run built lies at the work path.
    RemoveWithCompanions(Native(WorkPathFor(info_.database_path)));
    return true;
  }
  // Only the copy the backup job made and verified is ever moved over the
  // database. Without one, no step has run and the database is untouched.
  auto backup = jobs_.empty() ? nullptr : std::dynamic_pointer_cast<DbBackup>(jobs_.front());
  if (backup == nullptr) return true;
  switch (backup->PutBack()) {
    case DbBackup::PutBackResult::kNoCopy:
    case DbBackup::PutBackResult::kRestored:
      return true;
    case DbBackup::PutBackResult::kRefused:
      break;
  }
  ui_.Warn(texts::kRestoreFailed + (u"\n" + info_.backup_path));
  return false;
}

}  // namespace updldb
