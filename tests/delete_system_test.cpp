// The three delete APIs over real HTTP: the real host, router and client
// API plug-in on a version-8 database filled through the database layer,
// two or more devices each, checked row by row and against SQL dumps.
#include <gtest/gtest.h>
#include <picojson.h>
#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "HttpLodes/tests/http_client.h"
#include "LdxComApi/tests/chart_scene.h"
#include "UpdateLdDb/testing/schema_fixture.h"
#include "ldx/plugin/db/t_latest_device_info_ch.h"
#include "testing/temp_dir.h"
#include "tests/comapi_host_fixture.h"
#include "tests/server_process.h"
#include "tests/system_settings.h"

namespace system_test {
namespace {

using httplodes_test::HttpClient;
using httplodes_test::HttpResponse;
using httplodes_test::MakeRequest;
using Block = comapi_test::ChartScene::Block;
using Channel = comapi_test::ChartScene::Channel;
using Logger = comapi_test::ChartScene::Logger;
namespace fs = std::filesystem;
namespace db = ldx::Database;

// The exact body of every success reply. Tests compare whole bodies against it, and CodeOf maps it
// to 0, so a success reply with any extra field would fail those checks.
constexpr const char* kOk = R"({"status":200})";

// Tables that hold rows of one device, and how a row names the device.
const std::vector<std::pair<std::string, std::string>> kDeviceTables = {
    {"t_finch_setting", "device_id = ?"},
    {"t_battery", "device_id = ?"},
    {"t_warning", "device_id = ?"},
    {"t_recdata", "index_id IN (SELECT id FROM t_recdata_index WHERE device_id = ?)"},
    {"t_recdata_index", "device_id = ?"},
    {"t_latest_device_info_ch", "device_id = ?"},
    {"t_latest_device_info", "device_id = ?"},
    {"t_device", "id = ?"},
    {"t_current_ch", "device_id = ?"},
    {"t_current", "device_id = ?"},
    {"t_kestrelb_emonr", "device_id = ?"},
    {"t_kestrelb_setting", "device_id = ?"},
    {"t_kestrelb_log", "device_id = ?"},
};

// Tests fill the database through scene_ and the helpers below before calling Start(), then send
// requests and read the results straight from db_ while the host runs.
class DeleteSystemTest : public ComApiHostTest {
 protected:
  // ChartScene takes db_.get(), so it is built only after the base SetUp has run.
  void SetUp() override {
    ComApiHostTest::SetUp();
    scene_ = std::make_unique<comapi_test::ChartScene>(db_.get());
  }

  // Every request is a POST with "?kxlo-api1" appended to the path and no extra headers. A new
  // client is made for each call, so each exchange stands on its own.
  HttpResponse Send(const std::string& path, const std::string& body = "") {
    HttpClient client(server_->port());
    return client.Exchange(MakeRequest("POST", path + "?kxlo-api1", "", body));
  }

  // The code of an error reply, 0 for the plain success body.
  int CodeOf(const HttpResponse& reply) {
    // Only the exact success body counts as 0. A body that parses but has no "errors" member gives
    // -1, as a chart reply does, and so does a body that is not JSON.
    if (reply.body == kOk) return 0;
    picojson::value parsed;
    // picojson::parse returns an empty string on success and an error message otherwise.
    if (!picojson::parse(parsed, reply.body).empty() || !parsed.contains("errors")) return -1;
    // Only the first entry of "errors" is read. picojson keeps every number as a double, hence the
    // cast.
    return static_cast<int>(parsed.get("errors").get(0).get("code").get<double>());
  }

  // An ASSERT inside a void helper returns only from this helper on failure. The calling test
  // records the failure and goes on.
  void Sql(const std::string& sql) {
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << sql << ": " << (error != nullptr ? error : "");
  }

  // Every row of `sql`, columns joined by "|", rows by "\n".
  std::string Rows(const std::string& sql, int64_t bound = -1) {
    sqlite3_stmt* stmt = nullptr;
    // A failed prepare leaves stmt null. sqlite3_step then returns a misuse code rather than a
    // row, so the result is the empty string.
    EXPECT_EQ(sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
    // Only parameter 1 is ever bound, and only for a bound of 0 or more. A query with "?" and the
    // default -1 runs with that parameter NULL.
    if (bound >= 0) sqlite3_bind_int64(stmt, 1, bound);
    std::string out;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        if (i > 0) out += "|";
        // Blobs print as "blob" plus their byte count, so a two-sample record shows as e.g.
        // "blob4". Comparisons therefore catch a change in size but not a change of content of the
        // same size.
        if (sqlite3_column_type(stmt, i) == SQLITE_BLOB) {
          out += "blob" + std::to_string(sqlite3_column_bytes(stmt, i));
        } else {
          const unsigned char* text = sqlite3_column_text(stmt, i);
          // A NULL column prints as the word NULL, so it stays distinct from an empty text.
          out += text != nullptr ? reinterpret_cast<const char*>(text) : "NULL";
        }
      }
      // Every row, the last one included, ends in "\n". Dump and InsertFilled split on this, so
      // the row count equals the newline count.
      out += "\n";
    }
    sqlite3_finalize(stmt);
    return out;
  }

