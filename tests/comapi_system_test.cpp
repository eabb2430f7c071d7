// The client API over real HTTP: the real host process with the real router,
// browser and client API plug-ins, on a version-8 database filled through
// the database layer.
#include <gtest/gtest.h>
#include <picojson.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "HttpLodes/tests/http_client.h"
#include "LdxComApi/apiChart/chart_data_key.h"
#include "LdxComApi/tests/chart_scene.h"
#include "UpdateLdDb/testing/schema_fixture.h"
#include "ldx/core/excerpt.h"
#include "ldx/plugin/db/t_battery.h"
#include "ldx/plugin/db/t_ch_property.h"
#include "ldx/plugin/db/t_device.h"
#include "ldx/plugin/db/t_device_property.h"
#include "ldx/plugin/db/t_latest_device_info.h"
#include "ldx/plugin/db/t_latest_device_info_ch.h"
#include "ldx/plugin/db/t_warning.h"
#include "testing/gunzip.h"
#include "testing/temp_dir.h"
#include "tests/api_host_layout.h"
#include "tests/server_process.h"
#include "tests/system_settings.h"

namespace system_test {
namespace {

using httplodes_test::HttpClient;
using httplodes_test::HttpResponse;
using httplodes_test::MakeRequest;
namespace fs = std::filesystem;
namespace db = ldx::Database;

// The client API's own settings besides the chart value limit.
constexpr char kSettings[] =
    "Plugin-ApplicationName=\"Lodestar\"\n"
    "Plugin-ApplicationVersion=1.30\n";

// The content type every plain JSON reply is expected to carry, also when the request asked for
// gzip and the reply stays uncompressed.
constexpr char kPlainHeader[] = "application/json";

// What Seed varies per logger: brace-initialised in field order, so {serial} alone gives a listed
// logger with a battery row, and a later test uses the second and third fields to make loggers the
// device list must skip.
struct Logger {
  // Written into the database as eight upper-case hex digits, which is the text the API answers
  // and matches against.
  uint32_t serial;
  int is_logger = 1;
  // When false, Seed writes no battery row and leaves the latest-information battery id at 0.
  bool battery = true;
};

// Each test lays out its own host in a temporary home, seeds the database before starting the
// host, and talks to it over HTTP; a test may start the host several times, each time with a fresh
// settings file.
class ComApiSystemTest : public ::testing::Test {
 protected:
  // plugins_ and data_ are the folders that StartServerWith passes to the host, so they must name
  // the same folders the layout uses.
  void SetUp() override {
    root_ = home_.path();
    plugins_ = root_ / "plugins";
    data_ = root_ / "data";
    LayOutApiHost(root_, fs::path(BinDir()) / "LdxFinchw.so");
  }

  // The client API's own settings always come first; callers replace only the chart value part,
  // and passing "" leaves the limit out entirely.
  void StartServer(const std::string& extra_settings = "ChartValueApi-Limit=1000\n") {
    StartServerWith(std::string(kSettings) + extra_settings);
  }

  // Each start gets a folder of its own for the host's port file and output.
  void StartServerWith(const std::string& settings) {
    // The previous host object is dropped before its settings file is rewritten and a new one is
    // started.
    server_.reset();
    WriteSystemSettings(data_, settings);
    // starts_ counts up from 1, so the first start runs in "run1", the second in "run2", and an
    // old port file is never read again.
    const fs::path run = root_ / ("run" + std::to_string(++starts_));
    fs::create_directories(run);
    server_ = std::make_unique<ServerProcess>(
        run.string(),
        std::vector<std::string>{"--plugin-dir", plugins_.string(), "--data-dir", data_.string(),
                                 "--texts", (root_ / "none.txt").string()});
  }

  // A fresh connection per call to the port of the current host, so calls still work after a
  // restart on another port.
  HttpResponse Post(const std::string& path, const std::string& body,
                    const std::string& headers = "") {
    // Dereferences server_: every Post must come after a StartServer.
    HttpClient client(server_->port());
    return client.Exchange(MakeRequest("POST", path, headers, body));
  }

