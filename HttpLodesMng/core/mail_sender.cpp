/*
 * Works the t_sendmail queue. RecoverInterrupted first settles the rows left in status 1 from
 * their tool logs. Each RunRound then reads the queue, claims rows one at a time with a
 * conditional update, writes the body to a per-row file in mltmp, runs the mail tool through
 * MailprobeClient and records the outcome. Every read and update opens its own connection to the
 * existing database. The stop flag and its condition variable cut short pauses, queue reads and
 * update retries. Attempt files are named by row id, so recovery finds the files an interrupted
 * attempt left.
 */
#include "HttpLodesMng/core/mail_sender.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string_view>

#include "HttpLodesMng/core/manager_events.h"
#include "ldx/core/database.h"
#include "ldx/core/exception.h"
#include "ldx/core/mailprobe_client.h"
#include "ldx/core/monitor_log.h"
#include "platform/utf.h"

namespace lodesmng {
namespace {

// Counted from send_date: a failed row is tried again only once more than 600 s have passed since
// its last attempt.
constexpr int64_t kRetryAfterSeconds = 600;
// A round whose stamp is older than this no longer keeps a new round from starting.
constexpr int64_t kRoundHoldSeconds = 1800;
constexpr int kMaxAttempts = 3;

constexpr int kStrMailSent = 2300;
constexpr int kStrMailFailed = 2301;

constexpr char kDatabaseError[] = "Send Warning mail DataBase Error.";
constexpr char kDatabaseException[] = "Send Warning mail DataBase Exception.";
constexpr char kWriteFileError[] = "Send Warning mail Error.(Write File)";

// Rows come in id order, which matters because a row still waiting for its retry ends the round.
constexpr char kSelectQueue[] =
    "\n\t\tSELECT * FROM t_sendmail\n\t\tWHERE\n\t\t\tstatus = 0 OR\n\t\t\tstatus = 2\n\t\t"
    "ORDER BY\n\t\t\tid ASC\n\t\t;\n\t";
// Succeeds only from status 0 or 2, so when two rounds race for a row exactly one changes it.
constexpr char kClaim[] =
    "UPDATE t_sendmail SET status = ?, updated_at = strftime('%s', CURRENT_TIMESTAMP) "
    "WHERE id = ? AND status IN (0, 2);";
constexpr char kRecordResult[] =
    "UPDATE t_sendmail SET status = ?, send_count = ?, "
    "send_date = strftime('%s', CURRENT_TIMESTAMP), "
    "updated_at = strftime('%s', CURRENT_TIMESTAMP) WHERE id = ?;";
constexpr char kSelectInterrupted[] = "SELECT * FROM t_sendmail WHERE status = 1 ORDER BY id;";
// The status 1 condition leaves a row alone once anything else has moved it.
constexpr char kSettle[] =
    "UPDATE t_sendmail SET status = ?, send_count = ?, "
    "send_date = strftime('%s', CURRENT_TIMESTAMP), "
    "updated_at = strftime('%s', CURRENT_TIMESTAMP) WHERE id = ? AND status = 1;";
// Keeps send_count and send_date, so the requeued row keeps its retry timing.
constexpr char kRequeue[] =
    "UPDATE t_sendmail SET status = ?, updated_at = strftime('%s', CURRENT_TIMESTAMP) "
    "WHERE id = ? AND status = 1;";
constexpr uint32_t kResultRetryMs = 1000;
constexpr uint32_t kToolPollMs = 500;

constexpr int kSelectPrepareFailed = 10150029;
constexpr int kSelectCancelled = 10150030;
constexpr int kSelectStepFailed = 10150031;
constexpr int kSelectFinalizeFailed = 10150032;

// Opens the shared database without ever creating it: a missing file is an
// error, not a new empty database.
ldx::Database::Handle OpenExisting(const std::string& path) {
  // No SQLITE_OPEN_CREATE flag; sqlite3_open_v2 can hand back a handle even when it fails, hence
  // the close before the empty handle.
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) !=
      SQLITE_OK) {
    sqlite3_close(db);
    return {};
  }
  sqlite3_busy_timeout(db, ldx::Database::kBusyTimeoutMs);
  return ldx::Database::Handle(db);
}

// A NULL column gives ""; the length comes from sqlite3_column_bytes rather than a terminating
// zero.
std::string Text(sqlite3_stmt* stmt, int column) {
  const auto* text = sqlite3_column_text(stmt, column);
  return text != nullptr ? std::string(reinterpret_cast<const char*>(text),
                                       static_cast<size_t>(sqlite3_column_bytes(stmt, column)))
                         : std::string();
}

