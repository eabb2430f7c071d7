// The latest-information and warning-history APIs over real HTTP: the real
// host, router and client API plug-in on a version-8 database filled with
// rows as the device plug-ins leave them.
#include <gtest/gtest.h>
#include <picojson.h>
#include <sqlite3.h>

#include <filesystem>
#include <set>
#include <string>
#include <utility>

#include "HttpLodes/tests/http_client.h"
#include "UpdateLdDb/testing/schema_fixture.h"
#include "ldx/core/database.h"
#include "testing/gunzip.h"
#include "testing/temp_dir.h"
#include "tests/comapi_host_fixture.h"
#include "tests/server_process.h"
#include "tests/system_settings.h"

namespace system_test {
namespace {

using httplodes_test::HttpClient;
using httplodes_test::HttpResponse;
using httplodes_test::MakeRequest;
namespace fs = std::filesystem;

// The event time of the scene's warning and the first of the warning history; history id n has the
// event time kBase + (n - 1) * 60.
constexpr int64_t kBase = 1700000000;

// Base units 00A00001 (two loggers) and 00A00002 (none); a deleted base
// unit and one without a latest-information row, both never listed.
// Loggers: 5214AB12 below 00A00001 with battery and radio rows, a warning
// and two channels (a temperature with an upper limit and its latest
// warning, a scaled pulse count of type 589); 5214AB13 below 00A00001
// without battery and radio rows; 0000ABCD without a parent, type 590.
class LatestWarningSystemTest : public ComApiHostTest {
 protected:
  // Runs one statement on the fixture's db_ connection and returns its rowid, which the other
  // helpers use as a foreign key. A failure is reported but does not stop the test, and then the
  // returned rowid is whatever was inserted last.
  int64_t Insert(const std::string& sql) {
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error != nullptr ? error : "") << "\n"
        << sql;
    // sqlite3_free does nothing on nullptr, so this is fine after a successful statement too.
    sqlite3_free(error);
    return sqlite3_last_insert_rowid(db_.get());
  }

  // Every device gets the same model and destination codes. is_deleted 1 keeps a device out of
  // every listing, as 00A00003 shows.
  int64_t Device(const std::string& serial, int is_logger, int is_deleted = 0) {
    return Insert(
        "INSERT INTO t_device (serial, model_code, dest_code, is_logger, type,"
        " is_deleted, created_at, updated_at) VALUES ('" +
        serial + "', 9, 1, " + std::to_string(is_logger) + ", 0, " + std::to_string(is_deleted) +
        ", 0, 0)");
  }

  // Parent 0 means no parent. A time_diff of 540 with dst_bias -60 is what the replies show as
  // "timeInfo" and what turns event times into local times, 540 minutes later.
  int64_t Property(int64_t parent, const std::string& name, const std::string& group,
                   int time_diff = 540) {
    return Insert(
        "INSERT INTO t_device_property (parent_id, name, group_name, model,"
        " sensor_type, time_diff, std_bias, dst_bias, timezone, created_at,"
        " updated_at) VALUES (" +
        std::to_string(parent) + ", '" + name + "', '" + group + "', 'FW-1', 0, " +
        std::to_string(time_diff) + ", 0, -60, 'Tokyo', 0, 0)");
  }

  // The fixed event time 1700000100 is what the latest-information reply gives as the battery's
  // "time".
  int64_t Battery(int64_t device, int raw, int value) {
    return Insert(
        "INSERT INTO t_battery (device_id, event_date, battery_raw, battery,"
        " ext_ps_status, is_warning_value, created_at, updated_at) VALUES (" +
        std::to_string(device) + ", 1700000100, " + std::to_string(raw) + ", " +
        std::to_string(value) + ", 0, 0, 0, 0)");
  }

  // warning_status is a 16-character text, and only 5214AB12 gets a 1 in first place.
  // last_access_date comes back as "lastAccessDate" 1700000600.
  void Info(int64_t device, int64_t property, int64_t battery, int64_t rssi,
            const std::string& status) {
    Insert(
        "INSERT INTO t_latest_device_info (device_id, device_property_id, battery_id,"
        " rssi_id, location_id, ex_contact_id, rec_status, warning_status,"
        " has_warning_setting, last_data_date, last_settings_date, settings_id,"
        " last_access_date, created_at, updated_at) VALUES (" +
        std::to_string(device) + ", " + std::to_string(property) + ", " + std::to_string(battery) +
        ", " + std::to_string(rssi) + ", 0, 0, 0, '" + status + "', 1, 0, 0, 0, 1700000600, 0, 0)");
  }

