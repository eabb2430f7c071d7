// Base units post their event logs and radio state, and applications read
// the logs back, through the real host and LdxKestrel.so.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "LdxKestrel/testing/log_state_bodies.h"
#include "ldx/core/excerpt.h"
#include "testing/gunzip.h"
#include "testing/version8_database.h"
#include "tests/kestrel_server.h"

namespace system_test {
namespace {

using kestrel_testing::ElogsFrame;
using kestrel_testing::Emonr;
using kestrel_testing::Frames;
using kestrel_testing::KestrelRequest;
using kestrel_testing::LogRecords;
using kestrel_testing::SettingsPost;
using kestrel_testing::SettingsSpec;
using settings_testing::Bytes;
using settings_testing::kBaseSerial;
using settings_testing::PipitA;
using settings_testing::SerialOf;
using testing_support::Gunzip;

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class KestrelLogsStateTest : public KestrelServerTest {
 protected:
  // The rows of `sql`: columns joined by ',', rows by " | ".
  std::string Rows(const std::string& sql) const {
    sqlite3* db = nullptr;
    sqlite3_open_v2(database_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    std::string out = testing_support::DumpRows(db, sql);
    sqlite3_close(db);
    return out;
  }

  // A base unit whose settings are stored under counters (1, 1).
  void RegisterBaseUnit(const SettingsSpec& spec = {}) {
    ASSERT_EQ(Send(SettingsPost(spec, 1, 1)).status, 200);
  }

  httplodes_test::HttpResponse PostLogs(const Bytes& body) {
    KestrelRequest request;
    request.type = "postLogs";
    request.counters(1, 1);
    request.body.assign(body.begin(), body.end());
    return Send(request);
  }

  httplodes_test::HttpResponse GetLogs(const std::string& path, const std::string& body = "") {
    return client_->Exchange("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body);
  }

  std::string Logs() { return Rows("SELECT id, serial FROM t_kestrelb_log ORDER BY id"); }
};

TEST_F(KestrelLogsStateTest, PostedLogsAreStoredOnce) {
  StartServer();
  RegisterBaseUnit();
  const int64_t before = Now();
  EXPECT_EQ(PostLogs(ElogsFrame(LogRecords(1, 5))).status, 200);
  const int64_t after = Now();
  EXPECT_EQ(Logs(), "1,1 | 2,2 | 3,3 | 4,4 | 5,5");
  const std::string dates = Rows("SELECT DISTINCT receive_date FROM t_kestrelb_log");
  EXPECT_GE(std::stoll(dates), before);
  EXPECT_LE(std::stoll(dates), after);

  // Items 3-6, item 5 being the newest stored row: only 6 is new.
  EXPECT_EQ(PostLogs(ElogsFrame(LogRecords(3, 4))).status, 200);
  EXPECT_EQ(Logs(), "1,1 | 2,2 | 3,3 | 4,4 | 5,5 | 6,6");
  // Two items equal to the newest row: it is held already, nothing is stored.
  const auto six = LogRecords(6, 1)[0];
  EXPECT_EQ(PostLogs(ElogsFrame({six, six})).status, 200);
  EXPECT_EQ(Rows("SELECT count(*) FROM t_kestrelb_log"), "6");
  // Two frames: the items of both.
  EXPECT_EQ(PostLogs(Frames({ElogsFrame(LogRecords(20, 1)), ElogsFrame(LogRecords(21, 2))})).status,
            200);
  EXPECT_EQ(Rows("SELECT group_concat(serial) FROM t_kestrelb_log WHERE id > 6"), "20,21,22");
  // An answer that is not a success.
  EXPECT_EQ(PostLogs(ElogsFrame(LogRecords(30, 1), "0002-0001")).status, 400);
  EXPECT_EQ(Rows("SELECT count(*) FROM t_kestrelb_log"), "9");
}

TEST_F(KestrelLogsStateTest, ALatePostStoresOnlyEntriesNotHeld) {
  StartServer();
  RegisterBaseUnit();
  ASSERT_EQ(PostLogs(ElogsFrame(LogRecords(1, 5))).status, 200);
  ASSERT_EQ(PostLogs(ElogsFrame(LogRecords(6, 2))).status, 200);
  // Older than the newest entry (7), which it does not hold: 2-4 are stored
  // already; 4 again at another log time and 40, never seen, are new.
  auto otherTime = LogRecords(4, 1)[0];
  otherTime.utc = 500;
  auto unseen = LogRecords(40, 1)[0];
  unseen.utc = 900;
  auto late = LogRecords(2, 3);
  late.push_back(otherTime);
  late.push_back(unseen);
  const auto reply = PostLogs(ElogsFrame(late));
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(Rows("SELECT id, serial, log_utc FROM t_kestrelb_log WHERE id > 5 ORDER BY id"),
            "6,6,1006 | 7,7,1007 | 8,4,500 | 9,40,900");
  // Its first four again, without the newest entry: everything is held.
  late.pop_back();
  EXPECT_EQ(PostLogs(ElogsFrame(late)).status, 200);
  EXPECT_EQ(Rows("SELECT count(*) FROM t_kestrelb_log"), "9");
}

TEST_F(KestrelLogsStateTest, AnEntryIsHeldOnlyWhenItIsTheSameEntry) {
  StartServer();
  RegisterBaseUnit();
  ASSERT_EQ(PostLogs(ElogsFrame(LogRecords(1, 5))).status, 200);
  // After a reset the device logs serials 1-3 at the same log times again,
  // with other events.
  auto reset = LogRecords(1, 3);
  for (auto& r : reset) {
    r.category = 2;
    r.body = "reset " + std::to_string(r.serial);
  }
  auto otherBody = LogRecords(5, 1);
  otherBody[0].body = "event 5 (changed)";
  const std::string before = "1,1,1 | 2,1,2 | 3,1,3 | 4,1,4 | 5,1,5";
  const struct {
    const char* name;
    std::vector<kestrel_testing::LogRecord> posted;
    const char* added;  // rows: id, category, serial
    const char* counts;
  } cases[] = {
      {"a true resend", LogRecords(1, 5), "", "entries=0 held=5"},
      {"a reset device: log times and serials again, other events", reset,
       " | 6,2,1 | 7,2,2 | 8,2,3", "entries=3 held=0"},
      {"the same again", reset, "", "entries=0 held=3"},
      {"the newest row's time and serial with another body, and a new entry",
       {otherBody[0], LogRecords(6, 1)[0]}, " | 9,1,5 | 10,1,6", "entries=2 held=0"},
      {"old entries around a held one", {LogRecords(2, 1)[0], reset[1], LogRecords(7, 1)[0]},
       " | 11,1,7", "entries=1 held=2"},
  };
  std::string rows = before;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = PostLogs(ElogsFrame(c.posted));
    EXPECT_EQ(reply.status, 200) << reply.body;
    rows += c.added;
    EXPECT_EQ(Rows("SELECT id, category, serial FROM t_kestrelb_log ORDER BY id"), rows);
  }
  EXPECT_EQ(server_->Terminate(), 0);
  std::vector<std::string> expected = {"entries=5 held=0"};
  for (const auto& c : cases) expected.push_back(c.counts);
  EXPECT_EQ(LinesAfter(server_->Stderr(), "success : postLogs "), expected);
}

// A log body is the base unit's bytes: text in its own code page, binary,
// or nothing. The database the updater makes keeps text in UTF-16, and bytes
// that are not UTF-8 change on the way in; a resend is held all the same,
// and a reader gets the body as the database keeps it.
TEST_F(KestrelLogsStateTest, EveryBodyIsStoredOnceAndItsResendHeld) {
  ASSERT_EQ(Rows("PRAGMA encoding"), "UTF-16le");
  StartServer();
  RegisterBaseUnit();
  const struct {
    const char* name;
    std::string body;
    std::string read;  // the body in the reader's JSON
  } cases[] = {
      {"ASCII", "upper temperature limit", "\"upper temperature limit\""},
      {"UTF-8 Japanese", "\u4E0A\u9650\u6E29\u5EA6", "\"\u4E0A\u9650\u6E29\u5EA6\""},
      // Shift_JIS for the same words: each byte that cannot be UTF-8 read as
      // the code point of its value, what cannot be read at all as U+FFFD.
      {"Shift_JIS", "\x89\xB7\x93\x78\x8F\xE3\x8C\xC0",
       "\"\u0089\u00B7\u0093x\u008F\u00CC\uFFFD\""},
      {"bytes 0x00 and 0xFF", std::string("a\0b\xFF", 4), "\"a\\u0000b\uFFFD\""},
      {"empty", "", "\"\""},
  };
  std::vector<std::string> expected;
  uint16_t serial = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto entry = LogRecords(serial++, 1)[0];
    entry.category = 3;
    entry.body = c.body;
    for (int post = 0; post < 2; ++post) {
      const auto reply = PostLogs(ElogsFrame({entry}));
      EXPECT_EQ(reply.status, 200) << reply.body;
    }
    EXPECT_EQ(Rows("SELECT count(*) FROM t_kestrelb_log WHERE serial = " +
                   std::to_string(entry.serial)),
              "1");
    expected.insert(expected.end(), {"entries=1 held=0", "entries=0 held=1"});
  }
  const std::string logs = Gunzip(
      GetLogs("/kestrel/app/logs/" + korvex::Format("%08X", kBaseSerial), R"({"limit":0})").body);
  int id = 1;
  for (const auto& c : cases) {
    EXPECT_NE(logs.find(R"({"body":)" + c.read + R"(,"category":3,"id":)" + std::to_string(id++)),
              std::string::npos)
        << c.name << " in " << logs;
  }
  EXPECT_EQ(server_->Terminate(), 0);
  EXPECT_EQ(LinesAfter(server_->Stderr(), "success : postLogs "), expected);
}

TEST_F(KestrelLogsStateTest, LogsAreReadBackAsGzipJson) {
  StartServer();
  RegisterBaseUnit();
  ASSERT_EQ(PostLogs(ElogsFrame(LogRecords(1, 2))).status, 200);
  const std::string serial = korvex::Format("%08X", kBaseSerial);

  const auto reply = GetLogs("/kestrel/app/logs/" + serial);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.Header("content-encoding"), "gzip");
  EXPECT_EQ(reply.Header("access-control-allow-origin"), "*");
  EXPECT_EQ(reply.Header("access-control-allow-headers"), "*");
  EXPECT_EQ(reply.Header("content-type"), "application/json");
  EXPECT_EQ(Gunzip(reply.body),
            R"({"status":200,"result":{"hasNext":false,"logs":[)"
            R"({"body":"event 2","category":1,"id":2,"localTime":33402,"utcTime":1002},)"
            R"({"body":"event 1","category":1,"id":1,"localTime":33401,"utcTime":1001}],)"
            R"("serial":")" +
                serial + R"("}})");

  // 50 rows: a page of 49 and more to come; "limit": 0 reads all.
  ASSERT_EQ(PostLogs(ElogsFrame(LogRecords(3, 48))).status, 200);
  const std::string page = Gunzip(GetLogs("/kestrel/app/logs/" + serial).body);
  EXPECT_NE(page.find(R"("hasNext":true)"), std::string::npos);
  EXPECT_NE(page.find(R"("id":2,)"), std::string::npos);
  EXPECT_EQ(page.find(R"("id":1,)"), std::string::npos);
  const std::string all =
      Gunzip(GetLogs("/kestrel/app/logs/", R"({"serial":")" + serial + R"(","limit":0})").body);
  EXPECT_NE(all.find(R"("id":1,)"), std::string::npos);
  EXPECT_NE(all.find(R"("hasNext":false)"), std::string::npos);

  EXPECT_EQ(Gunzip(GetLogs("/kestrel/app/logs/0000ABCD").body),
            R"({"status":200,"result":{"hasNext":false,"logs":[],"serial":"0000ABCD"}})");
  EXPECT_EQ(GetLogs("/kestrel/app/logs/000ABCD").status, 500);
  EXPECT_EQ(GetLogs("/kestrel/app/logs/" + serial, R"({"first":1,"firstLocaltime":500})").status,
            500);

  // Bodies nested far past the reader's bound, and a number beyond a
  // double, are refused like any other malformed body, and the host goes on.
  std::string objects, arrays, mixed;
  for (int i = 0; i < 100000; ++i) {
    objects += R"({"a":)";
    arrays += "[";
    mixed += i % 2 == 0 ? "[" : R"({"a":)";
  }
  // A syntax error early in a long line quotes a short excerpt of it.
  const std::string longLine = R"({"limit":)" + std::string(1 << 20, 'x') + "}";
  for (const std::string& body :
       {objects, arrays, mixed, std::string(R"({"limit":1e400})"), longLine}) {
    const auto refused = GetLogs("/kestrel/app/logs/" + serial, body);
    EXPECT_EQ(refused.status, 500) << body.substr(0, 20);
    EXPECT_EQ(refused.body, "") << body.substr(0, 20);
  }
  EXPECT_EQ(GetLogs("/kestrel/app/logs/" + serial).status, 200);
  const std::string log = server_->Stderr();
  EXPECT_NE(log.find("syntax error: nesting too deep"), std::string::npos) << log;
  EXPECT_NE(log.find("syntax error: number out of range"), std::string::npos) << log;
  const std::string excerpt =
      "syntax error at line 1 near: " + std::string(korvex::kExcerptBytes, 'x') +
      korvex::kExcerptCut;
  const size_t at = log.find(excerpt);
  ASSERT_NE(at, std::string::npos) << log.substr(0, 2000);
  EXPECT_LT(log.find('\n', at) - at, 512u) << "the console line goes on past the excerpt";
}

