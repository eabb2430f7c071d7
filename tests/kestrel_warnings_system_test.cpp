// Base units post warnings through the real host and LdxKestrel.so: what is
// new is stored and one warning mail per notification rule is queued, with
// texts from a test catalogue.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "LdxKestrel/testing/warn_bodies.h"
#include "ldx/core/notification_settings.h"
#include "testing/version8_database.h"
#include "tests/kestrel_server.h"

namespace system_test {
namespace {

using kestrel_testing::SettingsPost;
using kestrel_testing::SettingsSpec;
using settings_testing::Bytes;
using settings_testing::PipitA;
using warn_testing::Ch;
using warn_testing::Device;
using warn_testing::StateItem;
using warn_testing::WarnDoc;

// Starts the server on notification rules and a test catalogue written into the temporary home.
// Its helpers post warning documents as the base unit and read back what the server stored. Each
// helper that reads opens its own read-only connection.
class KestrelWarningsTest : public KestrelServerTest {
 protected:
  // Rules: channel warnings to two recipients, battery warnings to one.
  void Start() {
    // The rules overwrite the shipped default that SetUp copied to the path given as
    // Plugin-NotificationSettings. They are saved before StartServer so the server reads them at
    // start.
    const ldx::NotificationSettings settings = warn_testing::TwoRules();
    const std::string path = (data_ / "Manager_Settings.dat").string();
    // Each byte of the path becomes one UTF-16 unit, so the path is passed through as it stands
    // only while it is ASCII.
    ASSERT_EQ(settings.saveFile(std::u16string(path.begin(), path.end()).c_str()), 0);
    // The mail subjects and bodies checked below come from this catalogue, which StartServer
    // passes in place of the shipped one.
    const std::string texts = (root_ / "texts.txt").string();
    std::ofstream(texts) << warn_testing::kTestCatalogue;
    StartServer(texts);
  }

  // The base unit's settings with one remote unit of two channels.
  void RegisterRemoteUnit() {
    SettingsSpec spec;
    auto unit = PipitA(warn_testing::kUnitSerial, "Unit A");
    // The edit rewrites two bytes of the unit's settings before the post. The registration uses
    // counters 1 and 1, the same ones Post sends, so later warnings come under these stored
    // settings.
    unit.edit = [](Bytes& b) { b[12] = b[13] = 13; };
    spec.groups = {{"G1", {unit}}};
    ASSERT_EQ(Send(SettingsPost(spec, 1, 1)).status, 200);
  }

  // Builds a postWarnings request as text/xml with counters 1 and 1. Unless another serial is
  // given, it comes from the base unit of warn_testing.
  HttpResponse Post(const WarnDoc& doc, uint32_t serial = warn_testing::kBaseSerial) {
    KestrelRequest request;
    request.type = "postWarnings";
    request.serial = serial;
    request.counters(1, 1);
    request.contentType = "text/xml";
    request.body = doc.xml();
    return Send(request);
  }