  // Columns after the type: scale slope, intercept, digits, unit, upper
  // limit enabled and raw, lower limit enabled and raw.
  int64_t ChProperty(int type, const std::string& scale_and_limits) {
    // Every channel property is named "ch" with interval 600, which reappears as "interval" in the
    // record and current values.
    return Insert(
        "INSERT INTO t_ch_property (name, interval, type, scale_slope,"
        " scale_intercept, scale_significant_digits, scale_significant_unit,"
        " upper_limit_is_enabled, upper_limit_raw, lower_limit_is_enabled,"
        " lower_limit_raw, created_at, updated_at) VALUES ('ch', 600, " +
        std::to_string(type) + ", " + scale_and_limits + ", 0, 0)");
  }

  // A latest channel row with a recorded value (raw `rec`) and, when
  // `current` is not 0, a current value.
  void LatestCh(int64_t device, int ch, int64_t property, uint32_t rec, uint32_t current,
                int64_t warning) {
    // The recorded times 1700000000 to 1700000600 and the current state 2 at 1700000650 are the
    // ones the replies echo. With current 0, has_current_value is 0 and the reply gives "current":
    // null.
    Insert(
        "INSERT INTO t_latest_device_info_ch (device_id, ch, ch_property_id, has_value,"
        " rec_first_data_time, rec_last_data_time, rec_data_raw, warning_id, is_deleted,"
        " has_current_value, current_data_state, current_data_state_time,"
        " current_first_data_time, current_last_data_time, current_data_raw, created_at,"
        " updated_at) VALUES (" +
        std::to_string(device) + ", " + std::to_string(ch) + ", " + std::to_string(property) +
        ", 1, 1700000000, 1700000600, " + std::to_string(rec) + ", " + std::to_string(warning) +
        ", 0, " + (current != 0 ? "1" : "0") + ", 2, 1700000650, 1700000600, 1700000660, " +
        std::to_string(current) + ", 0, 0)");
  }

  int64_t Warning(int64_t device, int64_t property, int type, int64_t event, int ch,
                  int64_t ch_property, uint32_t value, int64_t battery) {
    // Each warning has status 1, a request date five seconds after its event and logger warning id
    // 0. value_raw becomes "rawdata" in the history.
    return Insert(
        "INSERT INTO t_warning (device_id, device_property_id, type, status,"
        " event_date, request_date, ch, ch_property_id, logger_warning_id, value_raw,"
        " battery_id, rssi_id, location_id, ex_contact_id, created_at, updated_at)"
        " VALUES (" +
        std::to_string(device) + ", " + std::to_string(property) + ", " + std::to_string(type) +
        ", 1, " + std::to_string(event) + ", " + std::to_string(event + 5) + ", " +
        std::to_string(ch) + ", " + std::to_string(ch_property) + ", 0, " + std::to_string(value) +
        ", " + std::to_string(battery) + ", 0, 0, 0, 0, 0)");
  }