// Settings whose registration records state posts: groups G1 (two remote
// units) and G2 (one), each unit numbered within its group.
SettingsSpec StateSettings(bool recordState = true) {
  SettingsSpec spec;
  spec.headerFlag = recordState;
  auto unit = [](uint32_t serial, uint8_t number) {
    auto u = PipitA(serial, "u" + std::to_string(number));
    u.edit = [number](Bytes& b) { b[3] = number; };
    return u;
  };
  spec.groups = {
      {"G1", {unit(SerialOf(66, 0x10), 1), unit(SerialOf(66, 0x11), 2)}, 0x0807060504030201},
      {"G2", {unit(SerialOf(66, 0x12), 1)}, 0xA7A6A5A4A3A2A1A0}};
  return spec;
}

TEST_F(KestrelLogsStateTest, StateIsStoredPerGroup) {
  StartServer();
  RegisterBaseUnit(StateSettings());
  auto post = [&](int32_t regCnt) {
    KestrelRequest request;
    request.type = "postState";
    request.counters(1, regCnt);
    const Bytes body = Frames({Emonr{2, {5}, {0xFF}, {0xFF}, {}, 0, "1700000200"}.frame(),
                               Emonr{1, {3, 0}, {90, 0xFF}, {0, 0}, {}, 0, "1700000100"}.frame()});
    request.body.assign(body.begin(), body.end());
    return Send(request);
  };
  EXPECT_EQ(post(1).status, 200);
  EXPECT_EQ(
      Rows("SELECT id, group_id, reg_cnt, group_reg_cnt FROM t_kestrelb_emonr ORDER BY rowid"),
      "1,0102030405060708,1,1 | 1,A0A1A2A3A4A5A6A7,1,1");
  EXPECT_EQ(Rows("SELECT d.serial, r.rssi_raw, r.rssi FROM t_rssi r JOIN t_device d ON "
                 "d.id = r.device_id ORDER BY r.id"),
            korvex::Format("%08X,90,3 | %08X,-1,-1 | %08X,0,0", SerialOf(66, 0x10),
                           SerialOf(66, 0x11), SerialOf(66, 0x12)));
  EXPECT_EQ(Rows("SELECT d.serial, b.battery FROM t_battery b JOIN t_device d ON "
                 "d.id = b.device_id"),
            korvex::Format("%08X,3", SerialOf(66, 0x10)));

  // Again: id 2, counters kept, no new battery row.
  EXPECT_EQ(post(1).status, 200);
  EXPECT_EQ(Rows("SELECT id, group_reg_cnt FROM t_kestrelb_emonr WHERE id = 2"), "2,1 | 2,1");
  EXPECT_EQ(Rows("SELECT count(*) FROM t_battery"), "1");
}