  // A logger with two channels through the database layer: ch 1 a
  // temperature with the raw value 1235 and an upper-limit warning, ch 2 a
  // humidity without a value.
  void Seed(const Logger& logger) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((data_ / "Database" / "Lodestar.db3").c_str(), &raw), SQLITE_OK);
    db::Handle handle(raw);
    // Eight hex digits plus the terminating zero; 0x5214AB12 becomes "5214AB12" and 1 becomes
    // "00000001".
    char serial[9];
    std::snprintf(serial, sizeof serial, "%08X", logger.serial);
    db::t_device::Row device;
    device.serial = serial;
    device.model_code = 9;
    device.dest_code = 1;
    device.is_logger = logger.is_logger;
    device.type = 0;
    device.is_deleted = 0;
    db::InsertDevice::Exec(raw, nullptr, device);
    // Each insert's row id links the rows that follow, so the inserts must stay in this order on
    // the same connection.
    const auto device_id = static_cast<uint32_t>(sqlite3_last_insert_rowid(raw));

    db::t_device_property::Row property;
    property.parent_id = 0;
    // The embedded quotes check that the reply escapes them, as in "Room \"5214AB12\"".
    property.name = std::string("Room \"") + serial + "\"";
    property.group_name = "Lab";
    property.model = "FW-1";
    property.sensor_type = 0;
    property.time_diff = 540;
    property.std_bias = 0;
    property.dst_bias = -60;
    property.timezone = "Tokyo";
    db::InsertDeviceProperty::Exec(raw, nullptr, property);
    const auto property_id = static_cast<uint32_t>(sqlite3_last_insert_rowid(raw));

    // Stays 0 without a battery row, and that is what the latest information stores.
    uint32_t battery_id = 0;
    if (logger.battery) {
      db::t_battery::Row battery;
      battery.device_id = device_id;
      battery.event_date = 1700000000;
      battery.battery_raw = 3;
      battery.battery = 4;
      battery.ext_ps_status = 0;
      battery.is_warning_value = 0;
      db::InsertBattery::Exec(raw, nullptr, battery);
      battery_id = static_cast<uint32_t>(sqlite3_last_insert_rowid(raw));
    }

    // The warning row is inserted before the channels so that ch 1 can point at its id.
    db::t_warning::Row warning;
    warning.device_id = device_id;
    warning.device_property_id = property_id;
    warning.type = 7;
    warning.status = 7;
    warning.event_date = 1700000000;
    warning.request_date = 1700000000;
    warning.ch = 1;
    warning.ch_property_id = 0;
    warning.logger_warning_id = 0;
    // The same raw value as ch 1's recorded value, so the warning and the reading agree.
    warning.value_raw = 1235;
    warning.battery_id = 0;
    warning.rssi_id = 0;
    warning.location_id = 0;
    warning.ex_contact_id = 0;
    db::InsertWarning::Exec(raw, nullptr, warning);
    const auto warning_id = static_cast<uint32_t>(sqlite3_last_insert_rowid(raw));

    db::t_latest_device_info::Row info;
    info.device_id = device_id;
    info.device_property_id = property_id;
    info.battery_id = battery_id;
    info.rssi_id = 0;
    info.location_id = 0;
    info.ex_contact_id = 0;
    info.rec_status = 0;
    info.warning_status = "1000000000000000";
    info.has_warning_setting = 1;
    info.last_data_date = 1700000600;
    info.last_settings_date = 1690000000;
    info.settings_id = 0;
    info.last_access_date = 1700000600;
    db::InsertLatestDeviceInfo::Exec(raw, nullptr, info);

    // Ch 1 has a value and the warning, ch 2 neither; the reply shows the second as "value" : null
    // with "warn_status" : "none".
    const struct {
      uint32_t ch;
      int type;
      int has_value;
      uint32_t raw_value;
      uint32_t warning;
    } channels[] = {{1, 13, 1, 1235, warning_id}, {2, 208, 0, 0, 0}};
    for (const auto& c : channels) {
      db::t_ch_property::Row ch;
      ch.name = "ch" + std::to_string(c.ch);
      ch.interval = 600;
      ch.type = c.type;
      ch.scale_slope = "";
      ch.scale_intercept = "";
      ch.scale_significant_digits = 0;
      ch.scale_significant_unit = "";
      ch.upper_limit_is_enabled = 0;
      ch.lower_limit_is_enabled = 0;
      ch.upper_limit_raw = 0;
      ch.lower_limit_raw = 0;
      db::InsertChProperty::Exec(raw, nullptr, ch);
      db::t_latest_device_info_ch::Row latest;
      latest.device_id = device_id;
      latest.ch = c.ch;
      // The row id of the channel property just inserted, read before any other insert.
      latest.ch_property_id = static_cast<uint32_t>(sqlite3_last_insert_rowid(raw));
      latest.is_deleted = 0;
      latest.has_value = c.has_value;
      latest.rec_first_data_time = 1700000000;
      latest.rec_last_data_time = 1700000600;
      latest.rec_data_raw = c.raw_value;
      latest.has_current_value = 0;
      latest.current_data_state = 0;
      latest.current_data_state_time = 0;
      latest.current_first_data_time = 0;
      latest.current_last_data_time = 0;
      latest.current_data_raw = 0;
      latest.warning_id = c.warning;
      db::InsertLatestDeviceInfoCh::Exec(raw, nullptr, latest);
    }
  }