  // The scene of the class comment; returns the id of logger 5214AB12.
  int64_t SeedDevices() {
    const int64_t base1 = Device("00A00001", 0);
    Info(base1, Property(0, "Base one", "Site"), 0, 0, "0000000000000000");
    const int64_t base2 = Device("00A00002", 0);
    Info(base2, Property(0, "xaby", "Site"), 0, 0, "0000000000000000");
    // A deleted base unit, never listed.
    const int64_t deleted = Device("00A00003", 0, /*is_deleted=*/1);
    Info(deleted, Property(0, "gone", "Site"), 0, 0, "0000000000000000");
    // No latest-information row, so this base unit is never listed either.
    Device("00A00004", 0);

    const int64_t l1 = Device("5214AB12", 1);
    const int64_t p1 = Property(base1, "Room ab", "Lab");
    const int64_t rssi = Insert(
        "INSERT INTO t_rssi (device_id, event_date, rssi_raw, rssi, is_warning_value,"
        " created_at, updated_at) VALUES (" +
        std::to_string(l1) + ", 1700000200, 9, 3, 0, 0, 0)");
    // The battery row (value 4) and the radio row (value 3) come back with their event times.
    Info(l1, p1, Battery(l1, 3, 4), rssi, "1000000000000000");
    // Type 13 with the upper limit on at raw 1300: the reply shows upperLimit 30, just as the raw
    // 1235 recorded here reads 23.5 and the current 1240 reads 24.
    const int64_t temperature = ChProperty(13, "'', '', 0, '', 1, 1300, 0, 0");
    // Type 589, scaled by slope 2 and intercept 0.5: the reply gives type 333, and the recorded
    // raw 100 reads 200.5 in the "value" format.
    const int64_t pulses = ChProperty(589, "'2', '0.5', 4, 'kWh', 0, 0, 0, 0");
    const int64_t warning = Warning(l1, p1, 7, kBase, 1, temperature, 1235, 0);
    LatestCh(l1, 1, temperature, 1235, 1240, warning);
    LatestCh(l1, 2, pulses, 100, 0, 0);

    const int64_t l2 = Device("5214AB13", 1);
    Info(l2, Property(base1, "cab", "Lab"), 0, 0, "0000000000000000");
    // Type 208, raw 1650: the reply gives value 65 with unit "%".
    LatestCh(l2, 1, ChProperty(208, "'', '', 0, '', 0, 0, 0, 0"), 1650, 0, 0);

    const int64_t l3 = Device("0000ABCD", 1);
    Info(l3, Property(0, "Other", "Field"), 0, 0, "0000000000000000");
    // Type 590, reported as type 334.
    LatestCh(l3, 1, ChProperty(590, "'', '', 0, '', 0, 0, 0, 0"), 7, 0, 0);
    return l1;
  }

  // A new client for each call, with "?kxlo-api1" added to every path.
  HttpResponse Post(const std::string& path, const std::string& body,
                    const std::string& headers = "") {
    HttpClient client(server_->port());
    return client.Exchange(MakeRequest("POST", path + "?kxlo-api1", headers, body));
  }

  // API errors arrive as HTTP 200 with their own status in the body. So both must be 200 before
  // "result" is used.
  picojson::value Result(const std::string& path, const std::string& body) {
    const HttpResponse reply = Post(path, body);
    EXPECT_EQ(reply.status, 200);
    picojson::value parsed;
    EXPECT_EQ(picojson::parse(parsed, reply.body), "") << reply.body;
    EXPECT_EQ(parsed.get("status").to_str(), "200") << path << " " << body << "\n" << reply.body;
    return parsed.get("result");
  }

};

// The string items of a JSON array, joined by commas.
std::string Serials(const picojson::value& array) {
  std::string out;
  for (const picojson::value& item : array.get<picojson::array>()) {
    out += (out.empty() ? "" : ",") + item.to_str();
  }
  return out;
}

// The serials of the base units and, after a "|", of the loggers.
std::string Listed(const picojson::value& result) {
  std::string out;
  for (const picojson::value& unit : result.get("baseUnits").get<picojson::array>()) {
    out += unit.get("serial").to_str() + "[" + Serials(unit.get("loggers")) + "] ";
  }
  out += "|";
  // The loggers come in key order, which is why the expected texts list them sorted by serial.
  for (const auto& [serial, logger] : result.get("loggers").get<picojson::object>()) {
    out += " " + serial;
  }
  return out;
}

TEST_F(LatestWarningSystemTest, LatestInfoListsBaseUnitsAndLoggersWithTheirChannels) {
  SeedDevices();
  Start();
  // Accept-Encoding makes the server compress the reply, so the body is unzipped before it is
  // parsed.
  const HttpResponse reply = Post("/api/latest/info/", "", "Accept-Encoding: gzip\r\n");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.Header("content-encoding"), "gzip");
  const std::string body = testing_support::Gunzip(reply.body);
  picojson::value parsed;
  ASSERT_EQ(picojson::parse(parsed, body), "") << body;
  const picojson::value& result = parsed.get("result");
  // Neither the deleted base unit nor the one without latest information appears.
  EXPECT_EQ(Listed(result), "00A00001[5214AB12,5214AB13] 00A00002[] | 0000ABCD 5214AB12 5214AB13");

