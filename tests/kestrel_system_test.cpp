// Base units against the whole server: registration, settings, operation
// requests, the firmware gate, factory failures and the request deadline.
#include <chrono>

#include "ldx/core/excerpt.h"
#include "tests/kestrel_server.h"

namespace system_test {
namespace {

using kestrel_testing::SettingsPost;
using kestrel_testing::SettingsSpec;
using settings_testing::kBaseSerial;
using settings_testing::kPipitA1Serial;
using settings_testing::kPipitA2Serial;
using settings_testing::PipitA;

using KestrelSystemTest = KestrelDataTest;

TEST_F(KestrelSystemTest, NewBaseUnitIsAskedForItsSettingsAndStoredWithItsRemoteUnits) {
  StartServer();
  HttpResponse ask = Send(KestrelRequest{});
  EXPECT_EQ(ask.status, 200);
  EXPECT_EQ(ask.Header("x-korvex-next-command"), "postSettings");
  EXPECT_EQ(ask.Header("content-type"), "application/octet-stream");
  EXPECT_EQ(Devices(), Serial(kBaseSerial) + "\n");

  SettingsSpec spec;
  spec.name = "Hall";
  spec.groups = {{"G1", {PipitA(kPipitA2Serial, "door")}}, {"G2", {PipitA(kPipitA1Serial, "roof")}}};
  HttpResponse post = Send(SettingsPost(spec, 3, 5));
  EXPECT_EQ(post.status, 200) << post.body;
  EXPECT_EQ(post.Header("x-korvex-next-command"), "");
  EXPECT_EQ(Settings(), "0 3\n1 5\n");
  EXPECT_EQ(Devices(), Serial(kBaseSerial) + "\n" + Serial(kPipitA2Serial) + "\n" +
                           Serial(kPipitA1Serial) + "\n");
  EXPECT_EQ(Dump("SELECT name, group_name, parent_id FROM t_device_property ORDER BY id"),
            "Hall  0\ndoor G1 1\nroof G2 1\n");
  EXPECT_EQ(Dump("SELECT device_id, ch FROM t_latest_device_info_ch ORDER BY device_id, ch"),
            "2 1\n2 2\n3 1\n");

  HttpResponse again = Send(KestrelRequest{}.counters(3, 5));
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.Header("x-korvex-next-command"), "none");
  EXPECT_EQ(Send(KestrelRequest{}.counters(3, 6)).Header("x-korvex-next-command"),
            "postSettings");

  KestrelRequest result;
  result.type = "postOperationResult";
  result.body = "anything";
  EXPECT_EQ(Send(result).status, 200);

