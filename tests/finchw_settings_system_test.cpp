// Network loggers upload their settings (command 4) to the real server: the
// rows of a first upload, the settings history, the FinchA form, and the
// uploads that are refused.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "LdxFinchw/run_base.h"
#include "LdxFinchw/tests/finchw_test_support.h"
#include "ldx/core/database.h"
#include "platform/utf.h"
#include "tests/finchw_server.h"

namespace system_test {
namespace {

using finchw_test::Block;
using finchw_test::Content;
using finchw_test::FinchAPart;
using finchw_test::Part;
using finchw_test::Request;
using finchw_test::SampleC4Data;
using finchw_test::SampleC4DataFinchA;

// The serial is also sent as each record's number and stored as the eight hex digits '50180001' in
// t_device and t_finch_setting.
constexpr uint32_t kFinchL12 = 0x50180001;  // model code 12, "Finch L-12"
constexpr uint32_t kFinchA29 = 0x503A0001;  // model code 29
constexpr uint32_t kFinch27 = 0x50360001;   // model code 27

class FinchwSettingsTest : public FinchwServerTest {
 protected:
  // Builds the command-4 content for `headSerial`, appends the raw settings block, wraps both in
  // the default logger part and returns only the reply body, so callers compare the whole text
  // such as "R=4,0\r\n" and never the status.
  std::string PostC4(uint32_t headSerial, const Block& block) {
    return Send(Request("POST", Part(Content(4, headSerial) + block.bytes))).body;
  }
  // Same as PostC4, but with FinchAPart and the FinchA user agent, so the server takes the FinchA
  // path for the same content.
  std::string PostFinchAC4(uint32_t headSerial, const Block& block) {
    return Send(Request("POST", FinchAPart(Content(4, headSerial) + block.bytes),
                        finchw_test::kFinchAAgent))
        .body;
  }

