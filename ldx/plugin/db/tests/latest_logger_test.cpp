/*
 * Tests LatestLogger::get, which lists logger devices with their channels and filters them by
 * serials, group names, name substrings and warning state. SetUp builds one fixed scene for every
 * test, and Render turns a result into one string so each case compares a single line. In every
 * case shown, loggers come out in ascending serial order rather than the order they were added.
 * Further tests check the fields read from linked battery, settings and warning rows, and the
 * failures for a missing connection, a set cancel flag and a pattern too long to bind. A last test
 * checks that MeasureCommand writes the elapsed time when it is destroyed.
 */
#include "ldx/plugin/db/latest_logger.h"

#include "ldx/plugin/db/measure_command.h"
#include "ldx/plugin/db/tests/db_test_support.h"
#include "ldx/plugin/db/tests/scene.h"

namespace dbtest {
namespace {

using ldx::Database::LatestLogger;

constexpr int kTypeWithoutUnit = 9999;  // no m_unit_type row: never listed

// "serial name [channels]" per logger, joined by " | "; a deleted channel
// shows as "-<ch>".
std::string Render(const LatestLogger::Result& result) {
  std::string s;
  for (const auto& logger : result.loggers) {
    if (!s.empty()) s += " | ";
    // The serial prints as eight upper-case hex digits, so 0x30 becomes "00000030".
    s += korvex::Format("%08X %s [", logger->serial, logger->name.c_str());
    for (size_t i = 0; i < logger->channels.size(); ++i) {
      if (i != 0) s += ' ';
      if (logger->channels[i].is_deleted) s += '-';
      s += std::to_string(logger->channels[i].ch);
    }
    s += ']';
  }
  return s;
}

class LatestLoggerTest : public DbTest {
 protected:
  // Base has is_logger 0 and Gone is deleted, so neither is ever listed, even though Base is
  // Storeroom's parent. Storeroom's deleted channel 2 is still listed, and Render marks it "-2".
  // Room has group "South" and no warning_status. Storeroom's "1000…" and Lab's "01" both count as
  // having a warning.
  void SetUp() override {
    DbTest::SetUp();
    Scene scene(db());
    const int64_t base = scene.AddDevice({.serial = 0xB0000001, .name = "Base", .is_logger = 0});
    scene.AddChannel(base, {.ch = 1});
    const int64_t storeroom = scene.AddDevice({.serial = 0x30,
                                               .name = "Storeroom",
                                               .group = "North",
                                               .warning_status = "1000000000000000",
                                               .parent_id = base});
    scene.AddChannel(storeroom, {.ch = 1});
    scene.AddChannel(storeroom, {.ch = 2, .is_deleted = 1});
    const int64_t room = scene.AddDevice({.serial = 0x10, .name = "Room 1", .group = "South"});
    scene.AddChannel(room, {.ch = 1});
    scene.AddChannel(room, {.ch = 2});
    // Its channel 1 has a type without a unit row, so it is not listed.
    const int64_t lab =
        scene.AddDevice({.serial = 0x20, .name = "Lab", .group = "North", .warning_status = "01"});
    scene.AddChannel(lab, {.ch = 1, .type = kTypeWithoutUnit});
    scene.AddChannel(lab, {.ch = 2});
    scene.AddChannel(lab, {.ch = 3});
    const int64_t gone = scene.AddDevice({.serial = 0x05, .name = "Gone", .is_deleted = 1});
    scene.AddChannel(gone, {.ch = 1});
    // Kept so ReadsLoggerAndChannelFields can attach a battery row, settings and a warning to
    // Storeroom.
    storeroom_ = storeroom;
  }

  // Each call builds a fresh query with the number 77, which is the number the Failures texts
  // carry.
  LatestLogger::Result Get(const LatestLogger::Condition& condition) {
    LatestLogger query{db(), nullptr, 77};
    return query.get(condition);
  }

