// The schema and master data that the updater's scripts produce: a new
// database and one upgraded from version 0 must end identical, and both
// must be the version-8 schema the readers and writers expect.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UpdateLdDb/jobs/job_list.h"
#include "UpdateLdDb/jobs/tests/db_render.h"
#include "UpdateLdDb/testing/schema_fixture.h"
#include "testing/temp_dir.h"

namespace {

using updldb_test::Open;
using updldb_test::Query;

// Creates a version-0 file and runs the full upgrade list from 0 on it, all seven steps, before
// returning its path.
std::string UpgradeFromVersion0(const testing_support::TempDir& dir) {
  const std::string path = dir.file("old.db3");
  testing_support::CreateVersion0Database(path);
  updldb::RunJobs(updldb::MakeUpgradeJobs(platform::Utf8ToUtf16(path), 0));
  return path;
}

// Each test gets a fresh temp directory, a database created directly at version 8 in it, and an
// open handle `db_`.
class SchemaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    created_ = dir_.file("new.db3");
    testing_support::CreateVersion8Database(created_);
    db_ = Open(created_);
    // A fatal failure in SetUp stops gtest from running the test body, so no test works on a null
    // handle.
    ASSERT_TRUE(db_);
  }

  // Members are destroyed in reverse order, so `db_` closes its connection before `dir_` removes
  // the directory holding the file.
  testing_support::TempDir dir_;
  std::string created_;
  ldx::Database::Handle db_;
};

// Both schema and master rows must render identically. A difference in either one means the
// upgrade path and the direct creation have drifted apart.
TEST_F(SchemaTest, NewDatabaseEqualsOneUpgradedFromVersion0) {
  const std::string upgraded = UpgradeFromVersion0(dir_);
  ldx::Database::Handle old_db = Open(upgraded);
  ASSERT_TRUE(old_db);
  EXPECT_EQ(updldb_test::RenderSchema(db_.get()), updldb_test::RenderSchema(old_db.get()));
  EXPECT_EQ(updldb_test::RenderMasterRows(db_.get()), updldb_test::RenderMasterRows(old_db.get()));
  EXPECT_EQ(8, updldb_test::UserVersion(upgraded));
  EXPECT_EQ(8, updldb_test::UserVersion(created_));
}