  // serialize writes object keys sorted, so the expected texts list fields alphabetically.
  EXPECT_EQ(result.get("baseUnits").get(0).serialize(),
            R"({"deviceName":"Base one","lastAccessDate":1700000600,)"
            R"("loggers":["5214AB12","5214AB13"],"model":"FW-1","serial":"00A00001",)"
            R"("timeInfo":{"dstBias":-60,"timeDiff":540}})");
  // No battery or radio row: null; a logger's own warning is always null.
  EXPECT_EQ(result.get("loggers").get("5214AB13").serialize(),
            R"({"battery":null,"chs":[{"current":null,)"
            R"("currentState":{"time":1700000650,"value":2},"lowerLimit":null,"name":"ch",)"
            R"("num":1,"record":{"firstDataTime":1700000000,"interval":600,)"
            R"("lastDataTime":1700000600,"value":65},"scaleExpr":null,"type":208,"unit":"%",)"
            R"("upperLimit":null,"warning":0}],"deviceName":"cab","groupName":"Lab",)"
            R"("lastAccessDate":1700000600,"model":"FW-1","rssi":null,"serial":"5214AB13",)"
            R"("timeInfo":{"dstBias":-60,"timeDiff":540},"warning":null})");

  const picojson::value& logger = result.get("loggers").get("5214AB12");
  EXPECT_EQ(logger.get("battery").serialize(), R"({"time":1700000100,"value":4})");
  EXPECT_EQ(logger.get("rssi").serialize(), R"({"time":1700000200,"value":3})");
  EXPECT_TRUE(logger.get("warning").is<picojson::null>());
  const picojson::value& temperature = logger.get("chs").get(0);
  EXPECT_EQ(temperature.get("warning").serialize(), "7");  // the channel's latest warning
  EXPECT_EQ(temperature.get("upperLimit").serialize(), "30");
  EXPECT_EQ(temperature.get("current").serialize(),
            R"({"firstDataTime":1700000600,"interval":600,"lastDataTime":1700000660,"value":24})");
  const picojson::value& pulses = logger.get("chs").get(1);
  // The pulse channel's stored type 589 is reported as 333.
  EXPECT_EQ(pulses.get("type").serialize(), "333");
  EXPECT_EQ(pulses.get("scaleExpr").serialize(),
            R"({"digits":4,"intercept":"0.5","slope":"2","unit":"kWh"})");
  EXPECT_EQ(result.get("loggers").get("0000ABCD").get("chs").get(0).get("type").serialize(), "334");
}

TEST_F(LatestWarningSystemTest, LatestInfoFiltersAndFormats) {
  SeedDevices();
  Start();
  const struct {
    const char* body;
    const char* listed;
  } filters[] = {
      {R"({"serial":[]})", "00A00001[5214AB12,5214AB13] 00A00002[] | 0000ABCD 5214AB12 5214AB13"},
      // Lower case serials; a base unit names only the loggers of this reply.
      {R"({"serial":["5214ab12","00a00001"]})", "00A00001[5214AB12] | 5214AB12"},
      {R"({"name":["ab"]})", "00A00002[] | 5214AB12 5214AB13"},
      {R"({"name":["Oth","Base"]})", "00A00001[] | 0000ABCD"},
      {R"({"group":["Fie"]})", "| 0000ABCD"},
      {R"({"warning":true})", "00A00001[5214AB12] 00A00002[] | 5214AB12"},
      {R"({"warning":false,"model":["x"],"baseUnit":false})",
       "00A00001[5214AB13] 00A00002[] | 0000ABCD 5214AB13"},
      // Filter texts are values, never statement text.
      {R"({"name":["x' OR '1'='1"]})", "|"},
  };
  for (const auto& f : filters) {
    EXPECT_EQ(Listed(Result("/api/latest/info/", f.body)), f.listed) << f.body;
  }

  // Pattern characters in a filter match only names that hold them.
  for (const auto& [serial, name] : {std::pair{"00A00005", "100%"}, {"00A00006", "a_b"},
                                     {"00A00007", "c\\d"}, {"00A00008", "aXb"}}) {
    // These rows are added after Start; the running server reads them from the same database
    // without a restart.
    Info(Device(serial, 0), Property(0, name, "Site%_"), 0, 0, "0000000000000000");
  }
  const struct {
    const char* body;
    const char* listed;
  } patterns[] = {
      {R"({"name":["%"]})", "00A00005[] |"},
      {R"({"name":["_"]})", "00A00006[] |"},
      {R"({"name":["a_b"]})", "00A00006[] |"},
      {R"({"name":["\\"]})", "00A00007[] |"},
      {R"({"name":["%ab"]})", "|"},
      {R"({"group":["e%_"]})", "00A00005[] 00A00006[] 00A00007[] 00A00008[] |"},
      {R"({"group":["e%"],"name":["c\\d","%"]})", "00A00005[] 00A00007[] |"},
  };
  for (const auto& f : patterns) {
    EXPECT_EQ(Listed(Result("/api/latest/info/", f.body)), f.listed) << f.body;
  }

  // Every format goes through the value formatter: the temperature's
  // recorded raw word 1235 and the pulse count's 100 (scaled 2x + 0.5).
  const struct {
    const char* format;
    const char* temperature;
    const char* pulses;
  } formats[] = {
      {"rawdata", "1235", "100"},
      {"value", "23.5", "200.5"},
      {"value_string", "\"23.5\"", "\"200.5\""},
      {"measurement_value", "23.5", "100"},
      {"measurement_value_string", "\"23.5\"", "\"100\""},
  };
  for (const auto& f : formats) {
    const picojson::value result =
        Result("/api/latest/info/",
               std::string(R"({"serial":["5214AB12"],"format":")") + f.format + "\"}");
    const picojson::value& chs = result.get("loggers").get("5214AB12").get("chs");
    EXPECT_EQ(chs.get(0).get("record").get("value").serialize(), f.temperature) << f.format;
    EXPECT_EQ(chs.get(1).get("record").get("value").serialize(), f.pulses) << f.format;
  }
}

