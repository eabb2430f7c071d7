// The warning mails of the FINCH-W, FINCH-N and Finch-b loggers, sent at
// once after the commit by worker threads of the plug-in: each worker runs
// the mail tool up to three times, a pause apart, and reports each outcome
// to the monitor log.
//
// C5WarnMailWorkers owns every worker of the module: at most kMaxRunning run
// at once and later jobs wait in order, in memory, so a flood of posts
// cannot exhaust the process and no mail is dropped. stop() (the module's
// unload) ends the pauses and the tool waits at once, ends running tools,
// removes the jobs' files and joins every worker, so no worker outlives the
// module; waiting jobs are dropped with their files.
//
// A job's files live in <data folder>/mltmp, named "<stem>_<SERIAL>_<n>"
// with a number of the job's own, so concurrent mails never share a file.
// The body and log go when the worker ends; the tool's input (it holds the
// mail password) after every attempt. Host texts are looked up when the job
// is made, on the request's thread: workers never look them up. An attempt
// that fails after the tool ran also passes its reason (the tool's last line,
// else what its log says) to Config::report, for the operator (the records'
// texts are fixed).
//
// Thread-safety: start() and stop() may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "LdxFinchw/c5/c5_text.h"
#include "LdxFinchw/c5/warn_data.h"
#include "ldx/core/mailprobe_client.h"

// One mail, owned by its worker once handed over.
struct C5WarnMailJob {
  uint32_t headSerial = 0;  // names the files
  uint32_t serial = 0;      // the device's: the records' number
  std::u16string deviceName;
  std::u16string from;
  bool channelEvent = false;  // the recipients: rules covering channel warnings
  bool batteryEvent = false;  // ... and battery warnings
  std::u16string subject;
  std::u16string successText;  // formats of the records, from the host
  std::u16string failureText;
  // Set by start().
  std::string bodyPath;
  std::string inputPath;
  std::string logPath;
};

class C5WarnMailWorkers {
 public:
  static constexpr size_t kMaxRunning = 64;
  static constexpr int kAttempts = 3;

  struct Config {
    std::string dataFolder;  // Plugin-SrvMyDoc-Dir: holds Manager_Settings.dat and mltmp
    std::string toolPath;    // the mail tool
    std::chrono::milliseconds pause{600000};    // between attempts
    std::chrono::milliseconds toolWait{60000};  // for the tool's log to end
    // A line for the operator (the host's messenger), called on a worker's
    // thread; none when empty.
    std::function<void(const std::u16string& line)> report;
  };

  explicit C5WarnMailWorkers(Config config);
  // stop().
  ~C5WarnMailWorkers();
  C5WarnMailWorkers(const C5WarnMailWorkers&) = delete;
  C5WarnMailWorkers& operator=(const C5WarnMailWorkers&) = delete;

  // Makes the job of a processed post: subject and record texts from the
  // host's catalogue, the first device, the event flags. The subject loses
  // its control characters as the queued mail's does (C5WithoutControls).
  static C5WarnMailJob MakeJob(const C5TextLookup& lookup, uint32_t headSerial,
                               const ldx::WarnData::Device& device, const std::u16string& from,
                               bool channelEvent, bool batteryEvent);

  // Writes `mailText` (UTF-8) as the job's body file, creating mltmp
  // owner-only when it is missing, and runs or queues the job. Returns at
  // once. Throws ldx::Exception kMailBodyNotWritten when the body cannot be
  // written; after stop() the job is dropped.
  void start(C5WarnMailJob job, const std::u16string& mailText);

  // Ends every worker and drops the waiting jobs; idempotent.
  void stop();

  // Removes input files of the job form left in mltmp by a process that
  // ended without cleaning up (called when the module loads).
  static void RemoveStaleInputs(const std::string& dataFolder);

  // Workers running or waiting, for the tests.
  size_t pending() const;

 private:
  void launch(C5WarnMailJob job);  // REQUIRES: mu_ held
  void work(C5WarnMailJob job);
  void finished(std::list<std::thread>::iterator self);
  // One run of the mail tool: starts it through `client`. 0 started,
  // MailprobeClient::kNoRecipient, or another negative result after a
  // failure record.
  int runMailprobe(const C5WarnMailJob& job, int attempt, MailprobeClient& client);
  // Waits for the tool's log to end; false when it did not in time or the
  // workers are stopping.
  bool waitForTool(MailprobeClient& client);
  void record(const C5WarnMailJob& job, std::u16string message, int32_t level) const;
  // Reports why the tool did not send the mail, after a failed attempt.
  void reportFailure(const C5WarnMailJob& job, const MailprobeClient& client) const;
  // Waits `duration` unless stopping; false when stopping.
  bool pauseFor(std::chrono::milliseconds duration);
  bool stopping() const;

  const Config config_;
  mutable std::mutex mu_;
  std::condition_variable wake_;       // guarded by mu_: stop or a finished worker
  bool stopping_ = false;              // guarded by mu_
  uint64_t nextNumber_ = 0;            // guarded by mu_
  std::list<std::thread> running_;     // guarded by mu_
  std::list<std::thread> done_;        // guarded by mu_: finished, to be joined
  std::deque<C5WarnMailJob> waiting_;  // guarded by mu_
};