TEST_F(SchemaTest, HoldsExactlyTheVersion8TablesAndIndexes) {
  // ORDER BY name sorts by bytes, so "m_" tables come before "sqlite_sequence", which comes before
  // the "t_" tables. SQLite itself creates sqlite_sequence once a table uses AUTOINCREMENT.
  EXPECT_EQ(
      "m_destination\nm_invalid_data\nm_product\nm_unit_type\nm_warning_type\nsqlite_sequence\n"
      "t_battery\nt_ch_property\nt_current\nt_current_ch\nt_device\nt_device_property\n"
      "t_ex_contact\nt_finch_setting\nt_kestrelb_emonr\nt_kestrelb_log\nt_kestrelb_setting\n"
      "t_latest_device_info\nt_latest_device_info_ch\nt_location\nt_pending_setting\n"
      "t_recdata\nt_recdata_index\nt_rssi\nt_sendmail\nt_warning\n",
      Query(db_.get(), "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"));
  // The empty result means the version-8 database holds no views and no triggers at all.
  EXPECT_EQ("", Query(db_.get(), "SELECT type, name FROM sqlite_master WHERE type IN ('view', 'trigger')"));

  // Each line holds the table, the index name and the key columns in key order. Both names in a
  // pair with the same columns are expected, for example the two t_finch_setting indexes on
  // device_id,is_reserved.
  const std::vector<std::string> expected = {
      "m_product idx_product_key_from key_from",
      "m_product idx_product_key_to key_to",
      "t_battery idx_battery_device_id device_id",
      "t_battery idx_battery_event_date event_date",
      "t_battery idx_battery_is_warning_value is_warning_value",
      "t_ch_property idx_ch_property_name name",
      "t_current idx_current_block_id device_id,block_id",
      "t_current idx_current_first_time device_id,first_data_time",
      "t_current idx_current_last_time device_id,last_data_time",
      "t_device idx_device_is_deleted is_deleted",
      "t_device idx_device_is_logger is_logger",
      "t_device idx_device_model_code model_code",
      "t_device idx_device_serial serial",
      "t_device idx_device_type type",
      "t_device_property idx_device_property_group_name group_name",
      "t_device_property idx_device_property_name name",
      "t_device_property idx_device_property_parent_id parent_id",
      "t_device_property idx_device_property_sensor_type sensor_type",
      "t_ex_contact idx_ex_contact_device_id device_id",
      "t_ex_contact idx_ex_contact_event_date event_date",
      "t_ex_contact idx_ex_contact_is_warning_value is_warning_value",
      "t_finch_setting idx_finch_setting_device_id_reserved device_id,is_reserved",
      "t_finch_setting idx_finchw_setting_logger_id_reserved device_id,is_reserved",
      "t_kestrelb_emonr idx_kestrelb_emonr_date device_id,emonr_date",
      "t_kestrelb_log idx_kesb_log_device_id_id device_id,id",
      "t_kestrelb_log idx_kesb_log_device_id_utc device_id,log_utc",
      "t_kestrelb_log idx_kesb_log_id_serial id,serial",
      "t_kestrelb_log idx_kesb_log_id_utc id,log_utc",
      "t_kestrelb_setting idx_kesb_setting_receive_date receive_date",
      "t_latest_device_info idx_latest_device_info_has_warning_setting has_warning_setting",
      "t_latest_device_info idx_latest_device_info_warning_status warning_status",
      "t_location idx_location_device_id device_id",
      "t_location idx_location_event_date event_date",
      "t_location idx_location_is_warning_value is_warning_value",
      "t_pending_setting idx_pending_settings_device_id device_id",
      "t_pending_setting idx_pending_settings_status status",
      "t_recdata idx_recdata_first_data_time index_id,ch,first_data_time",
      "t_recdata idx_recdata_last_data_time index_id,ch,last_data_time",
      "t_recdata_index idx_recdata_index_device_id device_id",
      "t_recdata_index idx_recdata_index_device_id_last_time device_id,last_data_time",
      "t_recdata_index idx_recdata_index_first_data_time first_data_time",
      "t_recdata_index idx_recdata_index_is_archived is_archived",
      "t_recdata_index idx_recdata_index_last_data_time last_data_time",
      "t_rssi idx_rssi_device_id device_id",
      "t_rssi idx_rssi_event_date event_date",
      "t_rssi idx_rssi_is_warning_value is_warning_value",
      "t_sendmail idx_sendmail_created_at created_at",
      "t_sendmail idx_sendmail_send_date send_date",
      "t_sendmail idx_sendmail_status status",
      "t_warning idx_warning_device_id device_id",
      "t_warning idx_warning_device_id_event_date device_id,event_date",
      "t_warning idx_warning_device_id_type device_id,type",
      "t_warning idx_warning_event_date event_date",
      "t_warning idx_warning_logger_id_event_date device_id,event_date",
  };
  std::string want;
  for (const std::string& line : expected) want += line + "\n";
  EXPECT_EQ(want, Query(db_.get(),
                        "SELECT m.tbl_name || ' ' || m.name || ' ' || "
                        "(SELECT group_concat(name, ',') FROM (SELECT name FROM pragma_index_info(m.name) "
                        "ORDER BY seqno)) FROM sqlite_master AS m WHERE m.type = 'index' AND m.sql IS NOT NULL "
                        "ORDER BY m.tbl_name, m.name"));
  // Every index column ascending.
  EXPECT_EQ("0\n", Query(db_.get(),
                         "SELECT count(*) FROM sqlite_master AS m, pragma_index_xinfo(m.name) AS x "
                         "WHERE m.type = 'index' AND x.key = 1 AND x.\"desc\" = 1"));
}