// Columns are matched by name, so column order does not matter and unknown columns are ignored.
void MapColumn(sqlite3_stmt* stmt, int column, std::string_view name, SendMailRow& row) {
  const auto i32 = [&] { return sqlite3_column_int(stmt, column); };
  const auto i64 = [&] { return static_cast<int64_t>(sqlite3_column_int64(stmt, column)); };
  if (name == "id") row.id = static_cast<int32_t>(i64());
  else if (name == "type") row.type = i32();
  else if (name == "mail_from") row.mail_from = Text(stmt, column);
  else if (name == "mail_from_name") row.mail_from_name = Text(stmt, column);
  else if (name == "mail_to") row.mail_to = Text(stmt, column);
  else if (name == "mail_cc") row.mail_cc = Text(stmt, column);
  else if (name == "mail_bcc") row.mail_bcc = Text(stmt, column);
  else if (name == "subject") row.subject = Text(stmt, column);
  else if (name == "body") row.body = Text(stmt, column);
  else if (name == "status") row.status = i32();
  else if (name == "send_count") row.send_count = i32();
  else if (name == "send_date") row.send_date = i64();
  else if (name == "created_at") row.created_at = i64();
  else if (name == "updated_at") row.updated_at = i64();
}

// The start results of the mail client as the codes the log shows.
int StartFailureCode(int start_result) {
  switch (start_result) {
    case MailprobeClient::kSettingsNotLoaded: return 101336;
    case MailprobeClient::kInputNotWritten: return 101337;
    case MailprobeClient::kToolNotStarted: return 101338;
    // Any other start result, unknown ones included, is logged as 101340.
    default: return 101340;
  }
}

// Writes `body` whole, created or truncated, owner-only: it is the mail's
// content. False when it cannot be written.
bool WriteWhole(const std::string& path, const std::string& body) {
  // O_NOFOLLOW refuses a symbolic link at the path, and O_TRUNC drops any longer leftover content.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < body.size()) {
    const ssize_t n = ::write(fd, body.data() + done, body.size() - done);
    // A write of 0 bytes counts as a failure so the loop cannot spin forever.
    if (n <= 0) {
      ::close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return ::close(fd) == 0;
}

}  // namespace

MailSender::MailSender(Options options, const ManagerTexts& texts)
    : options_(std::move(options)), texts_(texts) {}

int64_t MailSender::Now() const {
  return options_.clock ? options_.clock() : static_cast<int64_t>(std::time(nullptr));
}

void MailSender::Log(int level, const std::string& text) const {
  if (options_.log) {
    options_.log(level, text);
    return;
  }
  const std::u16string wide = platform::Utf8ToUtf16(text);
  WriteMonitorLog(wide.data(), static_cast<int>(wide.size()), 0, nullptr, 0, nullptr, 0, level);
}

void MailSender::LogFailure(int code, int attempt) const {
  // Example: attempt 1 logs the bare text, while attempts 2 and 3 add " - Retry".
  Log(1, texts_.Format(kStrMailFailed, code) + (attempt >= 2 ? " - Retry" : ""));
}

void MailSender::ExplainFailure(int32_t id, const std::string& reason) const {
  // The monitor log's texts are fixed; the tool's reason goes to the
  // operator's terminal as the manager's other English lines do. The core's
  // events object is not ours to call from a round's thread: the line is
  // written as its Explain writes it.
  const std::string line =
      "the warning mail of t_sendmail row " + std::to_string(id) + " was not sent; " + reason;
  StderrEvents(std::string()).Explain(line);
}

std::string MailSender::DatabasePath() const {
  return options_.data_folder + "/Database/Lodestar.db3";
}

std::string MailSender::AttemptFile(const char* stem, int32_t id) const {
  char name[64];
  // Example: stem em_warn_log and id 26 give mltmp/em_warn_log_0000001A; a negative id prints as
  // its unsigned bit pattern.
  std::snprintf(name, sizeof(name), "%s_%08X", stem, static_cast<uint32_t>(id));
  return options_.data_folder + "/mltmp/" + name;
}

std::vector<SendMailRow> MailSender::SelectSendMail(sqlite3* db, const std::atomic<bool>* cancel,
                                                    const char* sql) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
  if (rc != SQLITE_OK) ldx::Database::ThrowError(db, kSelectPrepareFailed, 0, rc);
  // The guard finalizes the statement when a throw leaves early; release() below hands it over so
  // the final result can be checked.
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, sqlite3_finalize);
  std::vector<SendMailRow> rows;
  for (;;) {
    // The flag is checked before each step, so a stop ends the read between two rows with
    // CancelException.
    if (cancel != nullptr && cancel->load()) throw ldx::CancelException(kSelectCancelled);
    rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_DONE || rc == SQLITE_OK) break;
    if (rc != SQLITE_ROW) ldx::Database::ThrowError(db, kSelectStepFailed, 0, rc);
    SendMailRow& row = rows.emplace_back();
    for (int c = 0; c < sqlite3_column_count(stmt.get()); ++c) {
      const char* name = sqlite3_column_name(stmt.get(), c);
      if (name != nullptr) MapColumn(stmt.get(), c, name, row);
    }
  }
  rc = sqlite3_finalize(stmt.release());
  if (rc != SQLITE_OK) ldx::Database::ThrowError(db, kSelectFinalizeFailed, 0, rc);
  return rows;
}