  // Row counts of the tables an upload writes.
  std::string Counts() {
    // One concatenated string keeps the seven counts in a fixed order: device, device property,
    // channel property, battery, setting, latest info, latest channel info; for example "1 1 2 1 1
    // 1 2" is one logger with two channels and one row of each other kind.
    return Value(
        "SELECT (SELECT count(*) FROM t_device) || ' ' || (SELECT count(*) FROM "
        "t_device_property) || ' ' || (SELECT count(*) FROM t_ch_property) || ' ' || (SELECT "
        "count(*) FROM t_battery) || ' ' || (SELECT count(*) FROM t_finch_setting) || ' ' || "
        "(SELECT count(*) FROM t_latest_device_info) || ' ' || (SELECT count(*) FROM "
        "t_latest_device_info_ch)");
  }
};

TEST_F(FinchwSettingsTest, AFirstUploadRegistersTheLoggerWithItsSettings) {
  StartServer();
  // The clock the commands read: time() reads a coarser one, which may

  // still show the second before theirs.

  const int64_t before = LdxFinchw::NowUtc();
  // A first upload is answered with no error text, and before and after bracket the server's clock
  // for the setting_date check below.
  EXPECT_EQ(PostC4(kFinchL12, SampleC4Data(kFinchL12)), "R=4,0\r\n");
  const int64_t after = LdxFinchw::NowUtc();

  // The two channel rows and the two latest-channel rows come from the sample block's two
  // channels; every other table gets exactly one row.
  EXPECT_EQ(Counts(), "1 1 2 1 1 1 2");
  EXPECT_EQ(Value("SELECT is_logger FROM t_device WHERE serial = '50180001'"), "1");
  EXPECT_EQ(Value("SELECT parent_id, name, group_name, model, sensor_type, time_diff, std_bias, "
                  "dst_bias, timezone FROM t_device_property"),
            "0|Logger A|Group 1|Finch L-12|0|540|0|60|");
  // Channel 2's lower limit 0x9000 is kept as the unsigned raw word.
  EXPECT_EQ(Rows("SELECT name, interval, type, upper_limit_is_enabled, lower_limit_is_enabled, "
                 "upper_limit_raw, lower_limit_raw FROM t_ch_property ORDER BY id"),
            (std::vector<std::string>{"Temp|600|1|1|1|500|65436", "Humid|600|2|0|0|800|36864"}));
  EXPECT_EQ(Value("SELECT battery_raw, battery, ext_ps_status, is_warning_value FROM t_battery"),
            "-1|5|0|0");
  // bootloader_version and ble_version stay empty for this block, unlike the FinchA upload in the
  // test below, which fills both.
  EXPECT_EQ(Value("SELECT serial, firm_version, bootloader_version, ble_version, mac_address, "
                  "push_interval, logger_name, ch2_name, rec_interval, rec_start_mode, lcd, "
                  "warning_status, ch1_adjustment_intercept, ch1_lower_limit, ch2_lower_limit, "
                  "ch2_judgement_time, is_enable_dst_bias, dst_bias, time_diff, "
                  "lan1_is_wlan_enable, lan1_ssid, lan1_wlan_sec_type, lan1_ip_address, "
                  "lan1_subnet, lan1_gateway, lan1_dns1, lan1_dns2, lan2_ip_address, "
                  "is_reserved, reserved_type, rec_stop FROM t_finch_setting"),
            "50180001|1.00|||0a:1b:2c:3d:4e:5f|300|Logger A|Humid|600|1|3|00010011|-10|-100|"
            "-28672|120|1|60|540|1|office|4|192.168.1.20|255.255.255.0|192.168.1.1|8.8.8.8|"
            "8.8.4.4|0.0.0.0|0|0|0");
  // The date is checked against the inclusive range [before, after] rather than an exact value,
  // since the store may fall in either second.
  const int64_t setting_date = std::stoll(Value("SELECT setting_date FROM t_finch_setting"));
  EXPECT_GE(setting_date, before);
  EXPECT_LE(setting_date, after);
  // The battery_id comparison yields 1 only when the latest info points at the single battery row,
  // so the check does not depend on row ids.
  EXPECT_EQ(Value("SELECT rssi_id, rec_status, warning_status, has_warning_setting, "
                  "last_data_date, settings_id, battery_id = (SELECT id FROM t_battery) "
                  "FROM t_latest_device_info"),
            "0|0|0000000000000000|1|0|0|1");
  // The CASE maps channel 1 to 'Temp' and channel 2 to 'Humid', so the last column is 1 only when
  // each channel links to its own property row.
  EXPECT_EQ(Rows("SELECT ch, is_deleted, has_value, warning_id, ch_property_id = (SELECT id FROM "
                 "t_ch_property WHERE name = CASE ch WHEN 1 THEN 'Temp' ELSE 'Humid' END) "
                 "FROM t_latest_device_info_ch ORDER BY ch"),
            (std::vector<std::string>{"1|0|0|0|1", "2|0|0|0|1"}));

  // The success record has level 0, the head serial as its number and the logger name taken from
  // the upload.
  ExpectRecord(0, kFinchL12, u"Logger A", u"Settings received from network logger");
  EXPECT_EQ(server_->Terminate(), 0);
}

TEST_F(FinchwSettingsTest, TheHistoryGrowsOnlyWhenTheNewestSettingsChange) {
  StartServer();
  // b differs from a only in the push interval, and battery differs from a only in byte 8.
  const Block a = SampleC4Data(kFinchL12);
  Block b = a;
  b.U16(132, 900);  // another push interval
  Block battery = a;
  battery.U8(8, 3);

  ASSERT_EQ(PostC4(kFinchL12, a), "R=4,0\r\n");
  // updated_at is part of the snapshot, so an unchanged repost is shown not to touch even the
  // timestamp.
  const std::string latest =
      "SELECT battery_id, device_property_id, updated_at FROM "
      "t_latest_device_info";
  const std::string after_first = Value(latest);
  ASSERT_EQ(PostC4(kFinchL12, a), "R=4,0\r\n");
  EXPECT_EQ(Counts(), "1 1 2 1 1 1 2");  // the same post writes nothing
  EXPECT_EQ(Value(latest), after_first);

  ASSERT_EQ(PostC4(kFinchL12, b), "R=4,0\r\n");
  // A changed push interval adds only a t_finch_setting row, so the fifth count goes from 1 to 2.
  EXPECT_EQ(Counts(), "1 1 2 1 2 1 2");
  ASSERT_EQ(PostC4(kFinchL12, a), "R=4,0\r\n");  // A, B, A: only the newest counts
  // Reposting A adds a third setting row, because A is compared only with the newest row, B, and
  // not with older history.
  EXPECT_EQ(Counts(), "1 1 2 1 3 1 2");

  ASSERT_EQ(PostC4(kFinchL12, battery), "R=4,0\r\n");
  // Changing only the battery byte adds a battery row, so the fourth count goes to 2, and adds no
  // setting row.
  EXPECT_EQ(Counts(), "1 1 2 2 3 1 2");
  EXPECT_EQ(Value("SELECT battery_id = (SELECT max(id) FROM t_battery) FROM t_latest_device_info"),
            "1");
  EXPECT_EQ(server_->Terminate(), 0);
}

TEST_F(FinchwSettingsTest, FinchABlocksAndChannelType14) {
  StartServer();
  EXPECT_EQ(PostFinchAC4(kFinchA29, SampleC4DataFinchA(kFinchA29)), "R=4,0\r\n");
  // The FinchA form fills bootloader_version and ble_version as well, which the L-12 upload leaves
  // empty.
  EXPECT_EQ(
      Value("SELECT firm_version, bootloader_version, ble_version, ch1_type, ch2_type, rec_mode, "
            "time_diff, warning_status FROM t_finch_setting"),
      "1.14|1.20|2.01|13|208|128|-60|0000001100000000");
  // The settings-first rule is met now.
  sqlite3* db = nullptr;
  // A separate read-only connection lets the plug-in's own lookup run against the running host's
  // database.
  ASSERT_EQ(sqlite3_open_v2(DatabasePath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  EXPECT_TRUE(LdxFinchw::HasStoredSettings(db, nullptr, kFinchA29));
  // Close finalizes the statements the lookup keeps prepared.
  ldx::Database::Close(db);

  // A C4Data channel type 14 is stored as 13 in the channel's property only.
  Block block = SampleC4Data(kFinchL12);
  // Byte 32 holds channel 1's type here, as the ch1_type check below shows.
  block.U8(32, 14);
  EXPECT_EQ(PostC4(kFinchL12, block), "R=4,0\r\n");
  // The serial filter is needed because the FinchA logger's setting row is already present; the
  // setting keeps the raw 14 while the channel property gets 13.
  EXPECT_EQ(Value("SELECT ch1_type FROM t_finch_setting WHERE serial = '50180001'"), "14");
  EXPECT_EQ(Value("SELECT type FROM t_ch_property WHERE name = 'Temp'"), "13");
  EXPECT_EQ(server_->Terminate(), 0);
}

TEST_F(FinchwSettingsTest, RefusedUploadsLeaveNoRows) {
  StartServer();
  Block old = SampleC4Data(kFinchL12);
  // Setting the word at offset 6 to 99 gives the firmware version 0.99 that the expected reply
  // names.
  old.U16(6, 99);
  Block start_mode = SampleC4DataFinchA(kFinchA29);
  // Byte 40 of the FinchA block is changed, and the server refuses it with 102206.
  start_mode.U8(40, 3);
  struct Case {
    std::string request;
    std::string body;
    bool record;
  } cases[] = {
      {Request("POST", Part(Content(4, kFinch27) + std::string(607, '\0'))),
       "R=0,0\r\nerror code=101400\r\nc=4\r\n", true},
      {Request("POST", Part(Content(4, kFinchL12) + std::string(416, '\0'))),
       "R=0,0\r\nerror code=101401\r\nc=4\r\n", true},
      {Request("POST", FinchAPart(Content(4, kFinchA29) + std::string(608, '\0')),
               finchw_test::kFinchAAgent),
       "R=0,0\r\nerror code=101403\r\nc=4\r\n", true},
      // Too old a firmware is the logger's business: no failure record.
      {Request("POST", Part(Content(4, kFinchL12) + old.bytes)),
       "R=0,0\r\nFirmware version 0.99 of the network logger is not supported\r\nc=4\r\n", false},
      {Request("POST", FinchAPart(Content(4, kFinchA29) + start_mode.bytes),
               finchw_test::kFinchAAgent),
       "R=0,0\r\nerror code=102206\r\nc=4\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(Send(c.request).body, c.body);
    // When no record is expected, the wait is cut to 300 ms, because an absent record can only
    // show by timing out.
    auto record = NextRecord(c.record ? 2000 : 300);
    EXPECT_EQ(record.has_value(), c.record);
    if (record) {
      EXPECT_EQ(record->level, 1);
      // Only the first 36 UTF-16 units are compared: "Settings upload of network logger fa" is the
      // prefix common to every failure text here.
      EXPECT_EQ(Message(*record).substr(0, 36), u"Settings upload of network logger fa");
    }
  }
  // All zeros: none of the five refused uploads left a row in any table.
  EXPECT_EQ(Counts(), "0 0 0 0 0 0 0");
  EXPECT_EQ(server_->Terminate(), 0);
  // The firmware refusal writes no monitor record, but its text still reaches the host's stderr,
  // which is read after Terminate.
  EXPECT_NE(server_->Stderr().find("Firmware version 0.99 of the network logger is not supported"),
            std::string::npos)
      << server_->Stderr();
}

}  // namespace
}  // namespace system_test
