/*
 * Runs the sending of warning mails through an external tool, one worker thread per job and at
 * most kMaxRunning at a time. start() writes the job's body file and either launches the job or
 * queues it. When a worker ends, finished() hands its thread to done_, launches the next waiting
 * job and joins threads that ended earlier. stop() drops the waiting jobs and their body files,
 * then blocks until running_ is empty. All lists and flags share mu_, and pauseFor() waits on
 * wake_, so stop() cuts short every pause.
 */
#include "LdxFinchw/c5/c5_warn_mail_worker.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <span>
#include <system_error>

#include "LdxFinchw/c5/c5_monitor_record.h"
#include "LdxFinchw/c5/error_codes.h"
#include "ldx/core/exception.h"
#include "ldx/core/format.h"
#include "platform/atomic_file.h"
#include "platform/utf.h"

namespace {

constexpr char kFolder[] = "mltmp";
// The input files are named "em_warn_tmp" plus a suffix that begins with "_", so they match this
// prefix.
constexpr char kInputStem[] = "em_warn_tmp_";
constexpr auto kToolPoll = std::chrono::milliseconds(500);

// Codes of a tool that could not be started, by the client's result.
int32_t LaunchFailureCode(int result) {
  switch (result) {
    case MailprobeClient::kSettingsNotLoaded:
      return 101336;
    case MailprobeClient::kInputNotWritten:
      return 101337;
    case MailprobeClient::kLaunchFailed:
      return 101338;
    default:
      // Any other result maps to one catch-all code.
      return 101340;
  }
}

void RemoveFile(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

}  // namespace

C5WarnMailWorkers::C5WarnMailWorkers(Config config) : config_(std::move(config)) {}

// Waits for every worker, since each one holds this object.
C5WarnMailWorkers::~C5WarnMailWorkers() { stop(); }

C5WarnMailJob C5WarnMailWorkers::MakeJob(const C5TextLookup& lookup, uint32_t headSerial,
                                         const ldx::WarnData::Device& device,
                                         const std::u16string& from, bool channelEvent,
                                         bool batteryEvent) {
  C5WarnMailJob job;
  job.headSerial = headSerial;
  job.serial = device.serial;
  job.deviceName = device.name;
  job.from = from;
  job.channelEvent = channelEvent;
  job.batteryEvent = batteryEvent;
  job.subject =
      C5WithoutControls(C5Text(lookup, "LdxFinchw.C5.sendmail.subject", device.name, device.model));
  job.successText = C5Text(lookup, "LdxFinchw.C5.sendmail.success");
  job.failureText = C5Text(lookup, "LdxFinchw.C5.sendmail.failure");
  return job;
}

void C5WarnMailWorkers::start(C5WarnMailJob job, const std::u16string& mailText) {
  const std::string folder = config_.dataFolder + "/" + kFolder;
  uint64_t number;
  {
    std::lock_guard lock(mu_);
    // The counter keeps the file names apart when one head serial has several jobs in flight.
    number = nextNumber_++;
  }
  // Example: head serial 0x12AB and number 7 give "_000012AB_7".
  const std::string suffix =
      korvex::Format("_%08X_%llu", job.headSerial, static_cast<unsigned long long>(number));
  job.bodyPath = folder + "/em_warn_body" + suffix;
  job.inputPath = folder + "/em_warn_tmp" + suffix;
  job.logPath = folder + "/em_warn_log" + suffix;

  // The data are committed already: a missing folder must not turn them
  // into an error reply.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    throw ldx::Exception(c5::kMailBodyNotWritten, 0);
  }
  const std::string body = platform::Utf16ToUtf8(mailText);
  const auto written = platform::WriteFileAtomically(
      job.bodyPath,
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(body.data()), body.size()), 0600);
  if (!written.ok()) throw ldx::Exception(c5::kMailBodyNotWritten, 0);

  // mu_ is held through launch(), which launch() relies on; a job that arrives during stop() is
  // dropped together with its body file.
  std::lock_guard lock(mu_);
  if (stopping_) {
    RemoveFile(job.bodyPath);
    return;
  }
  if (running_.size() < kMaxRunning) {
    launch(std::move(job));
  } else {
    waiting_.push_back(std::move(job));
  }
}

void C5WarnMailWorkers::launch(C5WarnMailJob job) {
  // The list entry is made before the thread so the worker can capture its own iterator; std::list
  // iterators stay valid while other entries are added or moved.
  running_.emplace_back();
  const auto self = std::prev(running_.end());
  // The worker reaches `self` only in finished(), under mu_, which the
  // caller holds until the thread object is in place.
  *self = std::thread([this, self, job = std::move(job)]() mutable {
    work(std::move(job));
    finished(self);
  });
}

void C5WarnMailWorkers::finished(std::list<std::thread>::iterator self) {
  std::list<std::thread> joinable;
  {
    std::lock_guard lock(mu_);
    // A thread cannot join itself, so this worker moves itself into done_, to be joined by the
    // next finishing worker or by stop(); the threads that finished earlier are joined outside the
    // lock.
    joinable.swap(done_);
    done_.splice(done_.end(), running_, self);
    if (!stopping_ && !waiting_.empty()) {
      C5WarnMailJob next = std::move(waiting_.front());
      waiting_.pop_front();
      launch(std::move(next));
    }
    wake_.notify_all();
  }
  // Earlier workers have left their work; only their exit remains.
  for (std::thread& t : joinable) t.join();
}

