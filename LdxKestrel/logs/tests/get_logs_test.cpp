/*
 * Tests the read-back: path and body parsing into LogsArgument, the JSON document with its paging
 * and UTF-8 repair, the gzip answer, and GetLogs::run against a database the fixture fills through
 * ParseLogBody and StorePostedLogs, the same path a real upload takes.
 */
#include "LdxKestrel/logs/get_logs.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "LdxKestrel/logs/error_codes.h"
#include "LdxKestrel/logs/post_logs.h"
#include "LdxKestrel/logs/tests/logs_test_support.h"
#include "ldx/core/exception.h"
#include "testing/gunzip.h"
#include "testing/ldx_code.h"

namespace {

using namespace logs_testing;
using korvex::logs::GetLogs;
using korvex::logs::GetLogsResponse;
using korvex::logs::LogsArgument;
using testing_support::ThrownCode;

TEST(LogsArgument, SerialFromPath) {
  struct Case {
    std::string path;
    std::optional<uint32_t> serial;
    int code;  // -1: none
  };
  // "58000A" has six digits and fails on length; the "//" case keeps one trailing slash, so it has
  // five pieces with an empty last one and also fails on length rather than yielding no serial.
  const std::vector<Case> cases = {
      {"/kestrel/app/logs/", std::nullopt, -1},
      {"/kestrel/app/logs", std::nullopt, -1},
      {"/kestrel/app/logs/0058000a", 0x0058000Au, -1},
      {"/kestrel/app/logs/0058000A/", 0x0058000Au, -1},
      {"/kestrel/app/logs/58000A", std::nullopt, korvex::logs::kPathSerialLength},
      {"/kestrel/app/logs/0058000G", std::nullopt, korvex::logs::kPathSerialNotHex},
      {"/kestrel/app/logs/00000000", std::nullopt, korvex::logs::kPathSerialZero},
      {"/kestrel/app/logs//", std::nullopt, korvex::logs::kPathSerialLength},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::optional<uint32_t> got;
    // A code of -1 expects no throw and then compares the serial; nullopt is expected for the two
    // paths with only four pieces.
    EXPECT_EQ(ThrownCode([&] { got = LogsArgument::serialFromPath(c.path); }), c.code);
    if (c.code == -1) {
      EXPECT_EQ(got, c.serial);
    }
  }
}

TEST(LogsArgument, Keys) {
  // An empty body behaves as {}: only the default limit 50 and UTC comparison remain.
  const LogsArgument empty = LogsArgument::parse("/kestrel/app/logs/0058000A", "");
  EXPECT_EQ(empty.serial, 0x0058000Au);
  EXPECT_EQ(empty.condition.limit, 50u);
  EXPECT_TRUE(empty.condition.utc);
  EXPECT_FALSE(empty.condition.timeFrom || empty.condition.timeTo || empty.condition.firstId ||
               empty.condition.lastId);

  // The body serial may have fewer than eight digits, and an explicit limit 0 survives instead of
  // falling back to 50.
  const LogsArgument local = LogsArgument::parse(
      "/kestrel/app/logs/", R"({"serial":"58000a","firstLocaltime":500,"lastLocaltime":600,)"
                            R"("from":2,"to":9,"limit":0})");
  EXPECT_EQ(local.serial, 0x0058000Au);
  EXPECT_FALSE(local.condition.utc);
  EXPECT_EQ(local.condition.timeFrom, 500);
  EXPECT_EQ(local.condition.timeTo, 600);
  EXPECT_EQ(local.condition.firstId, 2u);
  EXPECT_EQ(local.condition.lastId, 9u);
  EXPECT_EQ(local.condition.limit, 0u);

  // The path's serial wins over the body's.
  EXPECT_EQ(LogsArgument::parse("/kestrel/app/logs/00000001", R"({"serial":"2"})").serial, 1u);
}

TEST(LogsArgument, BadKeys) {
  using namespace korvex::logs;
  // Each body breaks exactly one key; the path carries no serial, so the empty body fails on
  // serial. 4294967296 is 2^32, one past the largest uint32.
  const std::vector<std::pair<std::string, int>> cases = {
      {"", kArgSerial},
      {R"({"serial":"xyz"})", kArgSerial},
      {R"({"serial":"1","firstLocaltime":-1})", kArgFirstLocal},
      {R"({"serial":"1","lastLocaltime":"5"})", kArgLastLocal},
      {R"({"serial":"1","firstLocaltime":100,"lastLocaltime":50})", kArgLocalOrder},
      {R"({"serial":"1","first":1.5})", kArgFirst},
      {R"({"serial":"1","firstLocaltime":1,"first":2})", kArgFirstWithLocal},
      {R"({"serial":"1","last":4294967296})", kArgLast},
      {R"({"serial":"1","lastLocaltime":1,"last":2})", kArgLastWithLocal},
      {R"({"serial":"1","from":null})", kArgFrom},
      {R"({"serial":"1","to":true})", kArgTo},
      {R"({"serial":"1","limit":-5})", kArgLimit},
  };
  for (const auto& [body, code] : cases) {
    SCOPED_TRACE(body);
    EXPECT_EQ(ThrownCode([&] { LogsArgument::parse("/kestrel/app/logs/", body); }), code);
  }
}

TEST(GetLogsResponse, DocumentAndPaging) {
  GetLogs::Result rows = {
      {3, 2, 1003, 4003, "c"}, {2, 1, 1002, 4002, "b"}, {1, 1, 1001, 4001, "a"}};
  // With limit 0 all three rows appear in the given newest-first order and hasNext is false.
  EXPECT_EQ(GetLogsResponse::document(0x0058000A, 0, rows),
            R"({"status":200,"result":{"hasNext":false,"logs":[)"
            R"({"body":"c","category":2,"id":3,"localTime":4003,"utcTime":1003},)"
            R"({"body":"b","category":1,"id":2,"localTime":4002,"utcTime":1002},)"
            R"({"body":"a","category":1,"id":1,"localTime":4001,"utcTime":1001}],)"
            R"("serial":"0058000A"}})");
  // As many rows as the limit: the oldest is held back for the next page.
  EXPECT_EQ(GetLogsResponse::document(1, 3, rows).find(R"("id":1,)"), std::string::npos);
  EXPECT_NE(GetLogsResponse::document(1, 3, rows).find(R"("hasNext":true)"), std::string::npos);
  // A limit of 1 with one row pages it away entirely: an empty list with hasNext true.
  EXPECT_EQ(GetLogsResponse::document(1, 1, {rows[0]}),
            R"({"status":200,"result":{"hasNext":true,"logs":[],"serial":"00000001"}})");
  // Fewer rows than the limit means no next page.
  EXPECT_NE(GetLogsResponse::document(1, 4, rows).find(R"("hasNext":false)"), std::string::npos);
}

TEST(GetLogsResponse, BodiesStayJson) {
  // Nine bytes: quote, backslash and a zero byte must be escaped; 0xFF is no lead byte and gives
  // one U+FFFD; C3 A9 is a valid two-byte sequence and stays; the truncated E2 82 at the end gives
  // two U+FFFD.
  const GetLogs::Result rows = {{1, 0, 0, 0, std::string("q\"\\\0\xFF\xC3\xA9\xE2\x82", 9)}};
  const std::string doc = GetLogsResponse::document(1, 0, rows);
  EXPECT_NE(doc.find(R"("body":"q\"\\\u0000)"
                     "\xEF\xBF\xBD\xC3\xA9\xEF\xBF\xBD\xEF\xBF\xBD"
                     R"(")"),
            std::string::npos)
      << doc;
  picojson::value parsed;
  // The whole document must still parse as JSON.
  EXPECT_TRUE(picojson::parse(parsed, doc).empty());
}

TEST(GetLogsResponse, WritesGzipAndHeaderLines) {
  GetLogsResponse response;
  response.headerLines = {"stale"};
  // The pre-set "stale" line must be replaced, and the body must gunzip to the empty page.
  response.write(0x0058000A, 50, {});
  EXPECT_EQ(response.headerLines,
            (std::vector<std::string>{"Content-Encoding: gzip", "Access-Control-Allow-Origin: *",
                                      "Access-Control-Allow-Headers: *"}));
  EXPECT_EQ(testing_support::Gunzip(std::string(response.body.begin(), response.body.end())),
            R"({"status":200,"result":{"hasNext":false,"logs":[],"serial":"0058000A"}})");
}

class GetLogsQuery : public LogsDatabase {
 protected:
  void SetUp() override {
    LogsDatabase::SetUp();
    // Ids 1-50, serials 1-50, UTC 1001-1050, local 33401-33450.
    const Bytes frame = ElogsFrame(Records(1, 50));
    // Filling through the real upload path means ids come from StorePostedLogs numbering, starting
    // at 1.
    korvex::logs::StorePostedLogs(
        db(), nullptr, 5000, deviceId_,
        korvex::logs::ParseLogBody(frame.data(), static_cast<int32_t>(frame.size())));
  }