// The columns that the upgrades renamed or added, in their stored order.
TEST_F(SchemaTest, RenamedAndAddedColumnsStandWhereReadersExpectThem) {
  struct Case {
    const char* table;
    const char* columns;  // name type notnull default, in order
  } cases[] = {
      {"t_latest_device_info",
       "device_id INTEGER 1 NULL|device_property_id INTEGER 1 NULL|battery_id INTEGER 1 0|"
       "rssi_id INTEGER 1 0|location_id INTEGER 1 0|ex_contact_id INTEGER 1 0|rec_status INTEGER 1 0|"
       "warning_status TEXT 1 NULL|has_warning_setting INTEGER 1 NULL|last_data_date NUMERIC 1 '0'|"
       "last_settings_date NUMERIC 1 '0'|settings_id INTEGER 1 0|created_at NUMERIC 1 NULL|"
       "updated_at NUMERIC 1 NULL|last_access_date NUMERIC 1 0|"},
      {"t_latest_device_info_ch",
       "device_id INTEGER 1 NULL|ch INTEGER 1 NULL|ch_property_id INTEGER 1 NULL|has_value INTEGER 1 0|"
       "rec_first_data_time NUMERIC 1 '0'|rec_last_data_time NUMERIC 1 '0'|rec_data_raw INTEGER 1 NULL|"
       "warning_id INTEGER 1 NULL|created_at NUMERIC 1 NULL|updated_at NUMERIC 1 NULL|"
       "is_deleted INTEGER 1 0|has_current_value INTEGER 1 0|current_data_state INTEGER 1 0|"
       "current_first_data_time NUMERIC 1 0|current_last_data_time NUMERIC 1 0|"
       "current_data_raw INTEGER 1 0|current_data_state_time NUMERIC 1 0|"},
      {"t_warning",
       "id INTEGER 1 NULL|device_id INTEGER 1 NULL|device_property_id INTEGER 1 NULL|type INTEGER 1 NULL|"
       "status INTEGER 1 NULL|event_date NUMERIC 1 NULL|request_date NUMERIC 1 NULL|ch INTEGER 0 0|"
       "ch_property_id INTEGER 0 0|logger_warning_id INTEGER 0 NULL|value_raw INTEGER 0 NULL|"
       "battery_id INTEGER 1 0|rssi_id INTEGER 1 0|location_id INTEGER 1 0|ex_contact_id INTEGER 1 0|"
       "created_at NUMERIC 1 NULL|updated_at NUMERIC 1 NULL|"},
      {"t_recdata_index",
       "id INTEGER 1 NULL|device_id INTEGER 1 NULL|device_property_id INTEGER 1 NULL|"
       "first_data_time NUMERIC 1 NULL|last_data_time NUMERIC 1 NULL|is_archived INTEGER 1 NULL|"
       "archived_path TEXT 1 NULL|created_at NUMERIC 1 NULL|updated_at NUMERIC 1 NULL|"},
      {"t_rssi",
       "id INTEGER 1 NULL|device_id INTEGER 0 NULL|event_date NUMERIC 1 NULL|rssi_raw INTEGER 1 NULL|"
       "rssi INTEGER 1 NULL|is_warning_value INTEGER 1 0|created_at NUMERIC 1 NULL|updated_at NUMERIC 1 NULL|"},
      {"m_product",
       "model_code INTEGER 1 NULL|dest_code INTEGER 1 NULL|name TEXT 1 NULL|key_from INTEGER 1 NULL|"
       "key_to INTEGER 1 NULL|created_at NUMERIC 1 NULL|updated_at NUMERIC 1 NULL|"},
  };
  for (const Case& c : cases) {
    // ifnull prints an absent default as NULL. group_concat with an empty separator joins the
    // "|"-terminated pieces into one row, and Query adds the final newline.
    std::string rendered = Query(db_.get(), std::string("SELECT group_concat(name || ' ' || type || ' ' || "
                                                        "\"notnull\" || ' ' || ifnull(dflt_value, 'NULL') || '|', '') "
                                                        "FROM pragma_table_info('") + c.table + "')");
    EXPECT_EQ(std::string(c.columns) + "\n", rendered) << c.table;
  }
  // Columns 60 to 66 show the four newer columns of t_finch_setting standing after updated_at,
  // each with its default.
  EXPECT_EQ("60|lan3_dns2|TEXT|1|NULL\n61|created_at|NUMERIC|1|NULL\n62|updated_at|NUMERIC|1|NULL\n"
            "63|bootloader_version|TEXT|1|''\n64|ble_version|TEXT|1|''\n65|is_ble_enable|INTEGER|0|0\n"
            "66|is_ble_passcode_enable|INTEGER|0|0\n",
            Query(db_.get(), "SELECT cid, name, type, \"notnull\", ifnull(dflt_value, 'NULL') "
                             "FROM pragma_table_info('t_finch_setting') WHERE cid >= 60"));
  // id, device_id and is_reserved must stay the first three columns of t_finch_setting.
  EXPECT_EQ("0|id\n1|device_id\n2|is_reserved\n",
            Query(db_.get(), "SELECT cid, name FROM pragma_table_info('t_finch_setting') WHERE cid < 3"));
}