  testing_support::TempHome home_;
  fs::path root_, plugins_, data_;
  std::unique_ptr<ServerProcess> server_;
  // Counts host starts, naming each run folder.
  int starts_ = 0;
};

// The reply is checked whole: the settings' name and version, the database version, a host name
// without dots or quotes, and no compression although gzip was offered.
TEST_F(ComApiSystemTest, EnvironmentDescribesTheInstallation) {
  StartServer();
  const HttpResponse reply = Post("/api/env/?kxlo-api1", "", "Accept-Encoding: gzip\r\n");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.Header("content-encoding"), "");
  EXPECT_EQ(reply.Header("content-type"), kPlainHeader);
  EXPECT_EQ(reply.Header("access-control-allow-origin"), "*");
  EXPECT_TRUE(std::regex_match(
      reply.body,
      std::regex(R"(\{"applicationName":"Lodestar","applicationVersion":"1.30","company":"KORVEX",)"
                 R"("databaseVersion":8,"hostName":"[^".]*","language":"JPN"\})")))
      << reply.body;
  EXPECT_EQ(server_->Terminate(), 0);
}

TEST_F(ComApiSystemTest, EnvironmentWithoutTheApplicationNameIsAnError) {
  // The application name line is cut out of the settings, leaving the version and the chart value
  // limit.
  StartServerWith(
      std::regex_replace(std::string(kSettings), std::regex("Plugin-ApplicationName=.*\n"), "") +
      "ChartValueApi-Limit=1000\n");
  const HttpResponse reply = Post("/api/env/?kxlo-api1", "");
  EXPECT_EQ(reply.status, 200);
  // The error is sent with HTTP status 200; the failure shows only in the body's own "status" of
  // 500.
  EXPECT_EQ(reply.body, R"({"errors":[{"code":201205,"msg":"error code=201205"}],"status":500})");
  EXPECT_EQ(server_->Terminate(), 0);
  // Stderr is read after Terminate so that the host's whole output is in it.
  EXPECT_NE(server_->Stderr().find("error code=201205"), std::string::npos) << server_->Stderr();
}

// Three loggers are seeded, but only the first has both a logger flag and a battery row, so each
// listing below finds at most one.
TEST_F(ComApiSystemTest, DeviceInformationListsSeededLoggers) {
  Seed({0x5214AB12});
  Seed({0x5214AB13, 1, /*battery=*/false});  // no battery row: not listed
  Seed({0x00000001, /*is_logger=*/0});       // a base unit: not listed
  StartServer();

  // A command other than devinfo gets a devinfo-shaped answer with param 0 and an empty data
  // array.
  const HttpResponse empty = Post("/kxlo-api1/", R"({"cmd":"dldata","conv":"act"})");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body,
            "{\r\n  \"cmd\" : \"devinfo\",\r\n  \"result\" : 0,\r\n  \"param\" : 0,\r\n"
            "  \"data\" :\r\n  [\r\n  ]\r\n}\r\n");

  // With conv "act" and tempunit "F", ch 1's raw 1235 is answered as the text "74.3" with unit
  // "F"; ch 2 keeps its own unit "%".
  const HttpResponse all =
      Post("/kxlo-api1/", R"({"cmd":"devinfo","conv":"act","tempunit":"F","param":{"dev":"ALL"}})");
  EXPECT_EQ(all.body,
            "{\r\n  \"cmd\" : \"devinfo\",\r\n  \"result\" : 0,\r\n  \"param\" : 1,\r\n"
            "  \"data\" :\r\n  [\r\n    {\r\n"
            "      \"serial\" : \"5214AB12\",\r\n      \"model\" : \"FW-1\",\r\n"
            "      \"group\" : \"Lab\",\r\n      \"name\" : \"Room \\\"5214AB12\\\"\",\r\n"
            "      \"interval\" : 600,\r\n      \"time_diff\" : 540,\r\n"
            "      \"dst_bias\" : -60,\r\n      \"warning\" : 1,\r\n      \"settings\" : 0,\r\n"
            "      \"battery\" : 4,\r\n      \"ch\" :\r\n      [\r\n"
            "        {\r\n          \"num\" : 1,\r\n          \"name\" : \"ch1\",\r\n"
            "          \"type\" : 13,\r\n          \"value\" : \"74.3\",\r\n"
            "          \"unit\" : \"F\",\r\n          \"last_data\" : 1700000600,\r\n"
            "          \"first_data\" : 1700000000,\r\n          \"warn_status\" : \"upper\"\r\n"
            "        },\r\n"
            "        {\r\n          \"num\" : 2,\r\n          \"name\" : \"ch2\",\r\n"
            "          \"type\" : 208,\r\n          \"value\" : null,\r\n"
            "          \"unit\" : \"%\",\r\n          \"last_data\" : 1700000600,\r\n"
            "          \"first_data\" : 1700000000,\r\n          \"warn_status\" : \"none\"\r\n"
            "        }\r\n      ]\r\n    }\r\n  ]\r\n}\r\n");

  // Each body must answer with the expected text somewhere in the reply: conv "raw" gives ch 1's
  // raw 1235 as a number; a serial match is case sensitive while "dev":"all" is not; conv "Act"
  // fails with -201011; a missing param gives -201012; a list with an unknown serial gives
  // -201013; a body that is not JSON gives -201061.
  const struct {
    std::string body;
    std::string expect;  // in the answer
  } cases[] = {
      {R"({"cmd":"devinfo","conv":"raw","param":{"serial":"5214AB12"}})", "\"value\" : 1235,"},
      {R"({"cmd":"devinfo","conv":"act","param":{"warn":"on"}})", "\"param\" : 1,"},
      {R"({"cmd":"devinfo","conv":"act","param":{"serial":"5214ab12"}})", "\"param\" : 0,"},
      {R"({"cmd":"devinfo","conv":"Act","param":{"dev":"all"}})", "\"result\" : -201011,"},
      {R"({"cmd":"devinfo","conv":"act"})", "\"result\" : -201012,"},
      {R"({"cmd":"devinfo","conv":"act","param":{"serial":["5214AB12","XYZ"]}})",
       "\"result\" : -201013,"},
      {"no command here", "\"result\" : -201061,"},
      // Filter items are values, never statement text.
      {R"({"cmd":"devinfo","conv":"act","param":{"name":"x' OR '1'='1"}})", "\"param\" : 0,"},
      {R"({"cmd":"devinfo","conv":"act","param":{"group":"'); DROP TABLE t_device; --"}})",
       "\"param\" : 0,"},
      {R"({"cmd":"devinfo","conv":"act","param":{"dev":"all"}})", "\"param\" : 1,"},
  };
  for (const auto& c : cases) {
    const HttpResponse reply = Post("/kxlo-api1/", c.body, "Accept-Encoding: gzip\r\n");
    EXPECT_EQ(reply.status, 200);
    // Device information replies stay uncompressed even when gzip is offered.
    EXPECT_EQ(reply.Header("content-encoding"), "");
    EXPECT_NE(reply.body.find(c.expect), std::string::npos) << c.body << "\n" << reply.body;
  }
  EXPECT_EQ(server_->Terminate(), 0);
}