  // Every row of every table (updated_at included), in a fixed order.
  std::string Dump() {
    std::string out;
    const std::string tables =
        Rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
    size_t start = 0;
    // This walks the "\n"-terminated names. Because Rows ends every row with "\n", the last table
    // is included too.
    for (size_t end; (end = tables.find('\n', start)) != std::string::npos; start = end + 1) {
      const std::string table = tables.substr(start, end - start);
      out += "== " + table + "\n" + Rows("SELECT * FROM " + table);
    }
    return out;
  }

  // Per table, the rows of `device`.
  std::map<std::string, std::string> DeviceRows(uint32_t device) {
    std::map<std::string, std::string> rows;
    for (const auto& [table, where] : kDeviceTables) {
      // Each where clause in kDeviceTables has exactly one "?", which is bound to the device id.
      // Ordering by the first two columns makes snapshots taken before and after a request
      // comparable.
      rows[table] = Rows("SELECT * FROM " + table + " WHERE " + where + " ORDER BY 1, 2", device);
    }
    return rows;
  }

  // One row in `table` with the given columns; every other NOT NULL column
  // without a default gets 0, '' or a one-byte blob by its declared type.
  void InsertFilled(const std::string& table, std::map<std::string, std::string> values) {
    // The query returns one line per column: name, declared type, notnull flag, 1 when a default
    // exists, the pk position, and the count of primary-key columns in the table.
    const std::string columns = Rows(
        "SELECT name, type, \"notnull\", dflt_value IS NOT NULL, pk,"
        " (SELECT COUNT(*) FROM pragma_table_info('" +
        table +
        "') WHERE pk > 0)"
        " FROM pragma_table_info('" +
        table + "')");
    size_t start = 0;
    for (size_t end; (end = columns.find('\n', start)) != std::string::npos; start = end + 1) {
      std::vector<std::string> f;
      // The trailing "|" terminates the last field too, so each line splits into the six fields
      // f[0]..f[5].
      std::string line = columns.substr(start, end - start) + "|";
      for (size_t at; (at = line.find('|')) != std::string::npos; line.erase(0, at + 1)) {
        f.push_back(line.substr(0, at));
      }
      // A column is left alone if the caller gave it, if it is nullable, or if it has a default.
      if (values.count(f[0]) != 0 || f[2] != "1" || f[3] == "1") continue;
      // A lone INTEGER primary key is the rowid alias, so SQLite assigns it.
      if (f[4] == "1" && f[5] == "1" && f[1] == "INTEGER") continue;  // rowid key
      // The declared type is matched exactly, so a column declared as anything other than BLOB or
      // TEXT gets 0. Values are pasted into the SQL as given: callers pass literals such as "7" or
      // "'abc'".
      values[f[0]] = f[1] == "BLOB" ? "x'00'" : f[1] == "TEXT" ? "''" : "0";
    }
    std::string names, list;
    // The std::map gives a fixed, name-sorted column order, and names and values stay paired.
    for (const auto& [name, value] : values) {
      names += (names.empty() ? "" : ", ") + name;
      list += (list.empty() ? "" : ", ") + value;
    }
    Sql("INSERT INTO " + table + " (" + names + ") VALUES (" + list + ")");
  }

  // The latest channel rows of `logger`, channels 1..`channels`, with
  // recorded and current values set.
  void AddLatestChannels(const Logger& logger, uint32_t channels) {
    // Channels start at 1. A count of 0 inserts nothing.
    for (uint32_t ch = 1; ch <= channels; ++ch) {
      db::t_latest_device_info_ch::Row row;
      row.device_id = logger.device;
      row.ch = ch;
      row.ch_property_id = 1u;
      row.is_deleted = 0;
      row.has_value = 1;
      // The tests below read these numbers back. The recorded span is 700..1540 with raw value
      // 1234. The current span is 1000..1200, with state 3 at 1150 and raw value 1235.
      row.rec_first_data_time = 700;
      row.rec_last_data_time = 1540;
      row.rec_data_raw = 1234u;
      row.has_current_value = 1;
      row.current_data_state = 3;
      row.current_data_state_time = 1150;
      row.current_first_data_time = 1000;
      row.current_last_data_time = 1200;
      row.current_data_raw = 1235u;
      row.warning_id = 0u;
      db::InsertLatestDeviceInfoCh::Exec(db_.get(), nullptr, row);
    }
  }

