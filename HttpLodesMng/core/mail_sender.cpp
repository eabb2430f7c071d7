#include "HttpLodesMng/core/mail_sender.h"

#include <sqlite3.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <vector>

#include "ldx/core/database.h"
#include "ldx/core/exception.h"
#include "ldx/core/mailprobe_client.h"
#include "platform/atomic_file.h"
#include "platform/utf.h"

namespace lodesmng {
namespace {

constexpr int64_t kRetryAfter = 600;
constexpr int64_t kRoundGuard = 1800;
constexpr int kGiveUpCount = 3;
constexpr int kStrSent = 2300;
constexpr int kStrFailed = 2301;
constexpr char kDatabaseError[] = "Send Warning mail DataBase Error.";
constexpr char kDatabaseException[] = "Send Warning mail DataBase Exception.";
constexpr char kWriteFileError[] = "Send Warning mail Error.(Write File)";

// The queue's connection: the existing file only, never a new one.
ldx::Database::Handle Open(const std::string& path) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  ldx::Database::Handle handle(raw);
  if (rc != SQLITE_OK) return {};
  sqlite3_busy_timeout(handle.get(), ldx::Database::kBusyTimeoutMs);
  return handle;
}

std::string AttemptFile(const std::string& data, const char* stem, int64_t id) {
  char name[64];
  std::snprintf(name, sizeof name, "%s_%08X", stem, static_cast<unsigned>(id));
  return data + "/mltmp/" + name;
}

std::string Column(sqlite3_stmt* statement, int i) {
  const unsigned char* text = sqlite3_column_text(statement, i);
  return text == nullptr ? "" : reinterpret_cast<const char*>(text);
}

}  // namespace

struct MailSender::Row {
  int64_t id = 0;
  int type = 0;
  int send_count = 0;
  int64_t send_date = 0;
  std::string mail_to, mail_from, subject, body;
};

MailSender::MailSender(std::string data_folder, std::string program_folder,
                       const ManagerTexts* texts, LogLine log)
    : data_folder_(std::move(data_folder)),
      program_folder_(std::move(program_folder)),
      texts_(texts),
      log_(std::move(log)) {}

void MailSender::RequeueInterrupted() {
  ldx::Database::Handle db = Open(data_folder_ + "/Database/Lodestar.db3");
  if (!db) return;
  try {
    ldx::Database::Transaction transaction(db.get());
    ldx::Database::Exec(db.get(), nullptr, "UPDATE t_sendmail SET status = 2 WHERE status = 1;");
    transaction.Commit();
  } catch (const ldx::Exception&) {
    log_(1, kDatabaseException);
  }
}

bool MailSender::Claim(int64_t id) {
  ldx::Database::Handle db = Open(data_folder_ + "/Database/Lodestar.db3");
  if (!db) {
    log_(1, kDatabaseError);
    return false;
  }
  try {
    ldx::Database::Transaction transaction(db.get());
    ldx::Database::Exec(db.get(), nullptr,
                        "UPDATE t_sendmail SET status = 1, "
                        "updated_at = strftime('%s', CURRENT_TIMESTAMP) "
                        "WHERE id = ? AND status IN (0, 2);",
                        [id](sqlite3_stmt* s) { sqlite3_bind_int64(s, 1, id); });
    const bool claimed = sqlite3_changes(db.get()) == 1;
    transaction.Commit();
    return claimed;
  } catch (const ldx::Exception&) {
    log_(1, kDatabaseException);
    return false;
  }
}

void MailSender::RecordResult(int64_t id, int status, int send_count) {
  if (status != 10 && send_count >= kGiveUpCount) status = 9;
  ldx::Database::Handle db = Open(data_folder_ + "/Database/Lodestar.db3");
  if (!db) {
    log_(1, kDatabaseError);
    return;
  }
  try {
    ldx::Database::Transaction transaction(db.get());
    ldx::Database::Exec(db.get(), nullptr,
                        "UPDATE t_sendmail SET status = ?, send_count = ?, "
                        "send_date = strftime('%s', CURRENT_TIMESTAMP), "
                        "updated_at = strftime('%s', CURRENT_TIMESTAMP) WHERE id = ?;",
                        [&](sqlite3_stmt* s) {
                          sqlite3_bind_int(s, 1, status);
                          sqlite3_bind_int(s, 2, send_count);
                          sqlite3_bind_int64(s, 3, id);
                        });
    transaction.Commit();
  } catch (const ldx::Exception&) {
    log_(1, kDatabaseException);
  }
}