// Each case starts a new host with a broken chart value setting: no limit gives 201302, a limit of
// 999 gives 201303, and a timeout of 601 gives 201301.
TEST_F(ComApiSystemTest, BadChartValueSettingsStopTheLibraryAndTheHostSaysSo) {
  const struct {
    const char* settings;
    const char* code;
  } cases[] = {
      {"", "201302"},
      {"ChartValueApi-Limit=999\n", "201303"},
      {"ChartValueApi-Limit=1000\nChartValueApi-Timeout=601\n", "201301"},
  };
  for (const auto& c : cases) {
    // Only the chart value part changes, so the client API's own settings stay valid.
    StartServer(c.settings);
    // The half-loaded library answers every request with its load error.
    const HttpResponse reply = Post("/api/env/?kxlo-api1", "");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, std::string(R"({"errors":[{"code":)") + c.code +
                              R"(,"msg":"error code=)" + c.code + R"("}],"status":500})");
    EXPECT_EQ(server_->Terminate(), 0);
    const std::string log = server_->Stderr();
    // The router logs the library's failure as load error 5004, with the library's own code in
    // parentheses, as in 5004(201302).
    EXPECT_NE(log.find("Switchyard reported load error 5004"), std::string::npos) << log;
    EXPECT_NE(log.find(std::string("error code=5004(") + c.code + ")"), std::string::npos) << log;
  }
}