  // A device with rows in every table the device delete names.
  Logger AddFullDevice(uint32_t serial) {
    // Beyond the logger, this adds a two-channel block (index and record rows), a current value,
    // the latest-info row, two latest channel rows and one filled row in each of six more tables.
    // The device-delete test checks that each table in kDeviceTables ends up with a row.
    const Logger logger = scene_->AddLogger(serial);
    // The decimal id is a valid SQL literal as it stands, as InsertFilled expects.
    const std::string id = std::to_string(logger.device);
    scene_->AddBlock(logger, Block{1000, -1, {Channel{13, 60, 5}, Channel{208, 60, 5}}});
    scene_->AddCurrent(logger, 1000, 1000);
    scene_->AddLatestInfo(logger);
    AddLatestChannels(logger, 2);
    for (const char* table : {"t_finch_setting", "t_battery", "t_warning", "t_kestrelb_emonr",
                              "t_kestrelb_setting", "t_kestrelb_log"}) {
      InsertFilled(table, {{"device_id", id}});
    }
    return logger;
  }

  std::unique_ptr<comapi_test::ChartScene> scene_;
};

// No data is needed: every path here is rejected or names an unknown serial, except the two
// success cases. Both of those use serials with no rows, so they change nothing.
TEST_F(DeleteSystemTest, PathErrorsComeWithTheirCodes) {
  Start();
  const struct {
    std::string path;
    int code;
  } cases[] = {
      {"/api/deleteCurrent/1000/00000001/extra/", 201910},
      {"/api/deleteCurrent/1000/", 201910},
      {"/api/deleteCurrent/10a0/00000001", 201911},
      {"/api/deleteCurrent/4294967296/00000001", 201911},
      {"/api/deleteCurrent/-1/00000001", 201911},
      {"/api/deleteCurrent/0/00000001", 201912},
      {"/api/deleteCurrent/000/00000001", 201912},
      {"/api/deleteCurrent/1000/0001", 201913},
      {"/api/deleteCurrent/1000/0000000G", 201914},
      {"/api/deleteCurrent/1000/+0000001", 201914},
      {"/api/deleteCurrent/1000/00000000", 201915},
      {"/api/deleteCurrent/4294967295/0000abcd/", 0},
      {"/api/deleteRecord/1/2/3/4", 201810},
      {"/api/deleteRecord/x/00000001", 201811},
      {"/api/deleteRecord/99999999999/00000001", 201811},
      {"/api/deleteRecord/0/00000001", 201812},
      {"/api/deleteRecord/1000/123456789", 201813},
      {"/api/deleteRecord/1000/1234567z", 201814},
      {"/api/deleteRecord/1000/00000000/", 201815},
      {"/api/deleteRecord/010/0000ABCD", 0},
      {"/api/delete/", 201531},
      {"/api/delete/1234567", 201531},
      {"/api/delete/123456789/", 201531},
      {"/api/delete/1234567X", 201532},
      {"/api/delete/00000000/", 201533},
      {"/api/delete/0000ABCD", 201510},
  };
  // Code 0 means the plain success body. 201510 (serial not found) must come with status 500, and
  // every other code with status 400.
  for (const auto& c : cases) {
    const HttpResponse reply = Send(c.path);
    EXPECT_EQ(CodeOf(reply), c.code) << c.path << "\n" << reply.body;
    // The success body holds "status":200 and not 400, so for code 0 the expected find result is
    // false.
    EXPECT_EQ(reply.body.find(c.code == 201510 ? R"("status":500)" : R"("status":400)") !=
                  std::string::npos,
              c.code != 0)
        << c.path;
    // Error and success replies alike are JSON and carry the open CORS header.
    EXPECT_EQ(reply.Header("content-type"), "application/json") << c.path;
    EXPECT_EQ(reply.Header("access-control-allow-origin"), "*") << c.path;
  }
  const HttpResponse invalid = Send("/api/deleteRecord/0/00000001");
  EXPECT_NE(invalid.body.find(R"("msg":"'DeleteRecord' value is invalid.","subCode":2)"),
            std::string::npos)
      << invalid.body;
  // The serial is sent in lower case but comes back in upper case in the message.
  const HttpResponse missing = Send("/api/delete/0000abcd");
  EXPECT_NE(missing.body.find("Serial(0000ABCD) not found in database."), std::string::npos)
      << missing.body;
}

TEST_F(DeleteSystemTest, DeleteCurrentKeepsWhatIsAtOrAfterTheTime) {
  const Logger a = scene_->AddLogger(0x0000000A);
  const Logger b = scene_->AddLogger(0x0000000B);
  for (const Logger& logger : {a, b}) {
    // The second argument is the row's last_data_time, as the query below reads it back. Both
    // devices get identical rows, so any delete that leaks across devices shows in b.
    scene_->AddCurrent(logger, 5, 9, 1);
    scene_->AddCurrent(logger, 6, 10, 1);
    scene_->AddCurrent(logger, 1000, 1000, 2);
    scene_->AddCurrent(logger, 1100, 1100, 1);
    scene_->AddCurrent(logger, 1200, 1200, 1);
    AddLatestChannels(logger, 3);
  }
  // B's rows are taken before the host starts and compared at the end, to prove the deletes on A
  // never touch B.
  const auto b_before = DeviceRows(b.device);
  Start();

  // "010" is ten, not eight: the value ending at 9 goes, the one at 10 stays.
  EXPECT_EQ(Send("/api/deleteCurrent/010/0000000A").body, kOk);
  EXPECT_EQ(Rows("SELECT last_data_time FROM t_current WHERE device_id = ? ORDER BY 1", a.device),
            "10\n1000\n1100\n1200\n");

  // An unknown serial still gets the success body and leaves every table as it was.
  const std::string unknown_before = Dump();
  EXPECT_EQ(Send("/api/deleteCurrent/5000/0000FFFF").body, kOk);
  EXPECT_EQ(Dump(), unknown_before);

  // The cut at 1100 removes the rows ending at 10 and 1000. The row ending exactly at 1100 stays,
  // since only rows ending before the time go.
  EXPECT_EQ(Send("/api/deleteCurrent/1100/0000000A").body, kOk);
  EXPECT_EQ(Rows("SELECT last_data_time FROM t_current WHERE device_id = ? ORDER BY 1", a.device),
            "1100\n1200\n");
  // Only channel 1 has current-channel rows at or after 1100. In the latest rows, channel 1 moves
  // its first time from 1000 to 1100 and keeps 1150, 1200 and 1235. Channels 2 and 3 are zeroed,
  // while their recorded fields (has_value 1, first 700) are untouched.
  EXPECT_EQ(Rows("SELECT ch, data_time FROM t_current_ch WHERE device_id = ? ORDER BY 2", a.device),
            "1|1100\n1|1200\n");
  // Channel 1 keeps its last values and starts at 1100; channel 2 lost all
  // its values and channel 3 never had one.
  EXPECT_EQ(Rows("SELECT ch, has_current_value, current_data_state, current_data_state_time,"
                 " current_first_data_time, current_last_data_time, current_data_raw,"
                 " has_value, rec_first_data_time FROM t_latest_device_info_ch"
                 " WHERE device_id = ? ORDER BY ch",
                 a.device),
            "1|1|3|1150|1100|1200|1235|1|700\n"
            "2|0|0|0|0|0|0|1|700\n"
            "3|0|0|0|0|0|0|1|700\n");
  EXPECT_EQ(DeviceRows(b.device), b_before);
}

// Device A: a block before the time, one that reaches over it and one
// after it, each with a regular and an irregular channel; device C: records
// cut on one of their samples; device D: a record that ends before the time
// inside a block that reaches over it.
TEST_F(DeleteSystemTest, DeleteRecordCutsBlocksAndMendsTheLatestRows) {
  const Logger a = scene_->AddLogger(0x0000000A);
  const Logger b = scene_->AddLogger(0x0000000B);
  const Logger c = scene_->AddLogger(0x0000000C);
  const Logger d = scene_->AddLogger(0x0000000D);
  // Blocks chain through prior and reason. b1 starts at 700 and holds four samples 60 s apart
  // (700..880) plus stamps at 700 and 880. The whole block ends before 1130, so it is deleted
  // outright.
  const uint32_t b1 =
      scene_->AddBlock(a, Block{700, -1, {Channel{13, 60, 4}, Channel{269, 0, 0, {700, 880}}}});
  Block reaching{1000, -1, {Channel{13, 60, 5}, Channel{269, 0, 0, {1000, 1100, 1200, 1240}}}};
  reaching.prior = b1;
  reaching.reason = 1;
  const uint32_t b2 = scene_->AddBlock(a, reaching);
  // Channel 3 exists only in the later block, which lies wholly after 1130 and so stays byte for
  // byte, as block3 checks.
  Block later{1300, -1, {Channel{13, 60, 5}, Channel{269, 0, 0, {1300, 1540}}, Channel{13, 60, 5}}};
  later.prior = b2;
  later.reason = 1;
  const uint32_t b3 = scene_->AddBlock(a, later);
  AddLatestChannels(a, 3);
  scene_->AddLatestInfo(a);
  scene_->AddBlock(b, Block{700, -1, {Channel{13, 60, 4}}});
  AddLatestChannels(b, 1);
  const uint32_t c1 = scene_->AddBlock(
      c, Block{1000, -1, {Channel{13, 100, 3}, Channel{269, 0, 0, {1000, 1100, 1200}}}});
  const uint32_t d1 = scene_->AddBlock(
      d, Block{1000, 1240, {Channel{269, 0, 0, {1000, 1060}}, Channel{13, 60, 5}}});
  const auto b_before = DeviceRows(b.device);
  // This snapshot of the later block's records shows the delete never rewrites a block that starts
  // after the time.
  const std::string block3 = Rows("SELECT * FROM t_recdata WHERE index_id = ?", b3);
  Start();

  const std::string unknown_before = Dump();
  EXPECT_EQ(Send("/api/deleteRecord/5000/0000FFFF").body, kOk);
  EXPECT_EQ(Dump(), unknown_before);

  // Here b2's regular channel runs 1000, 1060, 1120, 1180, 1240. Cutting at 1130 drops the first
  // three, leaving 1180..1240 with count 2. b1 is removed, so b2's prior link and reason drop to
  // 0.
  EXPECT_EQ(Send("/api/deleteRecord/1130/0000000A").body, kOk);
  EXPECT_EQ(Rows("SELECT id, first_data_time, last_data_time FROM t_recdata_index"
                 " WHERE device_id = ? ORDER BY id",
                 a.device),
            std::to_string(b2) + "|1180|1240\n" + std::to_string(b3) + "|1300|1540\n");
  // 1000..1240 becomes 1180..1240, the irregular record keeps 1200 and
  // 1240, and both lose their link to the deleted block.
  EXPECT_EQ(Rows("SELECT ch, first_data_time, last_data_time, count, record,"
                 " prior_index_id, division_reason_id FROM t_recdata WHERE index_id = ?"
                 " ORDER BY ch",
                 b2),
            "1|1180|1240|2|blob4|0|0\n2|1200|1240|2|blob20|0|0\n");
  EXPECT_EQ(Rows("SELECT * FROM t_recdata WHERE index_id = ?", b3), block3);
  // Channel 3 is only in the later block: no recorded value any more.
  EXPECT_EQ(Rows("SELECT ch, has_value, rec_first_data_time, rec_last_data_time, rec_data_raw,"
                 " has_current_value FROM t_latest_device_info_ch WHERE device_id = ?"
                 " ORDER BY ch",
                 a.device),
            "1|1|1180|1540|1234|1\n2|1|1200|1540|1234|1\n3|0|0|0|0|1\n");

  // A block ending at the time stays, its records cut to their last sample.
  EXPECT_EQ(Send("/api/deleteRecord/1240/0000000A").body, kOk);
  // After the cut at 1240, each record of b2 holds only its sample at 1240.
  EXPECT_EQ(
      Rows("SELECT ch, first_data_time, count FROM t_recdata WHERE index_id = ? ORDER BY ch", b2),
      "1|1240|1\n2|1240|1\n");

  // Records cut on a sample keep that sample.
  EXPECT_EQ(Send("/api/deleteRecord/1100/0000000C").body, kOk);
  // C samples every 100 s: 1000, 1100, 1200. A cut at exactly 1100 keeps 1100, and so does the
  // stamped channel, giving count 2 on both.
  EXPECT_EQ(Rows("SELECT ch, first_data_time, last_data_time, count FROM t_recdata"
                 " WHERE index_id = ? ORDER BY ch",
                 c1),
            "1|1100|1200|2\n2|1100|1200|2\n");

  // A record that ends before the time keeps its last sample.
  EXPECT_EQ(Send("/api/deleteRecord/1130/0000000D").body, kOk);
  // D's stamped channel (1000, 1060) ends before 1130 and keeps only 1060. Its regular channel
  // drops 1000..1120 and keeps 1180 and 1240.
  EXPECT_EQ(Rows("SELECT ch, first_data_time, last_data_time, count FROM t_recdata"
                 " WHERE index_id = ? ORDER BY ch",
                 d1),
            "1|1060|1060|1\n2|1180|1240|2\n");
  EXPECT_EQ(DeviceRows(b.device), b_before);

  // The chart APIs read what is left, from its new first times on.
  const HttpResponse list = Send("/api/chart/list/");
  // A chart list reply parses but has no "errors", so CodeOf gives -1.
  EXPECT_EQ(CodeOf(list), -1) << list.body;  // a result, not an error
  EXPECT_EQ(list.body.find("errors"), std::string::npos) << list.body;
  for (const char* serial : {"0000000A", "0000000C"}) {
    const HttpResponse values =
        Send("/api/chart/value/", std::string(R"({"serial":")") + serial + R"(","limit":1000})");
    EXPECT_EQ(values.body.find("errors"), std::string::npos) << serial << values.body;
    // A was cut last at 1240, so its chart starts there. C was cut at 1100.
    EXPECT_NE(values.body.find(serial[7] == 'A' ? R"("first":1240)" : R"("first":1100)"),
              std::string::npos)
        << values.body;
  }
}

// Every sample time of a chart value reply, per channel number.
std::map<int, std::vector<int64_t>> ChartSamples(const std::string& body) {
  // The map stays empty when the body does not parse or has no result object.
  std::map<int, std::vector<int64_t>> samples;
  picojson::value parsed;
  if (!picojson::parse(parsed, body).empty() || !parsed.get("result").is<picojson::object>()) {
    return samples;
  }
  for (const picojson::value& channel :
       parsed.get("result").get("channels").get<picojson::array>()) {
    std::vector<int64_t>& times = samples[static_cast<int>(channel.get("chNumber").get<double>())];
    for (const picojson::value& block : channel.get("blocks").get<picojson::array>()) {
      const auto first = static_cast<int64_t>(block.get("first").get<double>());
      const auto interval = static_cast<int64_t>(block.get("interval").get<double>());
      const picojson::array& data = block.get("data").get<picojson::array>();
      for (size_t i = 0; i < data.size(); ++i) {
        // Regular blocks carry only first and interval, so sample i falls at first + i*interval.
        // For example, first 1000 with interval 10 gives 1000, 1010, 1020. Stamped blocks
        // (interval 0) give each data point as [time, value], and the time is taken from it.
        times.push_back(interval > 0 ? first + static_cast<int64_t>(i) * interval
                                     : static_cast<int64_t>(data[i].get(0).get<double>()));
      }
    }
  }
  return samples;
}

// Both ends are included when last is reachable: Every(1800, 2000, 10) gives 1800 to 2000, 21
// times. step must be positive or the loop never ends.
std::vector<int64_t> Every(int64_t first, int64_t last, int64_t step) {
  std::vector<int64_t> times;
  for (int64_t t = first; t <= last; t += step) times.push_back(t);
  return times;
}

// A block of a regular channel 1000..2000 every 10 s and a time-stamped one
// ending at 1500. A delete at 1800 keeps 1800..2000 of the first and 1500
// of the second: the block then starts at 1500, before the regular
// channel's own first sample. Alone, and with a newer block chained to it.
// (A chart value answer starts every channel at its earliest regular
// sample, so the time-stamped 1500 shows in the runs' ends alone.)
TEST_F(DeleteSystemTest, ChartsReadEveryRemainingSampleOfACutBlock) {
  // Here 101 samples every 10 s from 1000 reach 2000, and the stamps fall at 1000, 1200 and 1500.
  Block cut{1000, -1, {Channel{13, 10, 101}, Channel{269, 0, 0, {1000, 1200, 1500}}}};
  cut.last_data_id = 101;
  auto newer = [](uint32_t prior) {
    // The newer block holds 30 samples every 10 s from 2010, so up to 2300, plus a stamp at 2100.
    // It is chained to `prior` with reason 1.
    Block block{2010, -1, {Channel{13, 10, 30}, Channel{269, 0, 0, {2100}}}, prior, 1};
    block.last_data_id = 131;
    return block;
  };
  const Logger alone = scene_->AddLogger(0x0000000A);
  scene_->AddBlock(alone, cut);
  const Logger chained = scene_->AddLogger(0x0000000B);
  // The inner AddBlock runs first, so the cut block exists before the newer block links to its id.
  scene_->AddBlock(chained, newer(scene_->AddBlock(chained, cut)));
  // Smaller blocks of the same form, never cut.
  const Logger kept = scene_->AddLogger(0x0000000C);
  // The kept blocks hold 11 samples from 1000 (up to 1100), then 10 from 1110 (up to 1200). That
  // matches last 1200 in kept_runs.
  const uint32_t kept_first = scene_->AddBlock(
      kept, Block{1000, -1, {Channel{13, 10, 11}, Channel{269, 0, 0, {1000, 1050}}}});
  scene_->AddBlock(
      kept, Block{1110, -1, {Channel{13, 10, 10}, Channel{269, 0, 0, {1150}}}, kept_first, 1});
  Start();

  // "merge":false lists each run of the serial on its own. by_key expects a single run and fetches
  // its values through that run's key, which must give the same reply as by_serial.
  auto runs = [&](const std::string& serial) {
    return Send("/api/chart/list/", R"({"merge":false,"serials":[")" + serial + R"("]})").body;
  };
  auto by_serial = [&](const std::string& serial) {
    return Send("/api/chart/value/", R"({"serial":")" + serial + R"(","limit":1000})").body;
  };
  auto by_key = [&](const std::string& serial) {
    picojson::value parsed;
    // parse returns "" when the text is valid JSON.
    EXPECT_EQ(picojson::parse(parsed, runs(serial)), "");
    const picojson::array& infos = parsed.get("result").get(0).get("infos").get<picojson::array>();
    EXPECT_EQ(infos.size(), 1u) << serial;
    return Send("/api/chart/value/",
                R"({"key":")" + infos.at(0).get("key").to_str() + R"(","limit":1000})")
        .body;
  };

  // What the blocks never cut read before the delete mend, byte for byte.
  const std::string kept_value =
      R"({"status":200,"result":{"serial":"0000000C","model":"FW-1","loggerName":"room",)"
      R"("timeDiff":32400,"channels":[{"chNumber":1,"chName":"ch","blocks":[{"connect":false,)"
      R"("data":[0.0,0.1,0.2,0.3,0.4,0.5,0.6,0.7,0.8,0.9,1.0,0.0,0.1,0.2,0.3,0.4,0.5,0.6,0.7,)"
      R"(0.8,0.9],"first":1000,"interval":10,"type":13,"scaleExpr":null,"upperLimit":null,)"
      R"("lowerLimit":null}]},{"chNumber":2,"chName":"ch","blocks":[{"connect":true,)"
      R"("data":[[1000,4.0],[1050,4.0]],"first":1000,"interval":0,"type":269,"scaleExpr":null,)"
      R"("upperLimit":null,"lowerLimit":null},{"connect":false,"data":[[1150,4.0]],)"
      R"("first":1150,"interval":0,"type":269,"scaleExpr":null,"upperLimit":null,)"
      R"("lowerLimit":null}]}]}})";
  const std::string kept_runs =
      R"({"status":200,"result":[{"serial":"0000000C","infos":[{"first":1000,)"
      R"("key":"IbQxuT1iML2wozK8n9oWGru3sjy\/wAAHgAaAAALAAAA1OrA5MMAAB4AGgAACwAAAXgSBAA==",)"
      R"("last":1200,"model":"FW-1","name":"room","timeDiff":32400}]}]})";
  // This baseline for device C, never cut, is taken before any delete and rechecked at the end, to
  // show deletes on A and B leave C's chart replies unchanged.
  EXPECT_EQ(by_serial("0000000C"), kept_value);
  EXPECT_EQ(by_key("0000000C"), kept_value);
  EXPECT_EQ(runs("0000000C"), kept_runs);

  EXPECT_EQ(Send("/api/deleteRecord/1800/0000000A").body, kOk);
  EXPECT_EQ(Send("/api/deleteRecord/1800/0000000B").body, kOk);
  const struct {
    const char* serial;
    int64_t last;
    std::map<int, std::vector<int64_t>> samples;
  } cases[] = {
      {"0000000A", 2000, {{1, Every(1800, 2000, 10)}, {2, {}}}},
      {"0000000B", 2300, {{1, Every(1800, 2300, 10)}, {2, {2100}}}},
  };
  for (const auto& c : cases) {
    const std::string value = by_serial(c.serial);
    EXPECT_EQ(ChartSamples(value), c.samples) << value;
    EXPECT_NE(value.find(R"("connect":false)"), std::string::npos) << value;
    EXPECT_EQ(by_key(c.serial), value);
    const std::string ends = R"("first":1500,)";
    // The run still starts at 1500, the stamped sample kept by the cut, even though no regular
    // sample remains before 1800.
    EXPECT_NE(runs(c.serial).find(ends + R"("key")"), std::string::npos) << runs(c.serial);
    EXPECT_NE(runs(c.serial).find(R"("last":)" + std::to_string(c.last)), std::string::npos)
        << runs(c.serial);
    // Without "merge":false the list merges runs, and the merged run must show the same first and
    // last times.
    const std::string merged =
        Send("/api/chart/list/", std::string(R"({"serials":[")") + c.serial + R"("]})").body;
    EXPECT_NE(merged.find(ends + R"("last":)" + std::to_string(c.last)), std::string::npos)
        << merged;
  }
  EXPECT_EQ(by_serial("0000000C"), kept_value);
  // Only runs and by_serial are rechecked here. by_key was shown equal to by_serial before the
  // deletes.
  EXPECT_EQ(runs("0000000C"), kept_runs);
}

TEST_F(DeleteSystemTest, AFailureMidwayRollsEverythingBack) {
  const Logger a = scene_->AddLogger(0x0000000A);
  scene_->AddBlock(a, Block{700, -1, {Channel{13, 60, 4}}});
  const uint32_t damaged = scene_->AddBlock(a, Block{1000, -1, {Channel{13, 60, 5}}});
  AddLatestChannels(a, 1);
  // The record claims five samples but holds three.
  Sql("UPDATE t_recdata SET record = x'E803E903EA03' WHERE index_id = " + std::to_string(damaged));
  // The trigger makes any delete from t_kestrelb_log fail. Rows of other tables already deleted in
  // the same request must then come back, as the dump comparison checks.
  const Logger full = AddFullDevice(0x0000000D);
  Sql("CREATE TRIGGER keep_log BEFORE DELETE ON t_kestrelb_log BEGIN"
      " SELECT RAISE(ABORT, 'log rows are kept'); END");
  Start();

  const std::string before = Dump();
  const HttpResponse cut = Send("/api/deleteRecord/1130/0000000A");
  // Any code from 202700 to 202799 is accepted for the damaged record. Without a rollback, the
  // block from 700, which lies wholly before 1130, would be gone and the dump would differ.
  EXPECT_GE(CodeOf(cut), 202700) << cut.body;
  EXPECT_LT(CodeOf(cut), 202800) << cut.body;
  EXPECT_EQ(Dump(), before);

  const HttpResponse device = Send("/api/delete/0000000D");
  // The trigger's message is passed through in the error reply.
  EXPECT_EQ(CodeOf(device), 201555) << device.body;
  EXPECT_NE(device.body.find("log rows are kept"), std::string::npos) << device.body;
  EXPECT_EQ(Dump(), before);
  (void)full;
}

TEST_F(DeleteSystemTest, DeleteDeviceRemovesEveryRowOfItAndNothingElse) {
  const Logger x = AddFullDevice(0x0000000E);
  const Logger y = AddFullDevice(0x0000000F);
  // A serial whose only row is marked deleted is not a device.
  const Logger gone = AddFullDevice(0x00000010);
  // Serial 0x10 keeps all its rows, but its device row is marked deleted. The delete then answers
  // 201510 and leaves even those rows in place.
  Sql("UPDATE t_device SET is_deleted = 1 WHERE id = " + std::to_string(gone.device));
  // This check guards the fixture itself: if a table had no rows for x, the later emptiness check
  // would prove nothing for that table.
  for (const auto& [table, rows] : DeviceRows(x.device)) {
    EXPECT_NE(rows, "") << table;  // the fixture covers every table
  }
  const auto y_before = DeviceRows(y.device);
  Start();

  const std::string before = Dump();
  EXPECT_EQ(CodeOf(Send("/api/delete/00000010")), 201510);
  EXPECT_EQ(Dump(), before);

  // A lower-case serial with a trailing slash is accepted.
  const HttpResponse reply = Send("/api/delete/0000000e/");
  EXPECT_EQ(reply.body, kOk);
  EXPECT_EQ(reply.Header("content-type"), "application/json");
  for (const auto& [table, rows] : DeviceRows(x.device)) EXPECT_EQ(rows, "") << table;
  EXPECT_EQ(DeviceRows(y.device), y_before);
  // Once deleted, the same serial is no longer found.
  EXPECT_EQ(CodeOf(Send("/api/delete/0000000E")), 201510);
}

}  // namespace
}  // namespace system_test