// `levels` nested objects, arrays or both in turn around a 1.
std::string Nested(size_t levels, const char* kind) {
  std::string open, close;
  for (size_t i = 0; i < levels; ++i) {
    const bool object = kind == std::string("objects") || (kind == std::string("mixed") && i % 2);
    open += object ? R"({"a":)" : "[";
    close += object ? "}" : "]";
  }
  return open + "1" + std::string(close.rbegin(), close.rend());
}

TEST_F(LatestWarningSystemTest, DeepOrOverflowingBodiesAreSyntaxErrors) {
  SeedDevices();
  Start();
  auto syntax_error = [](const std::string& message) {
    return R"({"errors":[{"code":201400,"msg":")" + message + R"(","subCode":4}],"status":400})";
  };
  for (const char* kind : {"objects", "arrays", "mixed"}) {
    // 100000 levels of each kind are sent to four API paths, and every one must answer with the
    // same syntax error, subCode 4.
    const std::string body = Nested(100000, kind);
    for (const char* path :
         {"/api/latest/info/", "/api/chart/list/", "/api/chart/value/", "/api/warning/5214AB12"}) {
      EXPECT_EQ(Post(path, body).body, syntax_error("syntax error: nesting too deep"))
          << kind << " " << path;
    }
  }
  // Nesting up to the bound is still read.
  EXPECT_EQ(Post("/api/latest/info/", R"({"x":)" + Nested(31, "mixed") + "}").body.find("errors"),
            std::string::npos);
  // 1e400 is beyond the range of a double, so it counts as a syntax error rather than a bad limit.
  EXPECT_EQ(Post("/api/chart/value/", R"({"serial":"5214AB12","limit":1e400})").body,
            syntax_error("syntax error: number out of range"));
  // The host kept answering all along.
  EXPECT_EQ(Listed(Result("/api/latest/info/", R"({"serial":["5214AB12"]})")), "| 5214AB12");
  EXPECT_EQ(server_->Terminate(), 0);
}

// A syntax error quotes the body from the word that failed, and a body is
// one JSON value: a byte after it is an error like any other (blanks are not).
TEST_F(LatestWarningSystemTest, SyntaxErrorsQuoteTheFailingWordAndRefuseATail) {
  SeedDevices();
  Start();
  const struct {
    const char* body;
    const char* reply;
  } cases[] = {
      {"not json",
       R"({"errors":[{"code":201400,"msg":"syntax error at line 1 near: not json","subCode":4}],)"
       R"("status":400})"},
      {R"({"serial":["5214AB12"]}})",
       R"({"errors":[{"code":201400,"msg":"syntax error at line 1 near: }","subCode":4}],)"
       R"("status":400})"},
      {"{\"serial\":[\"5214AB12\"]}\n\r\n\t ", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const HttpResponse reply = Post("/api/latest/info/", c.body);
    EXPECT_EQ(reply.status, 200);
    if (c.reply != nullptr) {
      EXPECT_EQ(reply.body, c.reply);
    } else {
      EXPECT_EQ(Listed(Result("/api/latest/info/", c.body)), "| 5214AB12");
    }
  }
  EXPECT_EQ(server_->Terminate(), 0);
}