  // Each call uses a fresh read-only connection, so it sees only what the server has committed.
  std::string Rows(const std::string& sql) const {
    sqlite3* db = nullptr;
    sqlite3_open_v2(database_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    std::string out = testing_support::DumpRows(db, sql);
    sqlite3_close(db);
    return out;
  }
  // The three counts come as one row: "3,2,0" means three warnings, two queued mails and no
  // battery rows.
  std::string Written() const {
    return Rows(
        "SELECT (SELECT count(*) FROM t_warning), (SELECT count(*) FROM t_sendmail), "
        "(SELECT count(*) FROM t_battery)");
  }
  // Ends the server and checks its exit code before reading stderr, so it is the last call of a
  // test.
  std::string Log() {
    EXPECT_EQ(server_->Terminate(), 0);
    return server_->Stderr();
  }
};

TEST_F(KestrelWarningsTest, SendingTestAndUnknownVersion) {
  Start();
  WarnDoc test;
  test.type = "2";
  // Type "2" is a sending test: it is answered 200 but stores nothing.
  EXPECT_EQ(Post(test).status, 200);
  EXPECT_EQ(Rows("SELECT count(*) FROM t_device"), "0");  // not even registered

  WarnDoc version;
  version.version = "1.2";
  // An unknown document version is refused with 400.
  EXPECT_EQ(Post(version).status, 400);
  const std::string log = Log();
  EXPECT_NE(log.find("Warning received (sending test)"), std::string::npos) << log;
  EXPECT_NE(log.find("Unknown warning version : postWarnings"), std::string::npos) << log;
}

TEST_F(KestrelWarningsTest, ChannelWarningIsStoredWithOneMailPerRule) {
  Start();
  RegisterRemoteUnit();
  WarnDoc doc;
  Ch ch;
  ch.state = "2";
  doc.devices[0].chs = {ch};
  // Without the communication item, only the channel item can make warnings.
  doc.devices[0].comm.reset();
  EXPECT_EQ(Post(doc).status, 200);
  // One channel item in state "2" yields two warning rows, both under logger warning id 5.
  EXPECT_EQ(Rows("SELECT type, status, event_date, logger_warning_id FROM t_warning ORDER BY id"),
            "7,1,1700000100,5 | 8,2,1700000400,5");
  // The channel's latest-information row points at the newest of those warnings.
  EXPECT_EQ(Rows("SELECT c.warning_id = (SELECT MAX(id) FROM t_warning) FROM "
                 "t_latest_device_info_ch c JOIN t_device d ON d.id = c.device_id WHERE "
                 "d.serial = '" +
                 Serial(warn_testing::kUnitSerial) + "' AND c.ch = 1"),
            "1");
  // Only the channel rule queues a mail; the battery rule adds no row here.
  EXPECT_EQ(Rows("SELECT type, status, mail_to, mail_cc, subject, body FROM t_sendmail"),
            "1,0,a@x,b@x,,[Warning] Base (Kestrel B-44: " + Serial(warn_testing::kBaseSerial) +
                "),Report of 2023-11-15 07:20:00\n\n"
                "G1 / Unit A (Kestrel R-66 " +
                Serial(warn_testing::kUnitSerial) +
                ")\n\n"
                "CH1\nCame and went\nWas: 30.5 degC above 30.0 degC\nJudged after 10 min\n"
                "At 2023-11-15 07:15\n\n-- end\n");

  // The same warning occurring, reported twice: stored and mailed once.
  WarnDoc occurring;
  occurring.devices[0].chs = {Ch{}};
  occurring.devices[0].chs[0].id = "6";
  occurring.devices[0].comm.reset();
  // One new warning and one new mail, on top of the first post's two warnings and one mail.
  EXPECT_EQ(Post(occurring).status, 200);
  EXPECT_EQ(Written(), "3,2,0");
  // The repeat finds the warning already stored: the counts stay as they were and the log reports
  // it ignored.
  EXPECT_EQ(Post(occurring).status, 200);
  EXPECT_EQ(Written(), "3,2,0");
  const std::string log = Log();
  EXPECT_NE(log.find("Warning received: ignore"), std::string::npos) << log;
}

// A base unit whose answer timed out posts the same warnings again while
// the first copy is still inside the server. Both copies are queued behind a
// write lock held by another connection, then it is released: the copy that
// comes second finds what the first stored, and stores and mails nothing.
TEST_F(KestrelWarningsTest, TwoCopiesInFlightAreStoredAndMailedOnce) {
  Start();
  RegisterRemoteUnit();
  WarnDoc doc;
  Ch ch;
  ch.state = "2";
  doc.devices[0].chs = {ch};
  doc.devices[0].comm.reset();
  KestrelRequest request;
  request.type = "postWarnings";
  request.serial = warn_testing::kBaseSerial;
  request.counters(1, 1);
  request.contentType = "text/xml";
  request.body = doc.xml();

  // A snapshot of the host's threads taken while idle. WaitForNewTimedWaits can then tell when two
  // more threads sit in timed waits, which means both copies are queued on the lock.
  const auto idle = server_->SettledThreads();
  ASSERT_FALSE(idle.empty()) << "the host's threads cannot be read";
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(database_.c_str(), &other), SQLITE_OK);
  // BEGIN IMMEDIATE takes the write lock, so neither copy can store anything until the COMMIT.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  httplodes_test::HttpClient first(server_->port(), 60000);
  httplodes_test::HttpClient second(server_->port(), 60000);
  // Send does not wait for the answer, so both copies are inside the server at once.
  first.Send(request.http());
  second.Send(request.http());
  // The result is kept and asserted only after the COMMIT. That way the lock is released, and the
  // server can finish both requests, even when the wait failed.
  const bool queued = server_->WaitForNewTimedWaits(idle, 2);
  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  ASSERT_TRUE(queued);
  // Both copies are answered 200; only the stored rows show that the second one was ignored.
  EXPECT_EQ(first.Read().status, 200);
  EXPECT_EQ(second.Read().status, 200);