  int64_t storeroom_ = 0;
};

TEST_F(LatestLoggerTest, EachChannelIsListedUnderItsOwnLogger) {
  EXPECT_EQ(Render(Get({})),
            "00000010 Room 1 [1 2] | 00000020 Lab [2 3] | 00000030 Storeroom [1 -2]");
}

TEST_F(LatestLoggerTest, Filters) {
  // hasWarning is held as a shared_ptr<bool>. An empty pointer, as in Get({}), applies no warning
  // filter, while a pointer to false or true selects one side.
  auto flag = [](bool v) { return std::make_shared<bool>(v); };
  const struct {
    const char* name;
    LatestLogger::Condition condition;
    const char* expected;
  } cases[] = {
      {"serials",
       {.serials = {0x30, 0x20, 0x99}},
       "00000020 Lab [2 3] | 00000030 Storeroom [1 -2]"},
      {"name as substring",
       {.names = {"Room"}},
       "00000010 Room 1 [1 2] | 00000030 Storeroom [1 -2]"},
      {"names are alternatives",
       {.names = {"Lab", "Room 1"}},
       "00000010 Room 1 [1 2] | 00000020 Lab [2 3]"},
      {"names and groups combine",
       {.groupNames = {"North"}, .names = {"Room"}},
       "00000030 Storeroom [1 -2]"},
      {"pattern characters match only themselves",
       {.names = {"R_om", "%", "\\", "_"}},
       ""},
      {"no warning only", {.hasWarning = flag(false)}, "00000010 Room 1 [1 2]"},
      {"warning only",
       {.hasWarning = flag(true)},
       "00000020 Lab [2 3] | 00000030 Storeroom [1 -2]"},
      {"everything",
       {.serials = {0x30}, .groupNames = {"No"}, .names = {"St"}, .hasWarning = flag(true)},
       "00000030 Storeroom [1 -2]"},
      {"nothing matches", {.names = {"nobody"}}, ""},
  };
  // Unknown serial 0x99 is ignored, and names match as substrings ("Room" also hits "Storeroom").
  // Several names are alternatives, while names and groups must both hold. The group "No" matches
  // "North", so groups match as substrings too. '%', '_' and '\' match only themselves.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Render(Get(c.condition)), c.expected);
  }
}

TEST_F(LatestLoggerTest, ReadsLoggerAndChannelFields) {
  Scene scene(db());
  // Attaches a warning to Storeroom's channel 1. The 11 and 42 come back as warn_type and
  // logger_warning_id.
  const int64_t warning = scene.AddWarning(storeroom_, 1, 11, 500, 42);
  // The battery values reach the logger through battery_id, set below to this row's rowid, and
  // come back as batt_date 700 and batt 3.
  Sql("INSERT INTO t_battery(device_id, event_date, battery_raw, battery, ext_ps_status,"
      " created_at, updated_at) VALUES (1, 700, 9, 3, 0, 0, 0)");
  // A settings_id on Storeroom makes has_pending_setting true; Room, without one, reads false.
  Sql(korvex::Format(
      "UPDATE t_latest_device_info SET battery_id = %lld, settings_id = 4"
      " WHERE device_id = %lld",
      static_cast<long long>(sqlite3_last_insert_rowid(db())), static_cast<long long>(storeroom_)));
  Sql(korvex::Format(
      "UPDATE t_latest_device_info_ch SET warning_id = %lld WHERE device_id = %lld AND ch = 1",
      static_cast<long long>(warning), static_cast<long long>(storeroom_)));
  const LatestLogger::Result result = Get({});
  // The result is in serial order, so index 0 is Room and index 2 is Storeroom.
  ASSERT_EQ(result.loggers.size(), 3u);
  const LatestLogger::Logger& room = *result.loggers[0];
  // With no parent, linked battery or warning, the fields read as zeros and an empty name, except
  // upper_limit_raw.
  EXPECT_EQ(room.parent_serial, 0u);
  EXPECT_EQ(room.batt_date, 0);
  EXPECT_EQ(room.batt, 0);
  EXPECT_FALSE(room.has_pending_setting);
  EXPECT_EQ(room.channels[0].warn_type, 0);
  EXPECT_EQ(room.channels[0].warn_name, "");
  EXPECT_EQ(room.channels[0].logger_warning_id, 0u);
  EXPECT_EQ(room.channels[0].upper_limit_raw, 0xFFFFFFFFu);

  const LatestLogger::Logger& storeroom = *result.loggers[2];
  EXPECT_EQ(storeroom.device_id, static_cast<uint32_t>(storeroom_));
  // parent_serial is taken from the parent device row, Base.
  EXPECT_EQ(storeroom.parent_serial, 0xB0000001u);
  EXPECT_EQ(storeroom.group_name, "North");
  EXPECT_EQ(storeroom.warning_status, "1000000000000000");
  EXPECT_TRUE(storeroom.has_warning_setting);
  EXPECT_TRUE(storeroom.has_pending_setting);
  EXPECT_EQ(storeroom.batt_date, 700);
  EXPECT_EQ(storeroom.batt, 3);
  EXPECT_EQ(storeroom.time_diff, 540);
  EXPECT_EQ(storeroom.last_access_date, 12);
  EXPECT_EQ(storeroom.channels[0].warn_type, 11);
  EXPECT_EQ(storeroom.channels[0].warn_name, "センサNG");
  EXPECT_EQ(storeroom.channels[0].logger_warning_id, 42u);
  EXPECT_EQ(storeroom.channels[0].property.scale_significant_unit, "C");
}

TEST_F(LatestLoggerTest, Failures) {
  // A null connection fails with subcode -1. A flag already set before get() yields a Cancel error
  // instead; both carry 77.
  LatestLogger unconnected{nullptr, nullptr, 77};
  EXPECT_EQ(Thrown([&] { unconnected.get({}); }), "Exception 77/-1");
  ldx::Database::CancelFlag cancel{true};
  LatestLogger cancelled{db(), &cancel, 77};
  EXPECT_EQ(Thrown([&] { cancelled.get({}); }), "Cancel 77/4");
  // A name pattern longer than the connection allows fails to bind as
  // parameter 2 (after one serial).
  const int old = sqlite3_limit(db(), SQLITE_LIMIT_LENGTH, 50);
  EXPECT_EQ(Thrown([&] { Get({.serials = {1}, .names = {std::string(60, 'n')}}); }),
            "Database 77/2");
  // Restores the connection's length limit for anything that runs after this statement.
  sqlite3_limit(db(), SQLITE_LIMIT_LENGTH, old);
}

TEST(MeasureCommandTest, WritesTheElapsedTimeWhenDestroyed) {
  // Starting from all ones proves the destructor wrote the value, since 0xFFFFFFFF would fail the
  // bound below.
  uint32_t elapsed = 0xFFFFFFFF;
  { ldx::MeasureCommand measure(&elapsed); }
  EXPECT_LT(elapsed, 60'000u);
}

}  // namespace
}  // namespace dbtest
