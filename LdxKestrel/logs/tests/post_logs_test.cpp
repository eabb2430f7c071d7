/*
 * Tests ParseLogBody, which turns posted ELOGS bodies into log items, and StorePostedLogs, which
 * writes those items as rows of a base unit. The ParseLogBody cases build bodies from test-library
 * frames and either check the items or catch the thrown ldx::Exception and compare its code and
 * sub-code. The PostLogs fixture stores parsed items in a fresh version-8 database and reads the
 * device's rows back as one "id:serial@receive_date" string, so each case states its whole
 * expected table in one literal. The cases cover ids numbered from 1, items already held being
 * dropped, ids kept per device, zero bytes in bodies, an insert refused partway through a post,
 * and the store's preconditions.
 */
#include "LdxKestrel/logs/post_logs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LdxKestrel/com/error_codes.h"
#include "LdxKestrel/logs/error_codes.h"
#include "LdxKestrel/logs/get_logs.h"
#include "LdxKestrel/logs/tests/logs_test_support.h"
#include "ldx/core/exception.h"
#include "ldx/plugin/db/error_codes.h"
#include "testing/ldx_code.h"

namespace {

using namespace logs_testing;
using korvex::logs::LogItems;

// The size is narrowed to int32_t, the length type ParseLogBody takes.
LogItems Parse(const Bytes& body) {
  return korvex::logs::ParseLogBody(body.data(), static_cast<int32_t>(body.size()));
}

// A newline follows every frame, the last one included, which gives a body of several frames in
// the form the parser splits.
Bytes Join(const std::vector<Bytes>& frames) {
  Bytes out;
  for (const Bytes& f : frames) {
    out.insert(out.end(), f.begin(), f.end());
    out.push_back('\n');
  }
  return out;
}

// Returns the code and sub-code of the thrown exception, or {0, 0} when the body parses, so a case
// that expects a failure fails visibly instead of passing.
std::pair<int, int> Failure(const Bytes& body) {
  try {
    Parse(body);
  } catch (const ldx::Exception& e) {
    return {e.code, e.subCode};
  }
  return {0, 0};
}

TEST(ParseLogBody, ItemsOfEveryFrameInOrder) {
  // Two frames carry serials 1-2 and 3. The loop checks that they come out in posted order, with
  // UTC times 1001-1003 and local times 32400 above them.
  const LogItems items = Parse(Join({ElogsFrame(Records(1, 2)), ElogsFrame(Records(3, 1))}));
  ASSERT_EQ(items.size(), 3u);
  for (uint16_t i = 0; i < 3; ++i) {
    EXPECT_EQ(items[i]->serial, i + 1);
    EXPECT_EQ(items[i]->utcTime, 1001 + i);
    EXPECT_EQ(items[i]->localTime, 1001 + i + 32400);
  }
  EXPECT_EQ(items[2]->body, "event 3");
}

TEST(ParseLogBody, Failures) {
  Bytes garbage = {'x', 'y', 'z'};
  Bytes otherCommand = ElogsFrame(Records(1, 1));
  // A valid ELOGS frame followed by an EMONR frame: the second frame's command name fails, so
  // kCmdNameMismatch becomes the sub-code.
  otherCommand = Join({otherCommand, [] {
                         korvex::com::TcmdPrms prms;
                         prms.setText("STATUS", "0002-0000");
                         return korvex::com::Tcmd::makeTcmdPrmsFrame("EMONR", prms);
                       }()});
  // A frame built with status text "0002-0001" gives kBodyStatusNotSuccess with sub-code 0.
  EXPECT_EQ(Failure(ElogsFrame(Records(1, 1), "0002-0001")),
            std::make_pair(korvex::logs::kBodyStatusNotSuccess, 0));
  EXPECT_EQ(Failure(garbage).first, korvex::logs::kBodyUnreadable);
  EXPECT_NE(Failure(garbage).second, 0);  // the splitter's own code
  EXPECT_EQ(Failure(otherCommand), std::make_pair(korvex::logs::kBodyUnreadable,
                                                  static_cast<int>(korvex::com::kCmdNameMismatch)));
  // A non-null pointer with length 0 is unreadable, while a null pointer is kBodyMissing, so the
  // pointer alone tells the two empty cases apart.
  const uint8_t nothing = 0;
  EXPECT_EQ(testing_support::ThrownCode([&] { korvex::logs::ParseLogBody(&nothing, 0); }),
            korvex::logs::kBodyUnreadable);

  EXPECT_EQ(testing_support::ThrownCode([] { korvex::logs::ParseLogBody(nullptr, 0); }),
            korvex::logs::kBodyMissing);
  const Bytes one = ElogsFrame(Records(1, 1));
  // A negative length is refused even though the data is a valid frame.
  EXPECT_EQ(testing_support::ThrownCode([&] { korvex::logs::ParseLogBody(one.data(), -1); }),
            korvex::logs::kBodyNegativeLength);
}

class PostLogs : public LogsDatabase {
 protected:
  // The default request time of 5000 is what appears as receive_date in Rows.
  korvex::logs::StoreLogsResult Store(const std::vector<Record>& records, int64_t time = 5000) {
    return korvex::logs::StorePostedLogs(db(), nullptr, time, deviceId_,
                                         Parse(ElogsFrame(records)));
  }