int MailSender::Update(const char* sql, const std::vector<int32_t>& params) {
  ldx::Database::Handle handle = OpenExisting(DatabasePath());
  if (!handle) {
    Log(1, kDatabaseError);
    return -1;
  }
  try {
    ldx::Database::Transaction transaction(handle.get());
    ldx::Database::Exec(handle.get(), nullptr, sql, [&](sqlite3_stmt* stmt) {
      for (size_t i = 0; i < params.size(); ++i) {
        sqlite3_bind_int(stmt, static_cast<int>(i + 1), params[i]);
      }
    });
    // The count is read before Commit, while it still belongs to this statement.
    const int changed = sqlite3_changes(handle.get());
    transaction.Commit();
    return changed;
  } catch (const ldx::Exception&) {
    Log(1, kDatabaseException);  // the guard has rolled back
    return -1;
  }
}

void MailSender::RequestStop() {
  {
    // Setting the flag under the mutex keeps a Pause that has just checked it from missing the
    // notification.
    std::lock_guard<std::mutex> lock(stop_mutex_);
    stop_ = true;
  }
  stop_changed_.notify_all();
}

bool MailSender::Pause(uint32_t ms) {
  std::unique_lock<std::mutex> lock(stop_mutex_);
  // True after a full wait; false as soon as stop is set, at once when it was already set.
  return !stop_changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop_.load(); });
}

int MailSender::UpdateUntilWritten(const char* sql, const std::vector<int32_t>& params) {
  for (;;) {
    const int changed = Update(sql, params);
    // Only -1 is retried; 0 changed rows counts as written and is returned. The result is -1 only
    // when stopped first.
    if (changed >= 0 || !Pause(kResultRetryMs)) return changed;
  }
}

void MailSender::RecoverInterrupted() {
  std::vector<SendMailRow> rows;
  try {
    ldx::Database::Handle handle = OpenExisting(DatabasePath());
    // A missing database goes through the same path as other database errors and logs the same
    // line.
    if (!handle) throw ldx::DatabaseException(0, u"cannot open");
    rows = SelectSendMail(handle.get(), &stop_, kSelectInterrupted);
  } catch (const ldx::CancelException&) {
    return;
  } catch (const ldx::Exception&) {
    Log(1, kDatabaseError);
    return;
  }
  std::error_code ec;
  for (const SendMailRow& row : rows) {
    if (stop_) return;
    // The input file holds the password: whatever ended the attempt, it goes.
    std::filesystem::remove(AttemptFile("em_warn_tmp", row.id), ec);
    std::filesystem::remove(AttemptFile("em_warn_body", row.id), ec);
    const std::string log = AttemptFile("em_warn_log", row.id);
    // The log is removed before each attempt runs the tool, so its absence means the tool never
    // ran for this attempt.
    if (!std::filesystem::exists(log, ec)) {
      // The tool never ran for it: nothing went out.
      UpdateUntilWritten(kRequeue, {kFailed, row.id});
      continue;
    }
    MailprobeClient reader(platform::Utf8ToUtf16(log));
    MailprobeClient::LogResult result;
    const bool sent = reader.parseLog(result) == MailprobeClient::kLogSent;
    // Example: send_count 2 with a log that is not "Send OK" gives attempt 3, so status 9.
    const int attempt = row.send_count + 1;
    int status = sent ? kSent : kFailed;
    if (!sent && attempt >= kMaxAttempts) status = kGivenUp;
    UpdateUntilWritten(kSettle, {status, attempt, row.id});
  }
}

MailSender::Claim MailSender::ClaimRow(int32_t id) {
  const int changed = Update(kClaim, {kSending, id});
  if (changed < 0) return Claim::kFailed;
  // 0 changed rows means another round claimed the row or its status has moved on.
  return changed == 1 ? Claim::kClaimed : Claim::kTaken;
}

bool MailSender::RecordResult(int32_t id, int status, int send_count) {
  // Example: a failure with send_count 3 is stored as 9; a sent row stays 10 whatever its count.
  if (status != kSent && send_count >= kMaxAttempts) status = kGivenUp;
  // Left in status 1 when stopped first: the next start reads the log.
  return UpdateUntilWritten(kRecordResult, {status, send_count, id}) >= 0;
}