TEST_F(KestrelLogsStateTest, StateIgnoredOrRefused) {
  StartServer();
  RegisterBaseUnit(StateSettings(false));
  KestrelRequest request;
  request.type = "postState";
  request.counters(1, 1);
  Bytes body =
      Frames({Emonr{1, {3, 0}, {90, 0xFF}, {0, 0}}.frame(), Emonr{2, {5}, {0xFF}, {0xFF}}.frame()});
  request.body.assign(body.begin(), body.end());
  const auto ignored = Send(request);
  EXPECT_EQ(ignored.status, 200);
  EXPECT_EQ(Rows("SELECT count(*) FROM t_kestrelb_emonr"), "0");

  // A group beyond the registration's groups.
  ASSERT_EQ(Send(SettingsPost(StateSettings(), 1, 2)).status, 200);
  request.counters(1, 2);
  body =
      Frames({Emonr{1, {3, 0}, {90, 0xFF}, {0, 0}}.frame(), Emonr{3, {5}, {0xFF}, {0xFF}}.frame()});
  request.body.assign(body.begin(), body.end());
  EXPECT_EQ(Send(request).status, 500);
  EXPECT_EQ(Rows("SELECT (SELECT count(*) FROM t_kestrelb_emonr) + (SELECT count(*) FROM t_rssi)"),
            "0");
}

}  // namespace
}  // namespace system_test