  EXPECT_EQ(server_->Terminate(), 0);
  const std::string log = server_->Stderr();
  EXPECT_NE(log.find("INFO"), std::string::npos);
  EXPECT_NE(log.find("Settings received"), std::string::npos) << log;
  EXPECT_NE(log.find("success : postSettings"), std::string::npos) << log;
  EXPECT_NE(log.find("none : getOperationRequest"), std::string::npos) << log;
}

TEST_F(KestrelSystemTest, PartialPostIsCompletedFromTheStoredSettingsOfItsCounters) {
  StartServer();
  SettingsSpec spec;
  spec.groups = {{"G1", {PipitA(kPipitA2Serial, "door")}}};
  ASSERT_EQ(Send(SettingsPost(spec, 3, 5)).status, 200);
  const std::string stored = Written();

  // Without registration data, under a registration counter that is not
  // the stored one: asked for everything, nothing written.
  SettingsSpec partial = spec;
  partial.withRegistration = false;
  partial.name = "Renamed";
  HttpResponse stale = Send(SettingsPost(partial, 4, 4));
  EXPECT_EQ(stale.status, 412);
  EXPECT_EQ(stale.Header("x-korvex-next-command"), "postSettings");
  EXPECT_EQ(Written(), stored);

  // A failed system command under a system counter that is not stored: 412.
  SettingsSpec failedCommand = spec;
  failedCommand.rcurpStatus = "0002-0001";
  EXPECT_EQ(Send(SettingsPost(failedCommand, 2, 5)).status, 412);
  EXPECT_EQ(Written(), stored);

  // Matching counters: the registration comes from the stored settings.
  HttpResponse completed = Send(SettingsPost(partial, 4, 5));
  EXPECT_EQ(completed.status, 200) << completed.body;
  EXPECT_EQ(Settings(), "0 3\n0 4\n1 5\n");
  EXPECT_EQ(Dump("SELECT name FROM t_device_property ORDER BY id"), "Base\ndoor\nRenamed\n");
  EXPECT_EQ(Dump("SELECT count(*) FROM t_device WHERE serial = '" + Serial(kPipitA2Serial) + "'"),
            "1\n");
  EXPECT_EQ(server_->Terminate(), 0);
}

TEST_F(KestrelSystemTest, FirmwareGateAndFactoryFailures) {
  StartServer();
  struct Case {
    std::string name;
    KestrelRequest request;
    int status;
    std::string logged;  // a text of the Error message
  };
  KestrelRequest old;
  old.userAgent = "KestrelB/R.01.00.14";
  // Leading zeros keep the build old however long: the text quotes a cut.
  KestrelRequest longOld;
  longOld.userAgent = "KestrelB/R.01.00." + std::string(2000, '0') + "14";
  KestrelRequest noSlash;
  noSlash.userAgent = "KestrelB";
  KestrelRequest unknownType;
  unknownType.type = "GetOperationRequest";
  KestrelRequest noApiVersion;
  noApiVersion.apiVersion = std::nullopt;
  KestrelRequest negativeCounter;
  negativeCounter.regCnt = "-1";
  KestrelRequest hugeLength;
  hugeLength.extraHeaders = {"Content-Length: 2147483648"};
  const Case cases[] = {
      {"old firmware", old, 400,
       "The base unit's firmware R.01.00.14 is too old: update it to R.01.00.15 or later : "
       "getOperationRequest"},
      {"old firmware with a long version", longOld, 400,
       "The base unit's firmware R.01.00." + std::string(korvex::kExcerptBytes - 8, '0') +
           korvex::kExcerptCut + " is too old"},
      {"no slash", noSlash, 500,
       "error code=500700: the User-Agent names no firmware version (no \"/\" in it) : "
       "getOperationRequest"},
      {"unknown type", unknownType, 500, "Serious Error"},
      {"no API version", noApiVersion, 500, "Serious Error"},
      {"negative counter", negativeCounter, 500, "Serious Error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponse response = Send(c.request);
    EXPECT_EQ(response.status, c.status);
    if (c.logged == "Serious Error") {
      EXPECT_EQ(response.body, "Serious Error");
    }
  }
  // R.01.00.15 and texts that are no old build number pass the gate.
  for (const char* agent : {"KestrelB/R.01.00.15", "KestrelB/R.01.00.", "KestrelB/R.01.00.1a",
                            "KestrelB/R.02.00.01"}) {
    KestrelRequest passes;
    passes.userAgent = agent;
    EXPECT_EQ(Send(passes).status, 200) << agent;
  }
  EXPECT_EQ(server_->Terminate(), 0);
  const std::string log = server_->Stderr();
  for (const Case& c : cases) EXPECT_NE(log.find(c.logged), std::string::npos) << c.name;
  // Only the base unit of the passing requests was registered.
  EXPECT_EQ(Devices(), Serial(kBaseSerial) + "\n");
}

// A write lock held by another process past the request's deadline: the
// request waits for it until its own deadline, longer than the database
// layer's busy time-out of 5 s, and then ends with its cancel, not with a
// database failure (503), having written nothing.
TEST_F(KestrelSystemTest, RequestPastItsDeadlineWhileTheDatabaseIsLockedWritesNothing) {
  timeout_ = 6;
  StartServer();
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(database_.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  const auto sent = std::chrono::steady_clock::now();
  httplodes_test::HttpClient patient(server_->port(), 120000);
  HttpResponse response = patient.Exchange(SettingsPost(SettingsSpec{}, 3, 5).http());
  const auto waited = std::chrono::steady_clock::now() - sent;
  sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_EQ(response.status, 500) << response.body;
  EXPECT_GE(waited, std::chrono::seconds(timeout_));
  EXPECT_EQ(Devices(), "");
  EXPECT_EQ(Settings(), "");
  EXPECT_EQ(server_->Terminate(), 0);
  EXPECT_NE(server_->Stderr().find("Cancel : postSettings"), std::string::npos)
      << server_->Stderr();
  EXPECT_EQ(server_->Stderr().find("SQL-5"), std::string::npos) << server_->Stderr();
}

}  // namespace
}  // namespace system_test
