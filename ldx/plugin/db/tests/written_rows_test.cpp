// Rows written by the plug-ins as they are read back: queued mails, current
// values, radio levels, and the newest device-log item of a base unit.
#include "ldx/plugin/db/kestrelb_log.h"
#include "ldx/plugin/db/t_current.h"
#include "ldx/plugin/db/t_rssi.h"
#include "ldx/plugin/db/t_sendmail.h"
#include "ldx/plugin/db/tests/db_test_support.h"
#include "ldx/plugin/db/tests/row_test_support.h"

namespace dbtest {
namespace {

using namespace ldx::Database;

using WrittenRowsTest = DbTest;

TEST_F(WrittenRowsTest, QueuedMailReadsBackAsQueued) {
  t_sendmail::Row mail;
  mail.type = 1;
  mail.mail_from = std::string("server@example.org");
  mail.mail_from_name = std::string("Server");
  mail.mail_to = std::string("ops@example.org");
  mail.mail_cc = std::string();
  mail.mail_bcc = std::string();
  mail.subject = std::string("Warning");
  mail.body = std::string("Room 1: sensor error");
  mail.status = 0;
  mail.send_count = 0;
  mail.send_date = int64_t{0};
  InsertSendmail::Exec(db(), nullptr, mail);
  EXPECT_EQ(Text("SELECT type || status || send_count || send_date || mail_cc || '|' || body ||"
                 " (created_at = updated_at) || (created_at > 0) FROM t_sendmail"),
            "1000|Room 1: sensor error11");
}

TEST_F(WrittenRowsTest, CurrentBlocksAreKeyedByDeviceAndId) {
  t_current::Row block;
  FillAll(block);
  InsertCurrent::Exec(db(), nullptr, block);
  block.device_id = 2u;
  InsertCurrent::Exec(db(), nullptr, block);
  EXPECT_EQ(Thrown([&] { InsertCurrent::Exec(db(), nullptr, block); }), "Database 10080030/0");
  EXPECT_EQ(Int("SELECT count(*) FROM t_current"), 2);
}

TEST_F(WrittenRowsTest, NewRowIdFollowsTheInsert) {
  t_rssi::Row rssi;
  FillAll(rssi);
  InsertRssi::Exec(db(), nullptr, rssi);
  InsertRssi::Exec(db(), nullptr, rssi);
  EXPECT_EQ(sqlite3_last_insert_rowid(db()), Int("SELECT max(id) FROM t_rssi"));
}

TEST_F(WrittenRowsTest, NewestDeviceLogItem) {
  for (int id = 1; id <= 5; ++id) {
    Sql("INSERT INTO t_kestrelb_log(id, device_id, category, receive_date, log_utc, log_local_time,"
        " serial, body, created_at, updated_at) VALUES (" +
        std::to_string(id) + ", 2, 1, 10, 20, 30, 40, " + (id == 5 ? "NULL" : "'text'") +
        ", 0, 0)");
  }
  EXPECT_EQ(KestrelBLog::getLatest({db(), nullptr, 3}), nullptr);
  const auto latest = KestrelBLog::getLatest({db(), nullptr, 2});
  ASSERT_NE(latest, nullptr);
  EXPECT_EQ(latest->id.value, 5u);
  EXPECT_TRUE(latest->body.isSet);
  EXPECT_EQ(latest->body.value, "");
  EXPECT_EQ(latest->log_local_time.value, 30);

  CancelFlag cancel{true};
  EXPECT_EQ(Thrown([&] { KestrelBLog::getLatest({db(), &cancel, 2}); }), "Cancel 10530024/0");
  EXPECT_EQ(Thrown([&] { KestrelBLog::getLatest({nullptr, nullptr, 2}); }), "Exception 6400/0");
}

}  // namespace
}  // namespace dbtest