  // Exactly the two rows that a single post makes.
  EXPECT_EQ(Rows("SELECT type, status, event_date, ch, logger_warning_id FROM t_warning "
                 "ORDER BY id"),
            "7,1,1700000100,1,5 | 8,2,1700000400,1,5");
  // The channel rule's mail; the battery rule has nothing to tell.
  EXPECT_EQ(Rows("SELECT mail_to, mail_cc, status FROM t_sendmail"), "a@x,b@x,,0");
  EXPECT_EQ(Rows("SELECT count(*) FROM t_battery"), "0");
  const std::string log = Log();
  EXPECT_NE(log.find("Warning received: ignore"), std::string::npos) << log;
}

TEST_F(KestrelWarningsTest, BatteryWarning) {
  Start();
  RegisterRemoteUnit();
  WarnDoc doc;
  // Only the battery item is left in the document, so any warning must come from it.
  doc.devices[0].chs.clear();
  doc.devices[0].comm.reset();
  doc.devices[0].battery = StateItem{"10", "1700000200", "1"};
  EXPECT_EQ(Post(doc).status, 200);
  // The battery item is stored as raw -1 with its warning flag set.
  EXPECT_EQ(Rows("SELECT battery_raw, is_warning_value FROM t_battery"), "-1,1");
  // The warning is of type 1 and is linked to that battery row.
  EXPECT_EQ(Rows("SELECT type, battery_id = (SELECT id FROM t_battery) FROM t_warning"), "1,1");
  // The fourth character of the unit's warning status becomes 1.
  EXPECT_EQ(Rows("SELECT substr(i.warning_status, 4, 1) FROM t_latest_device_info i JOIN "
                 "t_device d ON d.id = i.device_id WHERE d.serial = '" +
                 Serial(warn_testing::kUnitSerial) + "'"),
            "1");
  // The battery rule's mail has only its own recipient, in mail_cc.
  EXPECT_EQ(Rows("SELECT mail_cc FROM t_sendmail"), "c@x");
  // Unchanged: the battery rule queues nothing more.
  EXPECT_EQ(Post(doc).status, 200);
  // The repeat still adds a warning and a battery row, but the mail count stays at one.
  EXPECT_EQ(Written(), "2,1,2");
}

TEST_F(KestrelWarningsTest, FullReportWithoutDevicesIsIgnored) {
  Start();
  SettingsSpec noRemoteUnits;
  noRemoteUnits.groups.clear();
  ASSERT_EQ(Send(SettingsPost(noRemoteUnits, 1, 1)).status, 200);
  // With no remote unit registered, the empty full report has no device to speak of.
  ASSERT_EQ(Rows("SELECT count(*) FROM t_device WHERE is_logger = 1"), "0");
  WarnDoc empty;
  empty.type = "0";
  empty.devices.clear();
  EXPECT_EQ(Post(empty).status, 200);
  EXPECT_EQ(Written(), "0,0,0");
  const std::string log = Log();
  EXPECT_NE(log.find("Warning received: ignore"), std::string::npos) << log;
}

TEST_F(KestrelWarningsTest, RefusedAndCleanedPosts) {
  Start();
  RegisterRemoteUnit();
  WarnDoc twice;
  twice.devices[0].comm.reset();
  // Two devices with the same serial and different names in one document refuse the whole post,
  // and nothing at all is written.
  twice.devices.push_back(twice.devices[0]);
  twice.devices[1].name = "Copy";
  EXPECT_EQ(Post(twice).status, 500);
  EXPECT_EQ(Written(), "0,0,0");

  WarnDoc injected;
  // The character references decode to CR and LF. The stored subject keeps the text without them,
  // on one line.
  injected.baseName = "Base&#13;&#10;Bcc: evil@x";
  injected.devices[0].comm.reset();
  EXPECT_EQ(Post(injected).status, 200);
  EXPECT_EQ(Rows("SELECT subject FROM t_sendmail"),
            "[Warning] BaseBcc: evil@x (Kestrel B-44: " + Serial(warn_testing::kBaseSerial) + ")");
}

}  // namespace
}  // namespace system_test
