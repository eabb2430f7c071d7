/*
 * Tests RepairSensorWarning against small scenes of devices, channels and warnings that Scene
 * writes with plain SQL. Channel gives one channel a sensor-error warning at kWarnedAt, makes it
 * the channel's latest warning and records a value. Repair builds a configured repair for a list
 * of serials. Recoveries, Status and LatestWarningType then read back what the repair wrote. The
 * tests expect that a channel is repaired only when its device status is raised, its latest
 * warning is a sensor error and it holds a newer valid value. Repaired devices come back in
 * ascending serial text, and invalid input throws coded exceptions.
 */
#include "ldx/plugin/db/repair_sensor_warning.h"

#include "ldx/plugin/db/tests/db_test_support.h"
#include "ldx/plugin/db/tests/scene.h"

namespace dbtest {
namespace {

using ldx::Database::RepairSensorWarning;

// The raised device status the repair examines; a device whose channels are repaired ends with the
// sixteen-zero status, as the cleared devices below show.
constexpr const char* kRaised = "1000000000000000";
// Warning type of a sensor error; the recovery the repair writes has type 12.
constexpr int kSensorNg = 11;
// Event date of every warning Channel adds; a value counts only when its time is later: 100 is not
// repaired, 101 is.
constexpr int64_t kWarnedAt = 100;
constexpr uint32_t kValid = 0x0100;
constexpr uint32_t kErrorMarker = 0xEEEE;  // of the temperature type 13

class RepairSensorWarningTest : public DbTest {
 protected:
  // A sensor-error warning of the channel, made its latest warning, and a
  // recorded value of `raw` at `valueTime`.
  void Channel(int64_t device, int ch, int64_t valueTime, uint32_t raw, int warnType = kSensorNg) {
    // The warning is added first so its id can be stored as the channel's warning_id, which makes
    // it the latest warning.
    Scene scene(db());
    const int64_t warning = scene.AddWarning(device, ch, warnType, kWarnedAt);
    scene.AddChannel(device, {.ch = ch,
                              .warning_id = warning,
                              .has_value = 1,
                              .rec_last_data_time = valueTime,
                              .rec_data_raw = raw});
  }

  // Code 502400 reappears in every exception the repair throws, as in "Exception 502400/361".
  // eventTime 999 becomes both dates of each recovery. Kind 0 is the one used with recorded (rec_)
  // values.
  RepairSensorWarning Repair(std::vector<uint32_t> serials, int32_t kind = 0) {
    RepairSensorWarning r;
    r.connection = db();
    r.code = 502400;
    r.serials = std::move(serials);
    r.eventTime = 999;
    r.valueKind = kind;
    return r;
  }

  // "device/ch type" of the recovery warnings (type 12), in id order.
  std::string Recoveries() {
    std::string s;
    Each(
        "SELECT device_id, ch, status, event_date, request_date FROM t_warning WHERE type = 12 "
        "ORDER BY id",
        [&](sqlite3_stmt* st) {
          if (!s.empty()) s += ' ';
          s += std::to_string(sqlite3_column_int(st, 0)) + "/" +
               std::to_string(sqlite3_column_int(st, 1));
          // Besides its type, each recovery row is expected to carry status 12 and eventTime in
          // both date columns.
          EXPECT_EQ(sqlite3_column_int(st, 2), 12);
          EXPECT_EQ(sqlite3_column_int64(st, 3), 999);
          EXPECT_EQ(sqlite3_column_int64(st, 4), 999);
        });
    return s;
  }