TEST_F(SchemaTest, DefaultsAndNullabilityBehaveAsDeclared) {
  sqlite3* db = db_.get();
  // Each INSERT names only the columns without a default, so every other column takes its declared
  // default. The NULL device_id in t_rssi is accepted because that column allows NULL, and the
  // NULL body is accepted in t_kestrelb_log.
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(db,
                                    "INSERT INTO t_latest_device_info (device_id, device_property_id, warning_status, "
                                    "has_warning_setting, created_at, updated_at) VALUES (1, 1, '', 0, 0, 0);"
                                    "INSERT INTO t_rssi (device_id, event_date, rssi_raw, rssi, created_at, updated_at) "
                                    "VALUES (NULL, 0, 0, 0, 0, 0);"
                                    "INSERT INTO t_finch_setting (device_id, setting_date, serial, firm_version, "
                                    "mac_address, logger_name, group_name, ch1_name, ch2_name, rec_interval, rec_start_mode, "
                                    "rec_mode, ch1_type, ch2_type, lcd, ch1_adjustment_slope, ch1_adjustment_intercept, "
                                    "ch2_adjustment_slope, ch2_adjustment_intercept, warning_status, ch1_upper_limit, "
                                    "ch1_lower_limit, ch1_judgement_time, ch2_upper_limit, ch2_lower_limit, "
                                    "ch2_judgement_time, dst_bias, time_diff, lan1_ssid, lan1_ip_address, lan1_subnet, "
                                    "lan1_gateway, lan1_dns1, lan1_dns2, lan2_ssid, lan2_ip_address, lan2_subnet, "
                                    "lan2_gateway, lan2_dns1, lan2_dns2, lan3_ssid, lan3_ip_address, lan3_subnet, "
                                    "lan3_gateway, lan3_dns1, lan3_dns2, created_at, updated_at) VALUES (1, 0, "
                                    "'00000001', '', '', '', '', '', '', 60, 0, 0, 0, 0, 0, 0, 0, 0, 0, '', 0, 0, 0, 0, "
                                    "0, 0, 0, 0, '', '', '', '', '', '', '', '', '', '', '', '', '', '', '', '', '', '', "
                                    "0, 0);"
                                    "INSERT INTO t_kestrelb_log (id, device_id, category, receive_date, log_utc, "
                                    "log_local_time, serial, body, created_at, updated_at) VALUES (1, 1, 0, 0, 0, 0, 0, "
                                    "NULL, 0, 0);",
                                    nullptr, nullptr, nullptr))
      << sqlite3_errmsg(db);
  // The text default '0' is stored as the integer 0 by numeric affinity.
  EXPECT_EQ("integer|0|integer\n",
            Query(db, "SELECT typeof(last_data_date), last_data_date, typeof(last_settings_date) "
                      "FROM t_latest_device_info"));
  // The added t_finch_setting columns come out as the empty text and 0 without being named in the
  // INSERT; quote() tells '' apart from NULL.
  EXPECT_EQ("''|''|0|0\n", Query(db, "SELECT quote(bootloader_version), quote(ble_version), is_ble_enable, "
                                     "is_ble_passcode_enable FROM t_finch_setting"));
  // is_ble_enable has no NOT NULL, so setting it to NULL must succeed.
  EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, "UPDATE t_finch_setting SET is_ble_enable = NULL", nullptr, nullptr, nullptr));
  // t_battery.device_id is NOT NULL, so sqlite3_exec returns the primary code SQLITE_CONSTRAINT.
  EXPECT_EQ(SQLITE_CONSTRAINT,
            sqlite3_exec(db, "INSERT INTO t_battery (device_id, event_date, battery_raw, battery, ext_ps_status, "
                             "created_at, updated_at) VALUES (NULL, 0, 0, 0, 0, 0, 0)",
                         nullptr, nullptr, nullptr));
}