TEST_F(LatestWarningSystemTest, LatestInfoRefusesBadArguments) {
  // No devices are seeded: the arguments are refused before any data is read.
  Start();
  const struct {
    const char* body;
    int code;
    const char* name;
  } cases[] = {
      {R"({"format":1})", 205100, "format"},
      {R"({"format":"Value"})", 205101, "format"},
      {R"({"serial":"5214AB12"})", 205102, "serial"},
      {R"({"serial":["5214ABXZ"]})", 205103, "serial[0]"},
      {R"({"model":"FW-1"})", 205104, "model"},
      {R"({"model":["FW-1",2]})", 205105, "model[1]"},
      {R"({"group":{}})", 205106, "group"},
      {R"({"group":[null]})", 205107, "group[0]"},
      {R"({"name":1})", 205108, "name"},
      {R"({"name":[true]})", 205109, "name[0]"},
      // A NUL would cut the pattern short.
      {R"({"name":["ab","\u0000"]})", 205109, "name[1]"},
      {R"({"group":["La\u0000b"]})", 205107, "group[0]"},
      {R"({"warning":"yes"})", 205110, "warning"},
      {R"({"baseUnit":1})", 205111, "baseUnit"},
  };
  for (const auto& c : cases) {
    const HttpResponse reply = Post("/api/latest/info/", c.body);
    EXPECT_EQ(reply.body, R"({"errors":[{"code":)" + std::to_string(c.code) + R"(,"msg":"')" +
                              c.name + R"(' value is invalid.","subCode":2}],"status":400})")
        << c.body;
  }
}

// Warnings of 5214AB12, ids 1 to 25 a minute apart (after the one the
// scene made, id 1): types 2 (without a battery row), 7 on channel 1, 13,
// 14 and 1 (with a battery row) in turn. Warning 15 alone uses a second
// device and channel property.
class WarningHistorySystemTest : public LatestWarningSystemTest {
 protected:
  // The base SetUp runs first. The rows are then seeded here, before any test calls Start.
  void SetUp() override {
    LatestWarningSystemTest::SetUp();
    const int64_t logger = SeedDevices();
    // A second "Room ab" property row, apart from the one the scene gave 5214AB12.
    const int64_t property = Property(0, "Room ab", "Lab");
    // time_diff 0 comes back as "timeDiff":0 for "Renamed".
    const int64_t other = Property(0, "Renamed", "Lab", 0);
    // Both limits are on: the history gives lowerLimit "10.0" and upperLimit "30.0".
    const int64_t channel = ChProperty(13, "'', '', 0, '', 1, 1300, 1, 1100");
    const int64_t channel2 = ChProperty(208, "'', '', 0, '', 0, 0, 0, 0");
    // Raw 5 and value 6 come back as the "battery" of every type-1 warning.
    const int64_t battery = Battery(logger, 5, 6);
    const int types[] = {14, 1, 2, 7, 13};  // by id % 5
    for (int id = 2; id <= 25; ++id) {
      // Examples: id 6 gives types[1] = 1, id 3 gives types[3] = 7, and id 15 gives types[0] = 14.
      const int type = types[id % 5];
      const bool on_channel = type == 7;
      Warning(logger, id == 15 ? other : property, type, kBase + (id - 1) * 60,
              on_channel || id == 15 ? 1 : 0,
              id == 15     ? channel2
              : on_channel ? channel
                           : 0,
              1235, type == 1 ? battery : 0);
    }
  }
};