void MailSender::RunRound() {
  if (paused_ || stop_) return;
  const int64_t now = Now();
  int64_t stamp = round_start_.load();
  // Stamp 0 means no round is running. Example: a round stamped 1000 blocks calls up to now 2799
  // and can be taken over from 2800 on.
  if (stamp != 0 && now < stamp + kRoundHoldSeconds) return;
  // When several callers pass the check together, only the one whose exchange succeeds runs the
  // round.
  if (!round_start_.compare_exchange_strong(stamp, now)) return;

  try {
    std::vector<SendMailRow> rows;
    {
      // The inner scope closes the read connection before any mail is sent.
      ldx::Database::Handle handle = OpenExisting(DatabasePath());
      if (!handle) throw ldx::DatabaseException(0, u"cannot open");
      rows = SelectSendMail(handle.get(), &stop_, kSelectQueue);
    }
    for (const SendMailRow& row : rows) {
      if (stop_) break;
      // Rows of other types are skipped without holding back the later ones.
      if (row.type != 1) continue;
      // A row still waiting for its retry holds back every later one.
      if (Now() <= row.send_date + kRetryAfterSeconds) break;
      const Claim claim = ClaimRow(row.id);
      if (claim == Claim::kFailed) break;
      if (claim == Claim::kTaken) continue;  // another round has it
      // A log left by an earlier attempt must never settle this one.
      std::error_code ec;
      std::filesystem::remove(AttemptFile("em_warn_log", row.id), ec);
      // Any failed attempt ends the round, leaving later rows for the next one.
      if (SendWarningMail(row) < 0) break;
    }
  } catch (const ldx::CancelException&) {
    // The manager is ending.
  } catch (const std::exception&) {
    Log(1, kDatabaseError);
  } catch (const ldx::Exception&) {
    Log(1, kDatabaseError);
  }
  // Clearing the stamp lets the next call start a round at once.
  round_start_ = 0;
}

int MailSender::SendWarningMail(const SendMailRow& row) {
  // The attempt number written with the result; the body write failing counts as an attempt too.
  const int attempt = row.send_count + 1;
  std::error_code ec;
  std::filesystem::create_directories(options_.data_folder + "/mltmp", ec);
  const std::string body_path = AttemptFile("em_warn_body", row.id);
  if (!WriteWhole(body_path, row.body)) {
    Log(1, kWriteFileError);
    RecordResult(row.id, kFailed, attempt);
    return -10;
  }
  const int result = SendMailByTool(row, attempt);
  // The body file goes whatever the tool did; when the manager ends during the wait, the input
  // file is left for RecoverInterrupted to remove.
  std::filesystem::remove(body_path, ec);
  return result;
}

int MailSender::SendMailByTool(const SendMailRow& row, int attempt) {
  using platform::Utf8ToUtf16;
  int result = 0;
  {
    MailprobeClient client(Utf8ToUtf16(options_.data_folder + "/Manager_Settings.dat"),
                           Utf8ToUtf16(AttemptFile("em_warn_tmp", row.id)),
                           Utf8ToUtf16(AttemptFile("em_warn_body", row.id)),
                           Utf8ToUtf16(AttemptFile("em_warn_log", row.id)),
                           Utf8ToUtf16(options_.tool_path), Utf8ToUtf16(row.subject));
    const int started = client.send(Utf8ToUtf16(row.mail_to), Utf8ToUtf16(row.mail_from));
    // A tool that did not start is logged with its code but gets no terminal line, and the attempt
    // is still recorded below.
    if (started != MailprobeClient::kOk) {
      LogFailure(StartFailureCode(started), attempt);
      result = started;
    } else {
      bool ended = client.waitForEnd(0);
      // Polls in steps of at most 500 ms up to wait_limit_ms. Example: a 1200 ms limit waits 500,
      // 500, then 200.
      for (uint32_t waited = 0; !ended && waited < options_.wait_limit_ms;) {
        const uint32_t step = std::min(kToolPollMs, options_.wait_limit_ms - waited);
        if (!Pause(step)) {
          // The manager ends: the tool goes with the client, and the row
          // stays in status 1 for the next start to settle from the log.
          return -1;
        }
        waited += step;
        ended = client.waitForEnd(0);
      }
      if (!ended) {
        result = -1;
      } else {
        MailprobeClient::LogResult log;
        const int parsed = client.parseLog(log);
        // A "Send OK" log becomes 0; any other parse result is the attempt's failure code.
        result = parsed == MailprobeClient::kLogSent ? 0 : parsed;
      }
      client.removeInput();
      if (result == 0) {
        Log(0, texts_.Text(kStrMailSent));
      } else {
        LogFailure(result, attempt);
        ExplainFailure(row.id, client.failureReason());
      }
    }
  }  // a tool that never ended its log is ended here
  // Writes 10 or 2 (2 becomes 9 at the third attempt), retrying while the database is locked.
  RecordResult(row.id, result == 0 ? kSent : kFailed, attempt);
  return result;
}

}  // namespace lodesmng