TEST_F(SchemaTest, MasterDataAnswersTheProductLookup) {
  // key byte = (serial >> 16) & 0xFF, destination = serial >> 28.
  struct Case {
    int dest;
    int key;
    const char* found;  // model_code, or "" for no product
  } cases[] = {
      {5, 195, "258\n"}, {5, 194, "97\n"}, {14, 194, "97\n"}, {5, 199, "259\n"}, {5, 198, "99\n"},
      {5, 126, "63\n"},  {5, 127, "276\n"}, {5, 163, "257\n"}, {5, 89, "44\n"},  {6, 23, "11\n"},
      {14, 26, ""},      {3, 23, ""},       {5, 0, ""},        {5, 62, "31\n"},  {4, 63, "31\n"},
  };
  for (const Case& c : cases) {
    // Builds the serial the same way the device does. For dest 5 and key 195 this is 0x50C31234,
    // which is 1354961460. The SQL takes back 195 from bits 16 to 23 and 5 from bits 28 to 31. The
    // shift is unsigned because dest 14 shifted by 28 does not fit in an int. The low 0x1234 never
    // affects the lookup.
    const unsigned serial = (static_cast<unsigned>(c.dest) << 28) | (static_cast<unsigned>(c.key) << 16) | 0x1234u;
    const std::string sql = "SELECT model_code FROM m_product WHERE key_from <= ((" + std::to_string(serial) +
                            " >> 16) & 0xFF) AND key_to >= ((" + std::to_string(serial) +
                            " >> 16) & 0xFF) AND dest_code = (" + std::to_string(serial) + " >> 28) & 0x0F";
    // key_from and key_to are inclusive bounds. An expected single line means exactly one product
    // matches, and "" means none does.
    EXPECT_EQ(c.found, Query(db_.get(), sql)) << "dest " << c.dest << " key " << c.key;
  }
  // Destination 14 names differ from the others for exactly these models.
  EXPECT_EQ("9\n10\n11\n12\n26\n27\n92\n93\n94\n97\n",
            Query(db_.get(), "SELECT DISTINCT a.model_code FROM m_product AS a JOIN m_product AS b "
                             "ON a.model_code = b.model_code AND b.dest_code = 5 "
                             "WHERE a.dest_code = 14 AND a.name <> b.name ORDER BY 1"));
  // Scripts are cut at every ';', so a product name holding one could not be stored whole; an
  // empty name is rejected too.
  EXPECT_EQ("0\n", Query(db_.get(), "SELECT count(*) FROM m_product WHERE instr(name, ';') > 0 OR name = ''"));
}