  // "id:serial@receive_date" of the device's rows in id order.
  std::string Rows() {
    // Dump joins the selected rows with " | ", as the expected strings show.
    return database_.Dump(
        "SELECT id || ':' || serial || '@' || receive_date FROM t_kestrelb_log WHERE "
        "device_id = " +
        std::to_string(deviceId_) + " ORDER BY id");
  }
};

TEST_F(PostLogs, FirstPostNumbersFromOne) {
  const auto result = Store(Records(1, 5));
  // firstId is the id of the first row written, and a device's first post starts at 1.
  EXPECT_EQ(result.firstId, 1u);
  EXPECT_EQ(result.written, 5u);
  EXPECT_EQ(Rows(), "1:1@5000 | 2:2@5000 | 3:3@5000 | 4:4@5000 | 5:5@5000");
}

TEST_F(PostLogs, DropsWhatIsStoredAlready) {
  struct Case {
    const char* name;
    std::vector<Record> second;
    std::string rows;
  };
  // The first post stores serials 1-3; the newest row is serial 3, UTC 1003.
  Record sameSerialOtherTime = Records(3, 1)[0];
  // Serial 3 with UTC 7 differs from the stored serial 3 with UTC 1003, so the cases below treat
  // it as a new item.
  sameSerialOtherTime.utc = 7;
  // In these cases an item equal to a stored row is dropped wherever it sits in the post. New
  // items take the next ids, 4 and then 5, with receive date 6000. Two copies of the newest row in
  // one post store nothing.
  const std::vector<Case> cases = {
      {"third item is the newest row", Records(1, 4), "1:1@5000 | 2:2@5000 | 3:3@5000 | 4:4@6000"},
      {"no item is the newest row", Records(10, 2),
       "1:1@5000 | 2:2@5000 | 3:3@5000 | 4:10@6000 | 5:11@6000"},
      {"last item is the newest row", Records(2, 2), "1:1@5000 | 2:2@5000 | 3:3@5000"},
      {"two items equal the newest row, held already",
       {Records(3, 1)[0], Records(3, 1)[0]},
       "1:1@5000 | 2:2@5000 | 3:3@5000"},
      {"a late post: what is held is dropped, the rest stored",
       {Records(2, 1)[0], sameSerialOtherTime, Records(1, 1)[0]},
       "1:1@5000 | 2:2@5000 | 3:3@5000 | 4:3@6000"},
      {"same serial, other time",
       {sameSerialOtherTime},
       "1:1@5000 | 2:2@5000 | 3:3@5000 | 4:3@6000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptying the table before each case lets the ids restart at 1, so every case starts from the
    // same rows 1-3.
    sqlite3_exec(db(), "DELETE FROM t_kestrelb_log", nullptr, nullptr, nullptr);
    Store(Records(1, 3));
    Store(c.second, 6000);
    EXPECT_EQ(Rows(), c.rows);
  }
}

TEST_F(PostLogs, BodiesKeepZeroBytesAndIdsArePerDevice) {
  Record r = Records(1, 1)[0];
  // The explicit length keeps the embedded zero byte; a bare literal would stop at it.
  r.body = std::string("a\0b", 3);
  Store({r});
  // Another base unit numbers its own rows from 1.
  const uint32_t other = ldx::Database::DeviceID::get({db(), nullptr, 1}, kBaseSerial + 1, true);
  korvex::logs::StorePostedLogs(db(), nullptr, 5000, other, Parse(ElogsFrame(Records(1, 1))));

  korvex::logs::GetLogs::Condition mine;
  mine.deviceId = deviceId_;
  const auto rows = korvex::logs::GetLogs::run(db(), nullptr, mine);
  // Filtering on deviceId_ returns only this device's single row, not the other unit's row.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].body, std::string("a\0b", 3));
  korvex::logs::GetLogs::Condition theirs;
  theirs.deviceId = other;
  EXPECT_EQ(korvex::logs::GetLogs::run(db(), nullptr, theirs).at(0).id, 1u);
}

TEST_F(PostLogs, FailedInsertLeavesNothing) {
  Store(Records(1, 1));
  // The third row of the next post is refused by the database.
  ASSERT_EQ(sqlite3_exec(db(),
                         "CREATE TRIGGER refuse BEFORE INSERT ON t_kestrelb_log "
                         "WHEN NEW.serial = 22 BEGIN SELECT RAISE(ABORT, 'refused'); END;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  // Serial 22 is the third item of Records(20, 3). The trigger aborts it, and the table's
  // insert-finalize code is thrown.
  EXPECT_EQ(testing_support::ThrownCode([&] { Store(Records(20, 3), 7000); }),
            ldx::Database::kKestrelBLogTable.insertFinalize());
  // Serials 20 and 21 are not kept either, so a post is written entirely or not at all.
  EXPECT_EQ(Rows(), "1:1@5000");
}

TEST_F(PostLogs, Preconditions) {
  const LogItems items = Parse(ElogsFrame(Records(1, 1)));
  // A null connection and a request time of 0 each throw their own code, while an empty item list
  // writes nothing and does not throw.
  EXPECT_EQ(testing_support::ThrownCode(
                [&] { korvex::logs::StorePostedLogs(nullptr, nullptr, 1, deviceId_, items); }),
            korvex::logs::kStoreNoConnection);
  EXPECT_EQ(testing_support::ThrownCode(
                [&] { korvex::logs::StorePostedLogs(db(), nullptr, 0, deviceId_, items); }),
            korvex::logs::kStoreNoRequestTime);
  EXPECT_EQ(korvex::logs::StorePostedLogs(db(), nullptr, 1, deviceId_, {}).written, 0u);
}

}  // namespace