TEST_F(WarningHistorySystemTest, PagesGoNewestFirstWithoutGapsOrRepeats) {
  Start();
  const picojson::value first =
      Result("/api/warning/5214AB12", R"({"serial":"0000ABCD","limit":10})");
  // The first page holds ids 25 down to 16.
  EXPECT_EQ(first.get("serial").to_str(), "5214AB12");  // the path wins
  // The 24 seeded warnings plus the scene's one.
  EXPECT_EQ(first.get("totalCount").serialize(), "25");
  EXPECT_EQ(first.get("hasNext").serialize(), "true");
  const picojson::array& warnings = first.get("warnings").get<picojson::array>();
  ASSERT_EQ(warnings.size(), 10u);
  EXPECT_EQ(warnings.front().get("id").serialize(), "25");
  EXPECT_EQ(warnings.back().get("id").serialize(), "16");
  // Warning 15, left out for paging, still brings its properties.
  EXPECT_EQ(first.get("deviceProperty").serialize(),
            R"([{"deviceName":"Room ab","dstBias":-60,"groupName":"Lab","model":"FW-1",)"
            R"("stdBias":0,"timeDiff":540},{"deviceName":"Renamed","dstBias":-60,)"
            R"("groupName":"Lab","model":"FW-1","stdBias":0,"timeDiff":0}])");
  EXPECT_EQ(first.get("chProperty").serialize(),
            R"([{"lowerLimit":"10.0","name":"ch","scaleExpr":null,"type":13,"upperLimit":"30.0"},)"
            R"({"lowerLimit":null,"name":"ch","scaleExpr":null,"type":208,"upperLimit":null}])");

  // Continue below the smallest id of each page.
  std::set<std::string> seen;
  for (const picojson::value& w : warnings) seen.insert(w.get("id").serialize());
  // The next page starts one below the smallest id seen, 16. The loop sets `to` to one below the
  // last id of each page, so the pages are 15 to 6 and then 5 to 1, and it ends at "0".
  std::string to = "15";
  for (const char* expected_next : {"true", "false"}) {
    const picojson::value page =
        Result("/api/warning/", R"({"serial":"5214AB12","limit":10,"to":)" + to + "}");
    EXPECT_EQ(page.get("hasNext").serialize(), expected_next);
    for (const picojson::value& w : page.get("warnings").get<picojson::array>()) {
      // insert returns false for an id already seen, so a repeat fails here.
      EXPECT_TRUE(seen.insert(w.get("id").serialize()).second) << w.serialize();
      to = std::to_string(std::stoi(w.get("id").serialize()) - 1);
    }
  }
  EXPECT_EQ(seen.size(), 25u);
  EXPECT_EQ(to, "0");

  const struct {
    const char* body;
    size_t count;
    const char* has_next;
    const char* total;
  } limits[] = {
      {R"({"limit":25})", 25, "false", "25"},
      {"", 25, "false", "25"},
      {R"({"limit":4294967295})", 25, "false", "25"},  // wraps to "all"
      {R"({"from":3,"to":9,"limit":3})", 3, "true", "7"},
      // The local event time is the event time plus 540 minutes.
      {R"({"firstLocaltime":1700033780})", 2, "false", "2"},
      {R"({"first":1700001380})", 2, "false", "2"},
  };
  for (const auto& l : limits) {
    const picojson::value page = Result("/api/warning/5214AB12/", l.body);
    EXPECT_EQ(page.get("warnings").get<picojson::array>().size(), l.count) << l.body;
    EXPECT_EQ(page.get("hasNext").serialize(), l.has_next) << l.body;
    EXPECT_EQ(page.get("totalCount").serialize(), l.total) << l.body;
  }

  // A serial of no device: an empty page.
  EXPECT_EQ(Result("/api/warning/0BADBEEF", "").serialize(),
            R"({"chProperty":[],"deviceProperty":[],"hasNext":false,"serial":"0BADBEEF",)"
            R"("totalCount":0,"warnings":[]})");
}

