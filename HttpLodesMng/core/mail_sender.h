// The warning-mail sender: mails the rows the device plug-ins queue in
// t_sendmail through the mail tool, one round per tick of the mail timer,
// and records each attempt in the row.
//
// A row's status: 0 queued, 1 being sent, 2 failed (tried again 600 s after
// that attempt), 9 given up after the third failure, 10 sent. send_count
// holds the attempts made, send_date the end of the last one (database
// clock). Only rows of type 1 are mailed; others stay untouched. Each
// attempt leaves its line in the monitor log; one that fails after the mail
// tool ran also leaves its reason on the terminal ("HttpLodesMng: ..." on
// stderr: the tool's last line, else what its log says), as the tool itself
// never writes there.
//
// A row is claimed (status 1) by an update that only succeeds from status 0
// or 2, so two rounds that overlap never mail it twice; each update runs on a
// connection of its own, so the host's connection and the busy time-out
// arbitrate the access.
//
// The result of an attempt that ran is written however long the database
// stays locked: the update is tried again every second for as long as the
// sender is not stopped. A row that still stands in status 1 at the next
// start (the manager ended during an attempt or before its result was
// written) is settled by that attempt's tool log: sent, failed, or, without
// a log, never tried; so a mail that went out is never sent a second time.
//
// Thread-safety: RunRound() may run on any number of threads at once;
// SetPaused() and RequestStop() from any thread.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "HttpLodesMng/core/manager_texts.h"

namespace lodesmng {

// The manager's copy of one t_sendmail row.
struct SendMailRow {
  int32_t id = 0;
  int32_t type = 0;
  std::string mail_from, mail_from_name, mail_to, mail_cc, mail_bcc, subject, body;
  int32_t status = 0;
  int32_t send_count = 0;
  int64_t send_date = 0;
  int64_t created_at = 0;
  int64_t updated_at = 0;
};

class MailSender {
 public:
  struct Options {
    std::string data_folder;  // holds Database/Lodestar.db3, Manager_Settings.dat, mltmp/
    std::string tool_path;    // the mail tool
    uint32_t wait_limit_ms = 60000;  // for the tool's log to end
    // Seconds since 1970; the real clock when empty.
    std::function<int64_t()> clock;
    // Monitor-log lines; WriteMonitorLog when empty.
    std::function<void(int level, const std::string& text)> log;
  };

  // Row statuses.
  static constexpr int kQueued = 0;
  static constexpr int kSending = 1;
  static constexpr int kFailed = 2;
  static constexpr int kGivenUp = 9;
  static constexpr int kSent = 10;

  MailSender(Options options, const ManagerTexts& texts);

  // Settles the rows left in status 1 by the attempt's log: "Send OK" makes
  // it sent (status 10), another log a failed attempt (2, or 9 at the
  // third), and no log at all returns it to status 2 with its count and date
  // kept, so it is sent again. Call once before the first round.
  void RecoverInterrupted();

  // One round over the queue. Returns at once while another round started
  // less than 1800 s ago, while paused, or after RequestStop().
  void RunRound();

  // No round starts while paused (a backup runs); a running one finishes.
  void SetPaused(bool paused) { paused_ = paused; }
  // Ends the queue read of a running round, ends a running mail tool (its
  // row is settled at the next start) and keeps new rounds from starting.
  void RequestStop();

  // One attempt for one row: 0 sent, negative when it failed.
  int SendWarningMail(const SendMailRow& row);

  // The rows of `sql` mapped by column name; throws ldx::DatabaseException
  // (10150029 prepare, 10150031 step, 10150032 finalize) or
  // ldx::CancelException 10150030 when `cancel` is set.
  static std::vector<SendMailRow> SelectSendMail(sqlite3* db, const std::atomic<bool>* cancel,
                                                 const char* sql);

  // <data>/mltmp/<stem>_<id as %08X>.
  std::string AttemptFile(const char* stem, int32_t id) const;

 private:
  enum class Claim { kClaimed, kTaken, kFailed };
  Claim ClaimRow(int32_t id);
  // Writes an attempt's outcome, trying again while the database is locked;
  // false when the sender was stopped first.
  bool RecordResult(int32_t id, int status, int send_count);
  // Runs an update until it is written or the sender is stopped.
  int UpdateUntilWritten(const char* sql, const std::vector<int32_t>& params);
  // Waits up to `ms`, or less when the sender is stopped; false when stopped.
  bool Pause(uint32_t ms);
  int SendMailByTool(const SendMailRow& row, int attempt);
  // Runs one update statement in its own transaction on its own connection;
  // the changed row count, or -1 after a logged failure.
  int Update(const char* sql, const std::vector<int32_t>& params);
  std::string DatabasePath() const;
  int64_t Now() const;
  void Log(int level, const std::string& text) const;
  void LogFailure(int code, int attempt) const;
  // Why the tool did not send a row's mail (MailprobeClient::failureReason)
  // as an English line for the operator (ManagerEvents::Explain).
  void ExplainFailure(int32_t id, const std::string& reason) const;

  Options options_;
  const ManagerTexts& texts_;
  std::atomic<int64_t> round_start_{0};
  std::atomic<bool> paused_{false};
  std::atomic<bool> stop_{false};
  std::mutex stop_mutex_;
  std::condition_variable stop_changed_;
};

}  // namespace lodesmng