// Seeds three loggers in a scope of its own, so that connection is closed before the host opens
// the file: a has two chained blocks, b only an archived one, and c one block plus current values.
TEST_F(ComApiSystemTest, ChartListAnswersSummariesRunsAndCurrentValues) {
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((data_ / "Database" / "Lodestar.db3").c_str(), &raw), SQLITE_OK);
    db::Handle handle(raw);
    comapi_test::ChartScene scene(raw);
    using Block = comapi_test::ChartScene::Block;
    using Channel = comapi_test::ChartScene::Channel;
    // AddLogger's second argument is the time difference in minutes: a keeps 540, b 0, c 60,
    // answered as timeDiff 32400 and 3600 seconds.
    const auto a = scene.AddLogger(0x5214AB12);
    const auto b = scene.AddLogger(0x00000002, 0, "archived only");
    const auto c = scene.AddLogger(0x00000003, 60, "later");
    // Three samples 600 seconds apart: 1000, 1600 and 2200.
    const uint32_t first = scene.AddBlock(a, Block{1000, -1, {Channel{13, 600, 3, {}}}});
    // Four samples from 2800: 2800, 3400, 4000 and 4600, chained to the first block, so the merged
    // run of a spans 1000..4600.
    scene.AddBlock(a, Block{2800, -1, {Channel{13, 600, 4, {}}}, first, 1});  // 2800..4600
    // Archived only, so logger b never appears in the lists below.
    scene.AddBlock(b, Block{1000, -1, {Channel{13, 60, 5, {}}}, 0, 0, /*archived=*/1});
    // Eleven samples 60 seconds apart: 20000..20600.
    scene.AddBlock(c, Block{20000, -1, {Channel{13, 60, 11, {}}}});
    scene.AddCurrent(c, 20000, 20600);
  }
  StartServer();

  // Without a body every logger with unarchived data is listed, each with its first and last
  // sample time.
  const HttpResponse merged = Post("/api/chart/list/?kxlo-api1", "");
  EXPECT_EQ(
      merged.body,
      R"({"status":200,"result":[)"
      R"({"serial":"00000003","first":20000,"last":20600,"name":"later","model":"FW-1","timeDiff":3600},)"
      R"({"serial":"5214AB12","first":1000,"last":4600,"name":"room","model":"FW-1","timeDiff":32400}]})");
  // A window leaves out the logger without data inside it; gzip on request.
  const HttpResponse windowed = Post("/api/chart/list/?kxlo-api1", R"({"first":1100,"last":4000})",
                                     "Accept-Encoding: gzip\r\n");
  // Chart list replies are compressed when gzip is offered; the expected text is compared after
  // gunzip.
  EXPECT_EQ(windowed.Header("content-encoding"), "gzip");
  EXPECT_EQ(
      testing_support::Gunzip(windowed.body),
      R"({"status":200,"result":[)"
      R"({"serial":"5214AB12","first":1600,"last":4000,"name":"room","model":"FW-1","timeDiff":32400}]})");

  // The same window in the logger's local time (UTC + 540 minutes).
  EXPECT_EQ(
      Post("/api/chart/list/?kxlo-api1",
           R"({"serials":["5214AB12"],"firstLocaltime":33500,"lastLocaltime":36400})")
          .body,
      R"({"status":200,"result":[)"
      R"({"serial":"5214AB12","first":1600,"last":4000,"name":"room","model":"FW-1","timeDiff":32400}]})");

  // Runs: one key over both chained blocks, cut to the window.
  const HttpResponse runs =
      Post("/api/chart/list/?kxlo-api1",
           R"({"merge":false,"serials":["5214AB12"],"first":1100,"last":4000})");
  // Unmerged, a lists one run whose key covers both chained blocks; the key's text is matched
  // loosely here and decoded below.
  ASSERT_TRUE(std::regex_match(
      runs.body,
      std::regex(R"x(\{"status":200,"result":\[\{"serial":"5214AB12","infos":\[)x"
                 R"x(\{"first":1600,"key":"[A-Za-z0-9+\\/=]+","last":4000,"model":"FW-1",)x"
                 R"x("name":"room","timeDiff":32400\}\]\}\]\})x")))
      << runs.body;
  picojson::value parsed;
  ASSERT_EQ(picojson::parse(parsed, runs.body), "");
  // result[0].infos[0].key: the key of a's only run.
  const std::string key = parsed.get("result").get(0).get("infos").get(0).get("key").to_str();
  std::vector<int32_t> ids;
  // Parsing returns 0 on success and fills ids with the block ids the key covers, here 1 and 2.
  EXPECT_EQ(comapi::ChartDataKey::parse(key, ids, comapi::ChartKeyPair{}), 0);
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2}));

  // With a first time given, only c, the one logger with current values, is listed, spanning
  // 20000..20600.
  EXPECT_EQ(
      Post("/api/chart/list/?kxlo-api1", R"({"type":"current","first":1})").body,
      R"({"status":200,"result":[)"
      R"({"serial":"00000003","first":20000,"last":20600,"name":"later","model":"FW-1","timeDiff":3600}]})");
  EXPECT_EQ(Post("/api/chart/list/?kxlo-api1", R"({"type":"current"})").body,
            R"({"status":200,"result":[]})");  // no latest-information rows here

  // "Current" is refused: type is matched case sensitively, and the error stays uncompressed
  // although gzip was offered.
  const HttpResponse refused =
      Post("/api/chart/list/?kxlo-api1", R"({"type":"Current"})", "Accept-Encoding: gzip\r\n");
  EXPECT_EQ(refused.Header("content-encoding"), "");
  EXPECT_EQ(
      refused.body,
      R"({"errors":[{"code":203112,"msg":"'type' value is invalid.","subCode":2}],"status":400})");
  EXPECT_EQ(server_->Terminate(), 0);
}