TEST_F(WarningHistorySystemTest, WarningsCarryTheirChannelBatteryAndLinkState) {
  Start();
  // The ids come newest first, from 6 down to 1.
  const picojson::value page = Result("/api/warning/5214AB12", R"({"from":1,"to":6})");
  const std::string expected[] = {
      // 6: type 1 with its battery row
      R"({"battery":{"rawdata":5,"value":6},"ch":null,"chProperyIndex":null,"comm":null,)"
      R"("deviceProperyIndex":0,"eventDate":1700000300,"id":6,"status":1,"type":1})",
      // 5: radio link restored
      R"({"battery":null,"ch":null,"chProperyIndex":null,"comm":false,)"
      R"("deviceProperyIndex":0,"eventDate":1700000240,"id":5,"status":1,"type":14})",
      // 4: radio link lost
      R"({"battery":null,"ch":null,"chProperyIndex":null,"comm":true,)"
      R"("deviceProperyIndex":0,"eventDate":1700000180,"id":4,"status":1,"type":13})",
      // 3: an upper limit on channel 1, the channel value as a string
      R"({"battery":null,"ch":{"num":1,"rawdata":1235,"value":"23.5"},"chProperyIndex":0,)"
      R"("comm":null,"deviceProperyIndex":0,"eventDate":1700000120,"id":3,"status":1,"type":7})",
      // 2: type 2 without a battery row
      R"({"battery":{"rawdata":0,"value":0},"ch":null,"chProperyIndex":null,"comm":null,)"
      R"("deviceProperyIndex":0,"eventDate":1700000060,"id":2,"status":1,"type":2})",
      // 1: the scene's warning, with its own channel property
      R"({"battery":null,"ch":{"num":1,"rawdata":1235,"value":"23.5"},"chProperyIndex":1,)"
      R"("comm":null,"deviceProperyIndex":1,"eventDate":1700000000,"id":1,"status":1,"type":7})",
  };
  const picojson::array& warnings = page.get("warnings").get<picojson::array>();
  ASSERT_EQ(warnings.size(), std::size(expected));
  for (size_t i = 0; i < warnings.size(); ++i) EXPECT_EQ(warnings[i].serialize(), expected[i]);
  // Warnings 3 and 1 share no property; two warnings of one property share
  // its entry.
  EXPECT_EQ(page.get("chProperty").get<picojson::array>().size(), 2u);
  // Ids 3 and 8 are both type 7 on the same channel property, so the list holds one entry.
  EXPECT_EQ(Result("/api/warning/5214AB12", R"({"from":3,"to":8})")
                .get("chProperty")
                .get<picojson::array>()
                .size(),
            1u);
}

TEST_F(WarningHistorySystemTest, BadPathsAndArgumentsAreRefused) {
  Start();
  const struct {
    const char* path;
    const char* body;
    const char* reply;
  } cases[] = {
      {"/api/warning/ABCD", "",
       R"({"errors":[{"code":201531,"msg":"'serial' value is invalid.","subCode":2}],"status":400})"},
      {"/api/warning/0000ABCG", "",
       R"({"errors":[{"code":201532,"msg":"'serial' value is invalid.","subCode":2}],"status":400})"},
      {"/api/warning/00000000/", "",
       R"({"errors":[{"code":201533,"msg":"'serial' value is invalid.","subCode":2}],"status":400})"},
      {"/api/warning/", "",
       R"({"errors":[{"code":205201,"msg":"'serial' is not found.","subCode":1}],"status":400})"},
      {"/api/warning/5214AB12", R"({"firstLocaltime":5,"lastLocaltime":4})",
       R"({"errors":[{"code":205204,"msg":"'firstLocaltime or lastLocaltime' value is invalid.","subCode":2}],"status":400})"},
      {"/api/warning/5214AB12", R"({"first":5,"lastLocaltime":9})",
       R"({"errors":[{"code":205206,"msg":"'first' value is invalid.","subCode":2}],"status":400})"},
      {"/api/warning/5214AB12", R"({"limit":-1})",
       R"({"errors":[{"code":205209,"msg":"'limit' value is invalid.","subCode":2}],"status":400})"},
      // The count query refuses the range: the same code, told apart by
      // the sub-code.
      {"/api/warning/5214AB12", R"({"from":10,"to":5})",
       R"x({"errors":[{"code":205206,"msg":"error code=205206(-12)","subCode":-12}],"status":500})x"},
      {"/api/warning/5214AB12", R"({"first":10,"last":5})",
       R"x({"errors":[{"code":205206,"msg":"error code=205206(-11)","subCode":-11}],"status":500})x"},
  };
  // Every refusal is compared as the whole reply body.
  for (const auto& c : cases) {
    EXPECT_EQ(Post(c.path, c.body).body, c.reply) << c.path << " " << c.body;
  }
  // Without a serial in the path, the body's serial is read.
  EXPECT_EQ(Result("/api/warning/", R"({"serial":"5214ab12"})").get("totalCount").serialize(),
            "25");
}

}  // namespace
}  // namespace system_test