void MailSender::RunRound() {
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  int64_t stamp = round_stamp_.load();
  if ((stamp != 0 && now < stamp + kRoundGuard) ||
      !round_stamp_.compare_exchange_strong(stamp, now)) {
    return;  // a round is running
  }
  std::vector<Row> rows;
  {
    ldx::Database::Handle db = Open(data_folder_ + "/Database/Lodestar.db3");
    sqlite3_stmt* statement = nullptr;
    if (!db || sqlite3_prepare_v2(db.get(),
                                  "SELECT * FROM t_sendmail WHERE status = 0 OR status = 2 "
                                  "ORDER BY id ASC;",
                                  -1, &statement, nullptr) != SQLITE_OK) {
      log_(1, kDatabaseError);
      round_stamp_ = 0;
      return;
    }
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
      Row row;
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        const std::string name = sqlite3_column_name(statement, i);
        if (name == "id") row.id = sqlite3_column_int64(statement, i);
        if (name == "type") row.type = sqlite3_column_int(statement, i);
        if (name == "send_count") row.send_count = sqlite3_column_int(statement, i);
        if (name == "send_date") row.send_date = sqlite3_column_int64(statement, i);
        if (name == "mail_to") row.mail_to = Column(statement, i);
        if (name == "mail_from") row.mail_from = Column(statement, i);
        if (name == "subject") row.subject = Column(statement, i);
        if (name == "body") row.body = Column(statement, i);
      }
      rows.push_back(std::move(row));
    }
    sqlite3_finalize(statement);
    if (rc != SQLITE_DONE) {
      log_(1, kDatabaseError);
      round_stamp_ = 0;
      return;
    }
  }
  for (const Row& row : rows) {
    if (row.type != 1) continue;
    if (static_cast<int64_t>(std::time(nullptr)) <= row.send_date + kRetryAfter) break;
    if (!Claim(row.id)) continue;  // another round took it
    if (SendOne(row) < 0) break;
  }
  round_stamp_ = 0;
}

int MailSender::SendOne(const Row& row) {
  const int attempt = row.send_count + 1;
  const std::string body_path = AttemptFile(data_folder_, "em_warn_body", row.id);
  if (!platform::WriteFileAtomically(
           body_path, std::span(reinterpret_cast<const uint8_t*>(row.body.data()), row.body.size()),
           0600)
           .ok()) {
    log_(1, kWriteFileError);
    RecordResult(row.id, 2, attempt);
    return -10;
  }
  const std::string input_path = AttemptFile(data_folder_, "em_warn_tmp", row.id);
  const std::string log_path = AttemptFile(data_folder_, "em_warn_log", row.id);
  int result = 0;
  {
    MailprobeClient client(platform::Utf8ToUtf16(data_folder_ + "/Manager_Settings.dat"),
                           platform::Utf8ToUtf16(input_path), platform::Utf8ToUtf16(body_path),
                           platform::Utf8ToUtf16(log_path),
                           platform::Utf8ToUtf16(program_folder_ + "/Mailprobe"),
                           platform::Utf8ToUtf16(row.subject));
    const int started =
        client.send(platform::Utf8ToUtf16(row.mail_to), platform::Utf8ToUtf16(row.mail_from));
    if (started != MailprobeClient::kOk) {
      result = started == -1 ? 101336 : started == -2 ? 101337 : started == -3 ? 101338 : 101340;
    } else if (!client.waitForEnd(tool_wait_ms_)) {
      result = -1;
    } else {
      MailprobeClient::LogResult log;
      const int parsed = client.parseLog(log);
      result = parsed == MailprobeClient::kLogSent ? 0 : parsed;
    }
    client.removeInput();  // it holds the password: never left behind
  }
  if (result == 0) {
    log_(0, texts_->Text(kStrSent));
  } else {
    log_(1, texts_->Format(kStrFailed, result) + (attempt >= 2 ? " - Retry" : ""));
  }
  RecordResult(row.id, result == 0 ? 10 : 2, attempt);
  return result == 0 ? 0 : (result > 0 ? -result : result);
}

}  // namespace lodesmng
