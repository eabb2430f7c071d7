/*
 * Checks how posted Kestrel B settings are stored by driving UpdateSettingsDatabase, and compares
 * every table it writes as plain text lines. The fixture creates a version 8 database in a
 * temporary directory, opens it and registers the base unit's serial. Post turns a SettingsSpec
 * into a request body, parses it as the postSettings handler does, and passes the currently stored
 * settings from Stored as the old record. Later posts therefore compare against earlier ones, so
 * each test's order of posts matters. Failure tests snapshot all tables with Everything before a
 * post and require an identical snapshot afterwards, with no transaction left open.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <string>

#include "LdxKestrel/settings/error_codes.h"
#include "LdxKestrel/settings/post_settings_request.h"
#include "LdxKestrel/settings/settings_update_db.h"
#include "LdxKestrel/settings/t_kestrelb_setting.h"
#include "LdxKestrel/settings/tests/settings_test_support.h"
#include "LdxKestrel/settings/update_settings_date.h"
#include "UpdateLdDb/testing/schema_fixture.h"
#include "kxlodestar/plugin.h"
#include "ldx/core/database.h"
#include "ldx/plugin/db/device_id.h"
#include "testing/deny_rollback.h"
#include "testing/temp_dir.h"
#include "testing/version8_database.h"

namespace {

using namespace settings_testing;
using ldx::Database::CancelFlag;

// Runs SQL that must succeed.
void RunSql(sqlite3* db, const std::string& sql) {
  // sqlite3_exec allocates the message only on failure; it stays null otherwise.
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    // A non-fatal failure, so the test goes on and its later expectations still report; "?" covers
    // a failure without a message.
    ADD_FAILURE() << sql << ": " << (error != nullptr ? error : "?");
  }
  // sqlite3_free accepts a null pointer, so the message is freed whether or not the statement
  // failed.
  sqlite3_free(error);
}

// Judging by the expectations, each row becomes one newline-terminated line of space-separated
// values, and an empty result becomes "".
std::string Dump(sqlite3* db, const std::string& sql) {
  return testing_support::DumpLines(db, sql);
}

// Every table the storage writes, as short lines.
std::string Settings(sqlite3* db) {
  // Only the type and length of setting_bin are shown, so a stored blob can be checked without
  // printing its bytes; "blob 0" differs from a NULL cell.
  return Dump(db,
              "SELECT device_id, type, counter, receive_date, setting_date, "
              "typeof(setting_bin), length(setting_bin), firm_version FROM t_kestrelb_setting "
              "ORDER BY device_id, type, counter");
}
std::string Devices(sqlite3* db) {
  return Dump(db,
              "SELECT id, serial, model_code, type, is_logger, is_deleted FROM t_device "
              "ORDER BY id");
}
// The brackets keep an empty group name visible as "[]" instead of an unnoticed double space
// between columns.
std::string Properties(sqlite3* db) {
  return Dump(db,
              "SELECT id, parent_id, name, '[' || group_name || ']', model, sensor_type, "
              "time_diff, std_bias, dst_bias, timezone FROM t_device_property ORDER BY id");
}
std::string Latest(sqlite3* db) {
  return Dump(db,
              "SELECT device_id, device_property_id, battery_id, rssi_id, rec_status, "
              "warning_status, has_warning_setting, last_data_date, last_settings_date, "
              "last_access_date, settings_id FROM t_latest_device_info ORDER BY device_id");
}
std::string Channels(sqlite3* db) {
  return Dump(db,
              "SELECT device_id, ch, ch_property_id, is_deleted, warning_id, has_value, "
              "current_data_state_time FROM t_latest_device_info_ch ORDER BY device_id, ch");
}
std::string ChProperties(sqlite3* db) {
  return Dump(db,
              "SELECT id, interval, type, upper_limit_is_enabled, upper_limit_raw, "
              "lower_limit_is_enabled, lower_limit_raw FROM t_ch_property ORDER BY id");
}
std::string Warnings(sqlite3* db) {
  return Dump(db,
              "SELECT id, device_id, device_property_id, type, status, event_date, "
              "request_date, ch FROM t_warning ORDER BY id");
}
// Section headers keep rows of different tables from running together, so one string comparison
// shows that no table changed.
std::string Everything(sqlite3* db) {
  return "settings:\n" + Settings(db) + "devices:\n" + Devices(db) + "properties:\n" +
         Properties(db) + "latest:\n" + Latest(db) + "channels:\n" + Channels(db) + "chprops:\n" +
         ChProperties(db) + "warnings:\n" + Warnings(db);
}

// Each test gets a fresh database file; members are destroyed in reverse order, so handle_ closes
// the database before dir_ is removed.
class SettingsStorage : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only a version 8 database is created here; later expectations depend on the tables that
    // schema provides.
    const std::string path = dir_.file("Lodestar.db3");
    testing_support::CreateVersion8Database(path);
    // Each byte of the path is widened to one char16_t to build the UTF-16 path the handle
    // expects.
    handle_ = ldx::Database::Handle(std::u16string(path.begin(), path.end()).c_str());
    // A failed open ends SetUp, so no test runs on a null connection.
    ASSERT_TRUE(handle_);
    // Registers the base unit's serial; the expectations show it receives device id 1, which the
    // remote units' parent_id refers to.
    baseId_ = ldx::Database::DeviceID::get({db(), nullptr, 1}, kBaseSerial, true);
  }

  sqlite3* db() const { return handle_.get(); }

  // The stored settings as the request handlers read them back: the rows of
  // the highest counter of each kind, through a fresh factory; nothing
  // stored gives SettingsBaseUnitEmpty with zero counters.
  std::shared_ptr<SettingsBaseUnitInfo> Stored() {
    auto info = std::make_shared<SettingsBaseUnitInfo>();
    info->serial = kBaseSerial;
    info->deviceId = baseId_;
    Bytes frames;
    // Type 0 rows give the system counter and type 1 rows the registration counter; their blobs
    // are concatenated in that order, system first.
    for (int type = 0; type <= 1; ++type) {
      sqlite3_stmt* stmt = nullptr;
      sqlite3_prepare_v2(db(),
                         "SELECT counter, setting_bin FROM t_kestrelb_setting WHERE device_id = ? "
                         "AND type = ? ORDER BY counter DESC LIMIT 1",
                         -1, &stmt, nullptr);
      sqlite3_bind_int64(stmt, 1, baseId_);
      sqlite3_bind_int(stmt, 2, type);
      // Without a row for a type, its counter keeps the default of the new info and no bytes are
      // added.
      if (sqlite3_step(stmt) == SQLITE_ROW) {
        const auto counter = static_cast<uint32_t>(sqlite3_column_int64(stmt, 0));
        (type == 0 ? info->systemCounter : info->registrationCounter) = counter;
        const auto* blob = static_cast<const uint8_t*>(sqlite3_column_blob(stmt, 1));
        // The blob is copied into frames before sqlite3_finalize, which frees the memory the
        // column pointer refers to.
        frames.insert(frames.end(), blob, blob + sqlite3_column_bytes(stmt, 1));
      }
      sqlite3_finalize(stmt);
    }
    // When neither type has a row, the handlers see an empty record rather than a parse of zero
    // bytes.
    if (frames.empty()) {
      info->settings = std::make_shared<SettingsBaseUnitEmpty>();
    } else {
      info->settings = Read(frames);
    }
    return info;
  }

  // Posts `spec` under the counters, as the postSettings handler does, with
  // the stored settings as the old record.
  void Post(const SettingsSpec& spec, uint32_t system, uint32_t registration, int64_t start,
            const CancelFlag* stop = nullptr) {
    // The request only points into body, so body must live until UpdateSettingsDatabase returns.
    const Bytes body = Body(spec);
    TestHost host(db());
    PostSettingsRequest request;
    request.body = body.data();
    request.length = static_cast<int32_t>(body.size());
    request.stop = stop;
    request.startTime = start;
    request.host = &host;
    auto newInfo = std::make_shared<SettingsBaseUnitInfo>();
    newInfo->serial = kBaseSerial;
    newInfo->deviceId = baseId_;
    newInfo->systemCounter = system;
    newInfo->registrationCounter = registration;
    newInfo->settings = ReadPostedSettings(request);
    // Stored() runs before the update, so the old record is the state left by the previous post,
    // or empty on the first one.
    UpdateSettingsDatabase(request, newInfo, Stored());
  }

  testing_support::TempDir dir_;
  ldx::Database::Handle handle_;
  // Set in SetUp; 1 in every test here, as the expectations show.
  uint32_t baseId_ = 0;
};

// PipitA with two channels (device 2) and PipitE with one (device 3).
SettingsSpec TwoUnits() {
  SettingsSpec spec;
  Unit a = PipitA(kPipitA2Serial, "a");
  a.edit = [](Bytes& b) {
    Put8(b, 12, 13);    // channel 1: temperature
    Put8(b, 13, 208);   // channel 2: humidity
    Put8(b, 32, 0x08);  // channel 2 upper limit on
    Put16(b, 30, 900);
  };
  // The interval of 120 appears later as the interval of this unit's channel property row.
  Unit e = PipitE(kPipitESerial, 161, "e");
  e.interval = 120;
  e.edit = [](Bytes& b) { Put8(b, 12, 13); };
  spec.groups = {{"G1", {a, e}}};
  // Putting the PipitE serial in group "V1" is why its property row shows [V1] while the PipitA
  // keeps [G1].
  spec.groupsData = GroupsData({{"V1", {kPipitESerial}}});
  return spec;
}

// The first post creates the two remote devices, one property row per unit, latest-info rows, and
// one channel property row per channel.
TEST_F(SettingsStorage, FirstPostStoresBaseUnitRemoteUnitsAndTheirRows) {
  // Counters 3 and 5 become the counters of the type 0 and type 1 rows, and start time 1000
  // becomes their receive_date and the units' settings and access dates.
  Post(TwoUnits(), 3, 5, 1000);

  EXPECT_EQ(Settings(db()),
            "1 0 3 1000 1700000000 blob 389 R.01.00.05\n"
            "1 1 5 1000 1700000000 blob 303 R.01.00.05\n");
  EXPECT_EQ(Devices(db()),
            "1 50580001 44 1 0 0\n"
            "2 50840010 66 1 1 0\n"
            "3 50C20012 97 1 1 0\n");
  // Time settings in minutes: +0900 is 540, a daylight bias of +60 is 60.
  EXPECT_EQ(Properties(db()),
            "1 0 Base [] Kestrel B-44 0 540 0 60 JST\n"
            "2 1 a [G1] Kestrel R-66 0 540 0 60 JST\n"
            "3 1 e [V1] Kestrel R-97-TC 1 540 0 60 JST\n");
  EXPECT_EQ(Latest(db()),
            "1 1 0 0 0 0000000000000000 1 0 1000 1000 0\n"
            "2 2 0 0 0 0000000000000000 1 0 1000 1000 0\n"
            "3 3 0 0 0 0000000000000000 1 0 1000 1000 0\n");
  EXPECT_EQ(Channels(db()),
            "2 1 1 0 0 0 0\n"
            "2 2 2 0 0 0 0\n"
            "3 1 3 0 0 0 0\n");
  EXPECT_EQ(ChProperties(db()),
            "1 60 13 0 0 0 0\n"
            "2 60 208 1 900 0 0\n"
            "3 120 13 0 0 0 0\n");
  // A first post with warnings enabled records no warning.
  EXPECT_EQ(Warnings(db()), "");

  // The stored registration reads back as the posted one.
  auto stored = Stored();
  EXPECT_EQ(stored->settings->getRegInfoHeader()->image(), RegistrationImage(TwoUnits().groups));
  EXPECT_EQ(stored->settings->getFirmVersion(), "R.01.00.05");
}

// Reposting the same counters updates the existing setting rows in place instead of adding rows.
TEST_F(SettingsStorage, SecondIdenticalPostRenewsOnlyTheDates) {
  Post(TwoUnits(), 3, 5, 1000);
  const std::string devices = Devices(db());
  const std::string properties = Properties(db());
  const std::string channels = Channels(db());
  const std::string chProperties = ChProperties(db());

  // With counters 3 and 5 again, only receive_date and the latest-info dates move from 1000 to
  // 2000.
  Post(TwoUnits(), 3, 5, 2000);
  EXPECT_EQ(Settings(db()),
            "1 0 3 2000 1700000000 blob 389 R.01.00.05\n"
            "1 1 5 2000 1700000000 blob 303 R.01.00.05\n");
  EXPECT_EQ(Latest(db()),
            "1 1 0 0 0 0000000000000000 1 0 2000 2000 0\n"
            "2 2 0 0 0 0000000000000000 1 0 2000 2000 0\n"
            "3 3 0 0 0 0000000000000000 1 0 2000 2000 0\n");
  EXPECT_EQ(Devices(db()), devices);
  EXPECT_EQ(Properties(db()), properties);
  EXPECT_EQ(Channels(db()), channels);
  EXPECT_EQ(ChProperties(db()), chProperties);
  EXPECT_EQ(Warnings(db()), "");
}

// Changed settings add new property rows rather than editing the old ones, which older records may
// still refer to.
TEST_F(SettingsStorage, ChangedPostUpdatesExactlyTheChangedRows) {
  Post(TwoUnits(), 3, 5, 1000);
  const std::string devices = Devices(db());

  SettingsSpec changed = TwoUnits();
  changed.name = "Base2";                           // the base unit's property row
  changed.groups[0].units[1].name = "e2";           // PipitE's property row
  changed.groups[0].units[0].edit = [](Bytes& b) {  // PipitA channel 2 upper limit
    Put8(b, 12, 13);
    Put8(b, 13, 208);
    Put8(b, 32, 0x08);
    Put16(b, 30, 950);
  };
  changed.utc = "1700000500";
  // Raised counters 4 and 6 with utc 1700000500: the new setting rows carry that setting_date, and
  // the rows for 3 and 5 stay.
  Post(changed, 4, 6, 2000);

  // Higher counters add rows and keep the older ones.
  EXPECT_EQ(Settings(db()),
            "1 0 3 1000 1700000000 blob 389 R.01.00.05\n"
            "1 0 4 2000 1700000500 blob 390 R.01.00.05\n"
            "1 1 5 1000 1700000000 blob 303 R.01.00.05\n"
            "1 1 6 2000 1700000500 blob 303 R.01.00.05\n");
  EXPECT_EQ(Devices(db()), devices);
  // Only the base unit and the PipitE were renamed, so rows 4 and 5 are added while the PipitA
  // keeps row 2.
  EXPECT_EQ(Properties(db()),
            "1 0 Base [] Kestrel B-44 0 540 0 60 JST\n"
            "2 1 a [G1] Kestrel R-66 0 540 0 60 JST\n"
            "3 1 e [V1] Kestrel R-97-TC 1 540 0 60 JST\n"
            "4 0 Base2 [] Kestrel B-44 0 540 0 60 JST\n"
            "5 1 e2 [V1] Kestrel R-97-TC 1 540 0 60 JST\n");
  EXPECT_EQ(Latest(db()),
            "1 4 0 0 0 0000000000000000 1 0 2000 2000 0\n"
            "2 2 0 0 0 0000000000000000 1 0 2000 2000 0\n"
            "3 5 0 0 0 0000000000000000 1 0 2000 2000 0\n");
  // Only PipitA channel 2 changed its limit (900 to 950), so it alone points at a new channel
  // property row, 4.
  EXPECT_EQ(Channels(db()),
            "2 1 1 0 0 0 0\n"
            "2 2 4 0 0 0 0\n"
            "3 1 3 0 0 0 0\n");
  EXPECT_EQ(ChProperties(db()),
            "1 60 13 0 0 0 0\n"
            "2 60 208 1 900 0 0\n"
            "3 120 13 0 0 0 0\n"
            "4 60 208 1 950 0 0\n");
  EXPECT_EQ(Warnings(db()), "");

  // Back to the first settings: the equal rows are found again, none added.
  Post(TwoUnits(), 5, 7, 3000);
  EXPECT_EQ(Dump(db(), "SELECT device_id, device_property_id FROM t_latest_device_info"),
            "1 1\n2 2\n3 3\n");
  EXPECT_EQ(Dump(db(), "SELECT device_id, ch, ch_property_id FROM t_latest_device_info_ch"),
            "2 1 1\n2 2 2\n3 1 3\n");
  EXPECT_EQ(Dump(db(), "SELECT count(*) FROM t_device_property"), "5\n");
  EXPECT_EQ(Dump(db(), "SELECT count(*) FROM t_ch_property"), "4\n");
}

// The PipitE's subType decides its model and so the number of channels it gets.
TEST_F(SettingsStorage, ChannelsFollowTheModelOfAUnit) {
  auto withSubType = [](uint8_t subType) {
    SettingsSpec spec = TwoUnits();
    spec.groups[0].units[1].subType = subType;
    return spec;
  };
  auto pipitE = [this] {
    return Dump(db(),
                "SELECT ch, ch_property_id, is_deleted, warning_id FROM "
                "t_latest_device_info_ch WHERE device_id = 3 ORDER BY ch");
  };
  Post(withSubType(161), 3, 5, 1000);
  EXPECT_EQ(pipitE(), "1 3 0 0\n");
  // A warning id set by hand shows whether a later post rewrites channel 1's row or leaves it.
  RunSql(db(), "UPDATE t_latest_device_info_ch SET warning_id = 9 WHERE device_id = 3");

  // Two channels: channel 2 is made; channel 1 keeps its equal property row.
  Post(withSubType(165), 3, 6, 2000);
  // The expected "2 4 0 0" shows the new channel starts with warning id 0.
  EXPECT_EQ(pipitE(), "1 3 0 9\n2 4 0 0\n");
  EXPECT_EQ(Dump(db(), "SELECT id, interval, type FROM t_ch_property WHERE id >= 3"),
            "3 120 13\n4 0 589\n");
  // The unit's property row follows the new model, Kestrel R-97-P with sensor type 5.
  EXPECT_EQ(Dump(db(),
                 "SELECT p.model, p.sensor_type FROM t_latest_device_info i JOIN "
                 "t_device_property p ON p.id = i.device_property_id WHERE i.device_id = 3"),
            "Kestrel R-97-P 5\n");
  // Warning id 8 on channel 2 shows whether marking it deleted clears it.
  RunSql(db(), "UPDATE t_latest_device_info_ch SET warning_id = 8 WHERE device_id = 3 AND ch = 2");

  Post(withSubType(161), 3, 7, 3000);  // one channel again: channel 2 is marked deleted
  // Channel 2's row is kept with is_deleted 1 and warning id reset to 0; channel 1 is untouched.
  EXPECT_EQ(pipitE(), "1 3 0 9\n2 4 1 0\n");

  Post(withSubType(165), 3, 8, 4000);  // and brought back
  // The deleted row is reused, not duplicated: device 2's two channels plus the PipitE's two make
  // four rows.
  EXPECT_EQ(pipitE(), "1 3 0 9\n2 4 0 0\n");
  EXPECT_EQ(Dump(db(), "SELECT count(*) FROM t_latest_device_info_ch"), "4\n");
}

// Switching warnings off records each active warning and clears the warning state of every unit.
TEST_F(SettingsStorage, SwitchingWarningsOffRecordsActiveWarnings) {
  Post(TwoUnits(), 3, 5, 1000);
  // A warning is active on the PipitA, none on the PipitE.
  RunSql(db(),
         "UPDATE t_latest_device_info SET warning_status = '0010000000000000' "
         "WHERE device_id = 2");

  SettingsSpec off = TwoUnits();
  off.warningEnable = "0";
  // Only the system counter rises, 3 to 4; the registration counter stays 5.
  Post(off, 4, 5, 2000);
  EXPECT_EQ(Latest(db()),
            "1 1 0 0 0 0000000000000000 0 0 2000 2000 0\n"
            "2 2 0 0 0 0000000000000000 0 0 2000 2000 0\n"
            "3 3 0 0 0 0000000000000000 0 0 2000 2000 0\n");
  // Only device 2 had a set status bit, so exactly one warning row is written, dated with start
  // time 2000.
  EXPECT_EQ(Warnings(db()), "1 2 2 0 3 2000 2000 0\n");
  // A higher system counter adds a row; the unchanged registration counter
  // renews the dates of its row.
  EXPECT_EQ(Dump(db(), "SELECT type, counter, receive_date FROM t_kestrelb_setting ORDER BY 1, 2"),
            "0 3 1000\n0 4 2000\n1 5 2000\n");
  // Both channels of device 2 point at that warning, id 1; the PipitE's channel stays 0.
  EXPECT_EQ(Dump(db(), "SELECT device_id, ch, warning_id FROM t_latest_device_info_ch"),
            "2 1 1\n2 2 1\n3 1 0\n");

  // Switched on again: the switch changes, the warning state stays.
  RunSql(db(),
         "UPDATE t_latest_device_info SET warning_status = '0100000000000000' "
         "WHERE device_id IN (1, 3)");
  Post(TwoUnits(), 5, 5, 3000);
  EXPECT_EQ(Dump(db(),
                 "SELECT device_id, warning_status, has_warning_setting FROM "
                 "t_latest_device_info"),
            "1 0100000000000000 1\n2 0000000000000000 1\n3 0100000000000000 1\n");
  // Switching warnings on writes no further warning row.
  EXPECT_EQ(Dump(db(), "SELECT count(*) FROM t_warning"), "1\n");
}

// Dropping a unit from the registration detaches it instead of deleting it.
TEST_F(SettingsStorage, RemovedUnitIsDetached) {
  Post(TwoUnits(), 3, 5, 1000);
  SettingsSpec one = TwoUnits();
  one.groups[0].units.pop_back();
  // Only the registration counter rises, 5 to 6, since the registration changed.
  Post(one, 3, 6, 2000);
  EXPECT_EQ(Dump(db(),
                 "SELECT i.device_id, p.parent_id, p.name FROM t_latest_device_info i "
                 "JOIN t_device_property p ON p.id = i.device_property_id ORDER BY 1"),
            "1 0 Base\n2 1 a\n3 0 e\n");
  EXPECT_EQ(Dump(db(),
                 "SELECT ch, ch_property_id, is_deleted FROM t_latest_device_info_ch "
                 "WHERE device_id = 3"),
            "1 3 0\n");
  // The detached unit's settings date still moves to this post's start time.
  EXPECT_EQ(Dump(db(), "SELECT last_settings_date FROM t_latest_device_info WHERE device_id = 3"),
            "2000\n");
}

// Sets the flag it was registered with: lets a trigger stop a request in the
// middle of its transaction, as its watchdog would.
void SetStop(sqlite3_context* context, int, sqlite3_value**) {
  // The user data is the flag pointer given to sqlite3_create_function below.
  static_cast<CancelFlag*>(sqlite3_user_data(context))->store(true);
  // A NULL result lets the trigger's SELECT finish normally, so only the flag reports the stop.
  sqlite3_result_null(context);
}

// Each case fails a post at a different point and must leave every table as it was.
TEST_F(SettingsStorage, FailureInTheMiddleLeavesTheDatabaseAsItWas) {
  // A first post gives each case a stored record to compare against and rows that a failure could
  // damage.
  Post(TwoUnits(), 3, 5, 1000);
  CancelFlag stop{false};
  ASSERT_EQ(
      sqlite3_create_function(db(), "set_stop", 0, SQLITE_UTF8, &stop, SetStop, nullptr, nullptr),
      SQLITE_OK);

  auto withUnit = [](Unit unit) {
    SettingsSpec spec = TwoUnits();
    spec.groups[0].units.push_back(unit);
    return spec;
  };
  Unit n;
  n.type = korvex::com::KestrelB::kPipitNType;
  n.serial = kPipitNSerial;
  SettingsSpec renamed = TwoUnits();
  renamed.groups[0].units[0].name = "renamed";
  // Emptying groupsData leaves the group data unreadable.
  SettingsSpec noGroups = TwoUnits();
  noGroups.groupsData = {};
  SettingsSpec badDiff = TwoUnits();
  badDiff.diff = "+900";

  struct Case {
    const char* what;
    SettingsSpec spec;
    // Each trigger is named t_fail so the same DROP removes whichever was created.
    const char* trigger;  // SQL run before the post and dropped after it
    const char* expected;
  } cases[] = {
      {"new unit without a product", withUnit(PipitA(kUnknownProductSerial)), nullptr,
       "Exception 503326,6141"},
      {"channel rows refused", withUnit(n),
       "CREATE TRIGGER t_fail BEFORE INSERT ON t_latest_device_info_ch "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END",
       "Database 10030036,0"},
      {"device registration refused", withUnit(n),
       "CREATE TRIGGER t_fail BEFORE INSERT ON t_device "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END",
       "Database 10010018,0"},
      {"stop flag set mid-way", renamed,
       "CREATE TRIGGER t_fail AFTER INSERT ON t_device_property BEGIN SELECT set_stop(); END",
       "Cancel 1284,0"},
      {"group data unreadable", noGroups, nullptr, "ComLib -1,0"},
      {"time difference unreadable", badDiff, nullptr, "Exception 500510,0"},
  };
  for (const Case& c : cases) {
    const std::string before = Everything(db());
    if (c.trigger != nullptr) RunSql(db(), c.trigger);
    // The stop case sets the flag, so it is cleared before every case.
    stop = false;
    std::string got = "none";
    try {
      // Counters 4 and 6 are above the stored 3 and 5, so the posts pass the counter checks and
      // reach the writes.
      Post(c.spec, 4, 6, 2000, &stop);
    } catch (const ldx::CancelException& e) {
      got = "Cancel " + std::to_string(e.code) + "," + std::to_string(e.subCode);
    } catch (const ldx::DatabaseException& e) {
      got = "Database " + std::to_string(e.code) + "," + std::to_string(e.subCode);
    } catch (const ldx::Exception& e) {
      got = "Exception " + std::to_string(e.code) + "," + std::to_string(e.subCode);
    } catch (const korvex::com::ComLibException& e) {
      got = "ComLib " + std::to_string(e.m_code) + "," + std::to_string(e.m_subcode);
    }
    // The trigger is dropped before the snapshot comparison, so the schema compared matches the
    // one taken before it was created.
    if (c.trigger != nullptr) RunSql(db(), "DROP TRIGGER t_fail");
    EXPECT_EQ(got, c.expected) << c.what;
    // Autocommit mode 1 means the failed post ended its transaction instead of leaving it open.
    EXPECT_EQ(sqlite3_get_autocommit(db()), 1) << c.what << ": transaction left open";
    EXPECT_EQ(Everything(db()), before) << c.what;
  }

  // The database takes the next post as usual.
  stop = false;
  // After all the failures the same PipitN post succeeds; its device 4 gets three channel rows.
  Post(withUnit(n), 4, 6, 2000, &stop);
  EXPECT_EQ(Dump(db(), "SELECT device_id, count(*) FROM t_latest_device_info_ch GROUP BY 1"),
            "2 2\n3 1\n4 3\n");
}

// Settings whose registration is too long for one stored frame, read in
// chunks as a base unit sends it.
std::shared_ptr<KestrelBWSettings> SettingsWithHugeRegistration() {
  auto settings = std::make_shared<KestrelBWSettings>();
  const Bytes body = Body(TwoUnits());
  KestrelBWSettingsFactory parser;
  for (const auto& item : parser.doParse(body.data(), static_cast<int32_t>(body.size()))) {
    // RSETF is skipped so that only the huge image fed below supplies the registration.
    if (item.name != "RSETF") settings->setFrame(item.name, Bytes(item.begin, item.end));
  }
  FeedRegistration(*settings, HugeRegistrationImage());
  return settings;
}

// Every check that refuses a post must run before BEGIN, as the lock below proves.
TEST_F(SettingsStorage, RefusedBeforeTheTransactionBegins) {
  Post(TwoUnits(), 3, 5, 1000);
  const std::string before = Everything(db());

  // Another connection holds the write lock: anything that reached BEGIN
  // would fail with 1200 instead of its own code.
  const std::string path = dir_.file("Lodestar.db3");
  ldx::Database::Handle other(std::u16string(path.begin(), path.end()).c_str());
  // BEGIN IMMEDIATE takes the write lock on a second connection to the same file.
  RunSql(other.get(), "BEGIN IMMEDIATE");
  // A one-millisecond busy timeout makes a blocked BEGIN fail at once instead of waiting.
  sqlite3_busy_timeout(db(), 1);

  TestHost host(db());
  PostSettingsRequest request;
  request.startTime = 2000;
  request.host = &host;
  auto info = [this](uint32_t system, uint32_t registration,
                     std::shared_ptr<BaseUnitSettings> settings) {
    auto i = std::make_shared<SettingsBaseUnitInfo>();
    i->serial = kBaseSerial;
    i->deviceId = baseId_;
    i->systemCounter = system;
    i->registrationCounter = registration;
    i->settings = std::move(settings);
    return i;
  };
  // The same parsed settings are shared by several records; only serial, device id or counters
  // differ between cases.
  const auto posted = Build(TwoUnits());
  auto otherSerial = info(4, 6, posted);
  otherSerial->serial = kPipitA2Serial;
  auto otherDevice = info(4, 6, posted);
  otherDevice->deviceId = baseId_ + 1;

  struct Case {
    const char* what;
    std::shared_ptr<SettingsBaseUnitInfo> newInfo;
    int64_t start;
    const char* expected;
  } cases[] = {
      {"registration too long", info(4, 6, SettingsWithHugeRegistration()), 2000, "500533,0"},
      {"no start time", info(4, 6, posted), 0, "503301,0"},
      {"other serial", otherSerial, 2000, "503304,0"},
      {"other device", otherDevice, 2000, "503305,0"},
      {"system counter below", info(2, 6, posted), 2000, "503306,0"},
      {"registration counter below", info(3, 4, posted), 2000, "503307,0"},
      {"no settings", info(4, 6, nullptr), 2000, "503310,0"},
      {"no new record", nullptr, 2000, "503025,0"},
  };
  for (const Case& c : cases) {
    request.startTime = c.start;
    // The handler re-reads the stored record for every case, so each check sees the state left by
    // the first post.
    EXPECT_EQ(Code([&] { UpdateSettingsDatabase(request, c.newInfo, Stored()); }), c.expected)
        << c.what;
  }
  // A null old record is refused with its own code.
  EXPECT_EQ(Code([&] { UpdateSettingsDatabase(request, info(4, 6, posted), nullptr); }),
            "503026,0");
  // Without a host the request is refused before the storage is reached.
  request.host = nullptr;
  EXPECT_EQ(Code([&] { UpdateSettingsDatabase(request, info(4, 6, posted), Stored()); }), "1403,0");

  // A check against nothing stored: zero counters are refused.
  SettingsUpdateDB storage;
  storage.connection = db();
  storage.receiveDate = 2000;
  storage.oldInfo = info(0, 0, std::make_shared<SettingsBaseUnitEmpty>());
  storage.newInfo = info(0, 1, posted);
  EXPECT_EQ(Code([&] { storage.run(); }), "503308,0");
  storage.newInfo = info(1, 0, posted);
  EXPECT_EQ(Code([&] { storage.run(); }), "503309,0");

  // A post that passes the checks meets the lock at BEGIN and is reported
  // as such.
  storage.newInfo = info(1, 1, posted);
  std::string got = "none";
  try {
    storage.run();
  } catch (const ldx::DatabaseException& e) {
    got = "Database " + std::to_string(e.code);
  }
  EXPECT_EQ(got, "Database 1200");

  // Releasing the lock shows that none of the refused runs wrote anything.
  RunSql(other.get(), "ROLLBACK");
  EXPECT_EQ(Everything(db()), before);
}

// A setting row is keyed by device, type and counter: the first insert succeeds and a repeat is
// refused.
TEST_F(SettingsStorage, SettingsInsert) {
  ldx::Database::t_kestrelb_setting::Row row;
  row.device_id = baseId_;
  row.type = 0;
  row.counter = 1;
  row.receive_date = 10;
  row.setting_date = 20;
  row.setting_bin = Bytes();
  row.firm_version = "v";
  ldx::Database::InsertKestrelBSetting::Exec(db(), nullptr, row);
  // An empty form is an empty blob, never NULL.
  EXPECT_EQ(Settings(db()), "1 0 1 10 20 blob 0 v\n");
  EXPECT_EQ(Code([&] { ldx::Database::InsertKestrelBSetting::Exec(db(), nullptr, row); }),
            "10520020,0");  // the same key again

  auto unset = row;
  // A reset optional blob is a missing value, refused with its own code, unlike the empty blob
  // above.
  unset.setting_bin.reset();
  EXPECT_EQ(Code([&] { ldx::Database::InsertKestrelBSetting::Exec(db(), nullptr, unset); }),
            "10520015,0");

  // A busy database: the insert waits until the request's stop flag is set.
  const std::string path = dir_.file("Lodestar.db3");
  ldx::Database::Handle other(std::u16string(path.begin(), path.end()).c_str());
  RunSql(other.get(), "BEGIN IMMEDIATE");
  sqlite3_busy_timeout(db(), 1);
  row.counter = 2;
  // With the stop flag already set, the insert facing the lock reports a cancel instead of
  // waiting.
  CancelFlag stop{true};
  std::string got = "none";
  try {
    ldx::Database::InsertKestrelBSetting::Exec(db(), &stop, row);
  } catch (const ldx::CancelException& e) {
    got = "Cancel " + std::to_string(e.code);
  }
  EXPECT_EQ(got, "Cancel 10520019");
  RunSql(other.get(), "ROLLBACK");
  // The cancelled insert added no row; only counter 1 remains.
  EXPECT_EQ(Settings(db()), "1 0 1 10 20 blob 0 v\n");
}

TEST_F(SettingsStorage, SettingsDatesOfAStoredCounter) {
  Post(TwoUnits(), 3, 5, 1000);
  Stuff::UpdateSettingsDate::Arg arg;
  arg.connection = db();
  // arg.code is the code reported on failure; the last check shows it with sub-code -1.
  arg.code = 503363;
  arg.deviceId = baseId_;
  arg.type = 1;
  arg.counter = 5;
  arg.receiveDate = 7;
  arg.settingDate = 8;
  // Sets both dates of the type 1 row with counter 5 to 7 and 8.
  Stuff::UpdateSettingsDate::run(arg);
  arg.counter = 99;  // no such row: nothing happens
  // A counter with no row changes nothing and raises no error.
  Stuff::UpdateSettingsDate::run(arg);
  EXPECT_EQ(Dump(db(), "SELECT type, counter, receive_date, setting_date FROM t_kestrelb_setting"),
            "0 3 1000 1700000000\n1 5 7 8\n");
  arg.connection = nullptr;
  EXPECT_EQ(Code([&] { Stuff::UpdateSettingsDate::run(arg); }), "503363,-1");
}

// Latest-info updates accept only some cells; each case sets one other cell and expects its own
// refusal code.
TEST_F(SettingsStorage, LatestRowUpdatesCheckTheirCells) {
  Post(TwoUnits(), 3, 5, 1000);
  SettingsUpdateDB storage;
  storage.connection = db();

  using ldx::Database::t_latest_device_info::Row;
  auto latest = [] {
    Row row;
    row.device_id = 2;
    row.last_settings_date = 5;
    row.last_access_date = 6;
    return row;
  };
  struct LatestCase {
    const char* what;
    std::function<void(Row&)> change;
    const char* expected;
  } latestCases[] = {
      {"dates only", [](Row&) {}, "none"},
      {"no device", [](Row& r) { r.device_id.reset(); }, "503330,0"},
      {"no settings date", [](Row& r) { r.last_settings_date.reset(); }, "503331,0"},
      {"no access date", [](Row& r) { r.last_access_date.reset(); }, "503332,0"},
      {"battery", [](Row& r) { r.battery_id = 1; }, "503333,0"},
      {"rssi", [](Row& r) { r.rssi_id = 1; }, "503334,0"},
      {"location", [](Row& r) { r.location_id = 1; }, "503335,0"},
      {"contact", [](Row& r) { r.ex_contact_id = 1; }, "503336,0"},
      {"recording", [](Row& r) { r.rec_status = 1; }, "503337,0"},
      {"last data", [](Row& r) { r.last_data_date = 1; }, "503338,0"},
      {"settings id", [](Row& r) { r.settings_id = 1; }, "503339,0"},
  };
  for (const LatestCase& c : latestCases) {
    Row row = latest();
    c.change(row);
    EXPECT_EQ(Code([&] { storage.updateLatestDeviceInfo(row); }), c.expected) << c.what;
  }
  // device_property_id, warning_status and has_warning_setting are accepted along with the two
  // dates.
  Row all = latest();
  all.device_property_id = 1;
  all.warning_status = "0000000000000001";
  all.has_warning_setting = 0;
  storage.updateLatestDeviceInfo(all);
  EXPECT_EQ(Dump(db(),
                 "SELECT device_property_id, warning_status, has_warning_setting, "
                 "last_settings_date, last_access_date FROM t_latest_device_info "
                 "WHERE device_id = 2"),
            "1 0000000000000001 0 5 6\n");

  using ChRow = ldx::Database::t_latest_device_info_ch::Row;
  // A channel update needs device, channel and warning id; setting any other cell is refused.
  auto channel = [] {
    ChRow row;
    row.device_id = 2;
    row.ch = 2;
    row.warning_id = 7;
    return row;
  };
  struct ChannelCase {
    const char* what;
    std::function<void(ChRow&)> change;
    const char* expected;
  } channelCases[] = {
      {"no device", [](ChRow& r) { r.device_id.reset(); }, "503382,0"},
      {"no channel", [](ChRow& r) { r.ch.reset(); }, "503383,0"},
      {"nothing to write", [](ChRow& r) { r.warning_id.reset(); }, "503384,0"},
      {"has value", [](ChRow& r) { r.has_value = 1; }, "503385,0"},
      {"recorded from", [](ChRow& r) { r.rec_first_data_time = 1; }, "503386,0"},
      {"recorded to", [](ChRow& r) { r.rec_last_data_time = 1; }, "503387,0"},
      {"recorded raw", [](ChRow& r) { r.rec_data_raw = 1; }, "503388,0"},
      {"has current", [](ChRow& r) { r.has_current_value = 1; }, "503389,0"},
      {"state", [](ChRow& r) { r.current_data_state = 1; }, "503390,0"},
      {"current from", [](ChRow& r) { r.current_first_data_time = 1; }, "503391,0"},
      {"current to", [](ChRow& r) { r.current_last_data_time = 1; }, "503392,0"},
      {"current raw", [](ChRow& r) { r.current_data_raw = 1; }, "503393,0"},
      {"channel 0", [](ChRow& r) { r.ch = 0; }, "503394,0"},
      {"warning only", [](ChRow&) {}, "none"},
  };
  // Only the last case writes; each refused case leaves the row unchanged.
  for (const ChannelCase& c : channelCases) {
    ChRow row = channel();
    c.change(row);
    EXPECT_EQ(Code([&] { storage.updateLatestDeviceInfoCh(row); }), c.expected) << c.what;
  }
  EXPECT_EQ(Dump(db(),
                 "SELECT ch, ch_property_id, is_deleted, warning_id FROM "
                 "t_latest_device_info_ch WHERE device_id = 2"),
            "1 1 0 0\n2 2 0 7\n");
  // A default remote unit with channel 0 is refused before anything is inserted.
  EXPECT_EQ(Code([&] { storage.insertChannel(SettingsRemoteUnitInfo{}, 0); }), "503380,0");
}

// An old record without settings cannot be compared: the post fails and is
// rolled back instead of reading through a null pointer.
TEST_F(SettingsStorage, OldRecordWithoutSettingsIsRolledBack) {
  SettingsUpdateDB storage;
  storage.connection = db();
  storage.receiveDate = 1000;
  storage.oldInfo = std::make_shared<SettingsBaseUnitInfo>();
  storage.oldInfo->serial = kBaseSerial;
  storage.oldInfo->deviceId = baseId_;
  // The new record copies serial and device id from the old one, so only its counters and settings
  // differ.
  storage.newInfo = std::make_shared<SettingsBaseUnitInfo>(*storage.oldInfo);
  storage.newInfo->systemCounter = 1;
  storage.newInfo->registrationCounter = 1;
  storage.newInfo->settings = Build(TwoUnits());
  const std::string before = Everything(db());
  // With counters of 1 against the empty old record's, the checks pass and the failure comes
  // inside the transaction, which is then rolled back.
  EXPECT_EQ(Code([&] { storage.run(); }), "503410,0");
  EXPECT_EQ(Everything(db()), before);

  // Should the rollback itself fail, its own error is the one reported.
  {
    testing_support::DenyRollback deny(db());
    // DenyRollback makes the rollback fail, so its code 1202 is reported instead of 503410.
    EXPECT_EQ(Code([&] { storage.run(); }), "1202,0");
  }
  // The denied rollback left the transaction open; it is rolled back here before the tables are
  // compared.
  ldx::Database::Rollback(db());
  EXPECT_EQ(Everything(db()), before);
}

}  // namespace