TEST_F(SchemaTest, MasterTextsAreKeptExactly) {
  sqlite3* db = db_.get();
  // quote() keeps the trailing space of the name visible and shows the description as the empty
  // text, not NULL.
  EXPECT_EQ("'範囲外(Over) '|''\n", Query(db, "SELECT quote(name), quote(description) FROM m_warning_type "
                                              "WHERE id = 15 AND lang = 'ja'"));
  // DISTINCT gives one row, so all seven ids share that one Japanese name.
  EXPECT_EQ("正常復帰\n", Query(db, "SELECT DISTINCT name FROM m_warning_type WHERE lang = 'ja' "
                                   "AND id IN (8, 10, 16, 18, 20, 22, 23)"));
  EXPECT_EQ("Sensor NG|A sensor error or an improper connection has occurred\n",
            Query(db, "SELECT name, description FROM m_warning_type WHERE id = 11 AND lang = 'en'"));
  // The ids start at 0, there are 25 distinct ones, and there are 25 'ja' rows, so each id has
  // exactly one Japanese row.
  EXPECT_EQ("0|25|25\n", Query(db, "SELECT min(id), count(DISTINCT id), "
                                   "(SELECT count(*) FROM m_warning_type WHERE lang = 'ja') FROM m_warning_type"));
  // Counts have the empty unit text, not NULL.
  EXPECT_EQ("77|''\n78|''\n333|''\n334|''\n589|''\n590|''\n",
            Query(db, "SELECT id, quote(unit) FROM m_unit_type WHERE unit = '' OR unit IS NULL ORDER BY id"));
  EXPECT_EQ("154|db|騒音振動(0.1db精度)\n", Query(db, "SELECT id, unit, description FROM m_unit_type WHERE id = 154"));
  // The description must be the empty text, not NULL, as quote() shows.
  EXPECT_EQ("2|ja|測定範囲外（アンダー）|''\n",
            Query(db, "SELECT id, lang, name, quote(description) FROM m_invalid_data WHERE id = 2 AND lang = 'ja'"));
  EXPECT_EQ("0\n", Query(db, "SELECT count(*) FROM m_destination"));
  // Time columns are set when the rows are written.
  EXPECT_EQ("0\n", Query(db, "SELECT count(*) FROM m_product WHERE created_at < 1600000000 OR updated_at <> created_at"));
}

// The rows are written into the version-0 tables by position before the upgrade, so the values
// must match version 0's column counts.
TEST(SchemaUpgrade, KeepsTheRowsOfRenamedTables) {
  testing_support::TempDir dir;
  const std::string path = dir.file("old.db3");
  testing_support::CreateVersion0Database(path);
  {
    ldx::Database::Handle db = Open(path);
    ASSERT_EQ(SQLITE_OK,
              sqlite3_exec(db.get(),
                           "INSERT INTO t_logger VALUES (1, '5FC3A001', 92, 5, 1, 3, 0, 10, 11);"
                           "INSERT INTO t_latest_logger_info_ch VALUES (1, 2, 7, 1, 100, 200, 1234, 0, 10, 11);"
                           "INSERT INTO t_warning (logger_id, logger_property_id, type, status, event_date, "
                           "request_date, created_at, updated_at) VALUES (1, 4, 7, 1, 100, 101, 10, 11);"
                           "INSERT INTO t_current VALUES (1, 1, 1, 0, 0, 1, x'00', 1, 0, 0, 0, 0);",
                           nullptr, nullptr, nullptr))
        << sqlite3_errmsg(db.get());
  }
  updldb::RunJobs(updldb::MakeUpgradeJobs(platform::Utf8ToUtf16(path), 0));

  ldx::Database::Handle db = Open(path);
  EXPECT_EQ("1|5FC3A001|92\n", Query(db.get(), "SELECT id, serial, model_code FROM t_device"));
  // Columns that did not exist in t_latest_logger_info_ch come out as their default 0 after the
  // move to t_latest_device_info_ch.
  EXPECT_EQ("1|2|1234|0|0|0\n",
            Query(db.get(), "SELECT device_id, ch, rec_data_raw, is_deleted, current_data_raw, "
                            "current_data_state_time FROM t_latest_device_info_ch"));
  // INDEXED BY makes the statement fail to prepare unless that index exists, so this checks both
  // the moved row and the index on the upgraded file.
  EXPECT_EQ("1|4|7\n", Query(db.get(), "SELECT device_id, device_property_id, type FROM t_warning "
                                       "INDEXED BY idx_warning_logger_id_event_date WHERE device_id = 1"));
  // The first current-value tables were never written by the system and go.
  EXPECT_EQ("0\n", Query(db.get(), "SELECT count(*) FROM t_current"));
}

}  // namespace