void C5WarnMailWorkers::stop() {
  std::list<std::thread> joinable;
  {
    std::unique_lock lock(mu_);
    stopping_ = true;
    for (const C5WarnMailJob& job : waiting_) RemoveFile(job.bodyPath);
    waiting_.clear();
    wake_.notify_all();
    // The wait releases mu_, so workers can run finished(); the notify above wakes workers in
    // pauseFor() so they stop retrying.
    wake_.wait(lock, [this] { return running_.empty(); });
    joinable.swap(done_);
  }
  for (std::thread& t : joinable) t.join();
}

size_t C5WarnMailWorkers::pending() const {
  std::lock_guard lock(mu_);
  return running_.size() + waiting_.size();
}

bool C5WarnMailWorkers::stopping() const {
  std::lock_guard lock(mu_);
  return stopping_;
}

bool C5WarnMailWorkers::pauseFor(std::chrono::milliseconds duration) {
  std::unique_lock lock(mu_);
  // True when the full duration passed; false as soon as stop() was called.
  return !wake_.wait_for(lock, duration, [this] { return stopping_; });
}

void C5WarnMailWorkers::RemoveStaleInputs(const std::string& dataFolder) {
  std::error_code ec;
  // The error_code form means a missing folder removes nothing and throws nothing.
  for (const auto& entry : std::filesystem::directory_iterator(dataFolder + "/" + kFolder, ec)) {
    if (entry.path().filename().string().rfind(kInputStem, 0) == 0) RemoveFile(entry.path());
  }
}

void C5WarnMailWorkers::record(const C5WarnMailJob& job, std::u16string message,
                               int32_t level) const {
  WriteC5Record(message, job.serial, job.deviceName, job.from, level);
}

void C5WarnMailWorkers::reportFailure(const C5WarnMailJob& job,
                                      const MailprobeClient& client) const {
  if (!config_.report) return;
  config_.report(
      korvex::FormatW(u"LdxFinchw: the warning mail of %08X was not sent; ", job.serial) +
      platform::Utf8ToUtf16(client.failureReason()));
}

int C5WarnMailWorkers::runMailprobe(const C5WarnMailJob& job, int attempt,
                                    MailprobeClient& client) {
  const int r = client.sendToRules(job.channelEvent, job.batteryEvent);
  // Launch failures are logged with " - Retry" on every attempt after the first.
  if (r == MailprobeClient::kOk || r == MailprobeClient::kNoRecipient) return r;
  record(job,
         korvex::FormatW(job.failureText, LaunchFailureCode(r)) +
             korvex::FormatW(u"[%08X]", job.serial) + (attempt > 0 ? u" - Retry" : u""),
         1);
  return r;
}

bool C5WarnMailWorkers::waitForTool(MailprobeClient& client) {
  const auto deadline = std::chrono::steady_clock::now() + config_.toolWait;
  for (;;) {
    if (client.waitForEnd(1)) return true;
    // Polls the tool every 500 ms until it ends, the configured wait runs out, or stop() is
    // called.
    if (std::chrono::steady_clock::now() >= deadline || !pauseFor(kToolPoll)) return false;
  }
}

void C5WarnMailWorkers::work(C5WarnMailJob job) {
  const std::u16string settings =
      platform::Utf8ToUtf16(config_.dataFolder + "/Manager_Settings.dat");
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // Retries begin only after a pause, and stop() during the pause ends the loop.
    if (attempt > 0 && !pauseFor(config_.pause)) break;
    // The client ends a tool still running and removes its input when it
    // goes, whichever way the attempt ends.
    MailprobeClient client(settings, platform::Utf8ToUtf16(job.inputPath),
                           platform::Utf8ToUtf16(job.bodyPath), platform::Utf8ToUtf16(job.logPath),
                           platform::Utf8ToUtf16(config_.toolPath), job.subject);
    // Any result other than kOk goes to the next attempt without waiting for the tool.
    if (runMailprobe(job, attempt, client) != MailprobeClient::kOk) continue;
    const bool ended = waitForTool(client);
    if (stopping()) break;
    // The result stays -1 when the tool did not end in time, and that value is logged as the
    // failure code.
    int result = -1;
    if (ended) {
      MailprobeClient::LogResult log;
      result = MailprobeClient(platform::Utf8ToUtf16(job.logPath)).parseLog(log);
    }
    if (result == MailprobeClient::kLogSent) {
      record(job, korvex::FormatW(job.successText, 1) + korvex::FormatW(u"[%08X]", job.serial), 0);
      break;
    }
    record(job,
           korvex::FormatW(job.failureText, result) + korvex::FormatW(u"[%08X]", job.serial) +
               (attempt > 0 ? u" - Retry" : u""),
           1);
    reportFailure(job, client);
  }
  // The input file is removed by the client; the body and log files are removed here once the
  // attempts are over.
  RemoveFile(job.bodyPath);
  RemoveFile(job.logPath);
}