// An error text quotes a short excerpt of what failed, marked where it was
// cut, in the reply and on the console, however long the body and its line.
TEST_F(ComApiSystemTest, ErrorTextsQuoteAShortExcerptOfTheInput) {
  StartServer();
  // 1 << 20 = 1048576 bytes, far longer than any excerpt.
  const std::string line(1 << 20, 'x');  // a body's line of 1 MiB
  // The excerpt expected when the quoted text runs past the excerpt limit: the first kExcerptBytes
  // bytes followed by the cut mark.
  const std::string cut = std::string(korvex::kExcerptBytes, 'x') + korvex::kExcerptCut;
  // Builds the whole expected error body; these errors carry a subCode and an HTTP-like "status"
  // of 400.
  auto error = [](int code, int sub_code, const std::string& msg) {
    return R"({"errors":[{"code":)" + std::to_string(code) + R"(,"msg":")" + msg +
           R"(","subCode":)" + std::to_string(sub_code) + R"(}],"status":400})";
  };
  // Early in the line the excerpt is cut; late in the line the rest is short ("x}") and quoted
  // whole; on a second line only that line is quoted; a 2000-byte host name from the path is cut
  // the same way.
  const struct {
    std::string name, path, body, msg;
    int code, sub_code;
  } cases[] = {
      {"early in a long line", "/api/chart/value/?kxlo-api1", R"({"serial":)" + line + "}",
       "syntax error at line 1 near: " + cut, 201400, 4},
      {"late in a long line", "/api/chart/list/?kxlo-api1", R"({"type":")" + line + R"(", x})",
       "syntax error at line 1 near: x}", 201400, 4},
      {"in a short line after a long one", "/api/latest/info/?kxlo-api1",
       R"({"format":")" + line + "\",\n\"serials\":nope}", "syntax error at line 2 near: nope}",
       201400, 4},
      // Not a listed host: the name comes from the path.
      {"a long name from the path", "/api/get/https/" + std::string(2000, 'x') + "/p?kxlo-api1", "",
       "'" + cut + "' value is invalid.", 201717, 2},
  };
  // Every case must match the whole reply body, not just a part of it.
  for (const auto& c : cases) {
    const HttpResponse reply = Post(c.path, c.body);
    EXPECT_EQ(reply.status, 200) << c.name;
    EXPECT_EQ(reply.body, error(c.code, c.sub_code, c.msg)) << c.name;
  }
  EXPECT_EQ(server_->Terminate(), 0);
  const std::string log = server_->Stderr();
  // The host's output is split into lines so that no single line can carry the megabyte body.
  size_t longest = 0;
  std::istringstream lines(log);
  for (std::string text; std::getline(lines, text);) longest = std::max(longest, text.size());
  // However long the input, every logged line stays under 512 bytes.
  EXPECT_LT(longest, 512u);
  // Each error text sent back must also appear in the host's log.
  for (const auto& c : cases) {
    EXPECT_NE(log.find(c.msg), std::string::npos) << c.name << "\n" << log;
  }
}

}  // namespace
}  // namespace system_test