  std::string Status(int64_t device) {
    return Text("SELECT warning_status FROM t_latest_device_info WHERE device_id = " +
                std::to_string(device));
  }
  // After a repair the channel's warning_id points at the recovery, so this returns 12 instead of
  // 11.
  int64_t LatestWarningType(int64_t device, int ch) {
    return Int(korvex::Format(
        "SELECT w.type FROM t_latest_device_info_ch c JOIN t_warning w ON c.warning_id = w.id"
        " WHERE c.device_id = %lld AND c.ch = %d",
        static_cast<long long>(device), ch));
  }
};

TEST_F(RepairSensorWarningTest, RepairsOnlyChannelsWithANewerValidValueOnTheirOwnDeviceAndChannel) {
  Scene scene(db());
  const int64_t room = scene.AddDevice(
      {.serial = 0x1ABCD, .name = "Room 1", .model = "M1", .warning_status = kRaised});
  Channel(room, 1, kWarnedAt, kValid);      // not newer than the warning
  Channel(room, 2, kWarnedAt + 1, kValid);  // repaired
  const int64_t clear = scene.AddDevice({.serial = 0x2, .warning_status = "0000000000000000"});
  Channel(clear, 1, 500, kValid);  // status not raised: not examined
  const int64_t broken = scene.AddDevice({.serial = 0x3, .warning_status = kRaised});
  Channel(broken, 1, 500, kErrorMarker);  // still an error value
  // No channel 1 at all: channel 3 must be repaired as channel 3 of this
  // device, not as a channel of the logger listed before it.
  const int64_t gaps = scene.AddDevice({.serial = 0x4, .warning_status = kRaised});
  Channel(gaps, 2, 50, kValid);
  Channel(gaps, 3, 500, kValid);
  const int64_t limit = scene.AddDevice({.serial = 0x5, .warning_status = kRaised});
  Channel(limit, 1, 500, kValid, 1);  // latest warning is not a sensor error

  // Serials are given in descending order; the result is still ordered by their stored text.
  const RepairSensorWarning repair = Repair({0x5, 0x4, 0x3, 0x2, 0x1ABCD});
  const auto repaired = repair.repair();
  ASSERT_EQ(repaired.size(), 2u);
  // AddDevice stores serials as %08X, so "00000004" sorts before "0001ABCD".
  EXPECT_EQ(repaired[0]->serial, 0x4u);  // ascending serial text
  EXPECT_EQ(repaired[1]->serial, 0x1ABCDu);
  // The message is the device name followed by the model and the eight-digit serial text.
  EXPECT_EQ(repair.getMessage(*repaired[1]), u" Room 1 (M1: 0001ABCD)");

  // Recoveries are written in the same ascending-serial order, so the gaps device's id comes
  // first.
  EXPECT_EQ(Recoveries(), std::to_string(gaps) + "/3 " + std::to_string(room) + "/2");
  EXPECT_EQ(LatestWarningType(room, 1), kSensorNg);
  EXPECT_EQ(LatestWarningType(room, 2), 12);
  // The gaps device's channel 2 value at 50 is older than the warning, so it keeps the sensor
  // error even though the device's status is cleared.
  EXPECT_EQ(LatestWarningType(gaps, 2), kSensorNg);
  EXPECT_EQ(LatestWarningType(gaps, 3), 12);
  EXPECT_EQ(Status(room), "0000000000000000");
  EXPECT_EQ(Status(gaps), "0000000000000000");
  EXPECT_EQ(Status(broken), kRaised);
  EXPECT_EQ(Status(limit), kRaised);
}

TEST_F(RepairSensorWarningTest, CurrentValuesCountOnlyAsPlainReadings) {
  Scene scene(db());
  const int64_t device = scene.AddDevice({.serial = 0x10, .warning_status = kRaised});
  const struct {
    int ch;
    int state;
    int64_t stateTime;
  } channels[] = {{1, 1, 500}, {2, 0, 400}, {3, 0, 500}};
  for (const auto& c : channels) {
    const int64_t warning = scene.AddWarning(device, c.ch, kSensorNg, kWarnedAt);
    scene.AddChannel(device, {.ch = c.ch,
                              .warning_id = warning,
                              .has_current_value = 1,
                              .current_data_state = c.state,
                              .current_data_state_time = c.stateTime,
                              .current_last_data_time = 500,
                              .current_data_raw = kValid});
  }
  EXPECT_EQ(Repair({0x10}, RepairSensorWarning::kCurrentValues).repair().size(), 1u);
  EXPECT_EQ(Recoveries(), std::to_string(device) + "/3");
  // The first run cleared the device status, so a second run finds no raised device to examine.
  EXPECT_EQ(Repair({0x10}, 2).repair().size(), 0u) << "status already cleared: nothing examined";
}

TEST_F(RepairSensorWarningTest, Failures) {
  Scene scene(db());
  // A one-character status fails the repair's status check and throws code 361 after a recovery
  // has already been written.
  const int64_t shortStatus = scene.AddDevice({.serial = 0x20, .warning_status = "1"});
  Channel(shortStatus, 1, 500, kValid);
  {
    // The caller's transaction rolls back the recovery written before the
    // status check failed.
    ldx::Database::Transaction transaction(db());
    EXPECT_EQ(Thrown([&] { Repair({0x20}).repair(); }), "Exception 502400/361");
  }

  const int64_t device = scene.AddDevice({.serial = 0x21, .warning_status = kRaised});
  Channel(device, 1, 500, kValid);
  RepairSensorWarning noTime = Repair({0x21});
  // An eventTime of 0 is rejected with code 330.
  noTime.eventTime = 0;
  {
    ldx::Database::Transaction transaction(db());
    EXPECT_EQ(Thrown([&] { noTime.repair(); }), "Exception 502400/330");
  }
  // Both transaction scopes ended without a commit, so no recovery remains and the status stays
  // raised.
  EXPECT_EQ(Recoveries(), "");
  EXPECT_EQ(Status(device), kRaised);

  // Kind 5 throws under code 310, not under the repair's own code.
  EXPECT_EQ(Thrown([&] { Repair({0x21}, 5).repair(); }), "Exception 310/0");
  EXPECT_EQ(Thrown([&] { Repair({}).repair(); }), "Exception 502400/-1");
  // A flag that is already set stops the repair with a Cancel of subcode 4.
  ldx::Database::CancelFlag cancel{true};
  RepairSensorWarning cancelled = Repair({0x21});
  cancelled.cancel = &cancel;
  EXPECT_EQ(Thrown([&] { cancelled.repair(); }), "Cancel 502400/4");
}

}  // namespace
}  // namespace dbtest