  GetLogs::Condition ForDevice() const {
    GetLogs::Condition c;
    c.deviceId = deviceId_;
    return c;
  }

  std::string Ids(const GetLogs::Condition& base) {
    GetLogs::Condition c = base;
    c.deviceId = deviceId_;
    std::string out;
    for (const auto& row : GetLogs::run(db(), nullptr, c)) {
      if (!out.empty()) out += ' ';
      out += std::to_string(row.id);
    }
    return out;
  }
};

TEST_F(GetLogsQuery, Conditions) {
  GetLogs::Condition c;
  c.limit = 3;
  // run itself returns the full limit; withholding the last row is done only by document.
  EXPECT_EQ(Ids(c), "50 49 48");
  c.limit = 0;
  EXPECT_EQ(GetLogs::run(db(), nullptr, ForDevice()).size(), 50u);
  c.firstId = 10;
  c.lastId = 12;
  EXPECT_EQ(Ids(c), "12 11 10");
  c = {};
  c.timeFrom = 1020;
  c.timeTo = 1021;
  // Bounds are inclusive: UTC 1020..1021 matches ids 20 and 21.
  EXPECT_EQ(Ids(c), "21 20");
  c.utc = false;  // the same numbers as local times match nothing
  EXPECT_EQ(Ids(c), "");
  // Local time is UTC plus 32400 in the fixture, so 33405..33406 selects ids 5 and 6.
  c.timeFrom = 1000 + 32400 + 5;
  c.timeTo = 1000 + 32400 + 6;
  EXPECT_EQ(Ids(c), "6 5");

  GetLogs::Condition other;
  other.deviceId = deviceId_ + 1;
  // Rows of another device id never show.
  EXPECT_TRUE(GetLogs::run(db(), nullptr, other).empty());
}

TEST_F(GetLogsQuery, Failures) {
  auto subCode = [&](GetLogs::Condition c, sqlite3* connection) {
    try {
      GetLogs::run(connection, nullptr, c);
    } catch (const ldx::Exception& e) {
      EXPECT_EQ(e.code, korvex::logs::kGetQuery);
      return e.subCode;
    }
    return 0;
  };
  GetLogs::Condition c = ForDevice();
  // The null connection is rejected first, then the reversed id and time ranges, each before any
  // SQL runs.
  EXPECT_EQ(subCode(c, nullptr), korvex::logs::kQueryNoConnection);
  c.firstId = 10;
  c.lastId = 5;
  EXPECT_EQ(subCode(c, db()), korvex::logs::kQueryIdRange);
  c = ForDevice();
  c.timeFrom = 6;
  c.timeTo = 5;
  EXPECT_EQ(subCode(c, db()), korvex::logs::kQueryTimeRange);

  // A cancel flag already set makes ExecSelect throw with code kGetQuery.
  ldx::Database::CancelFlag stop{true};
  EXPECT_EQ(ThrownCode([&] { GetLogs::run(db(), &stop, ForDevice()); }), korvex::logs::kGetQuery);
}

}  // namespace
