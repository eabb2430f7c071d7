// Queries over lists of devices: newest battery readings, warning states and
// the property ids of channels.
#include "ldx/plugin/db/battery.h"
#include "ldx/plugin/db/get_remote_unit_ids.h"
#include "ldx/plugin/db/latest_warning.h"
#include "ldx/plugin/db/tests/db_test_support.h"
#include "ldx/plugin/db/tests/scene.h"

namespace dbtest {
namespace {

using namespace ldx::Database;

using ListQueriesTest = DbTest;

// Device 7 has two rows, and the later one (event 12) is returned. Device 3 returns level 4, and
// device 9 was not requested. The repeated 7 yields a single row and device 8, with no rows,
// yields none. Rows come ordered by device id, 3 before 7, whatever the request order.
TEST_F(ListQueriesTest, NewestBatteryRowPerDevice) {
  // (device, event date, level) in id order.
  Sql("INSERT INTO t_battery(device_id, event_date, battery, battery_raw, ext_ps_status, "
      "created_at,"
      " updated_at) VALUES (7, 10, 1, 0, 0, 0, 0), (3, 11, 2, 0, 0, 0, 0), (7, 12, 3, 0, 0, 0, 0),"
      " (3, 13, 4, 0, 0, 0, 0), (9, 14, 5, 0, 0, 0, 0)");
  const std::vector<t_battery::Row> rows = Battery::getLatest(Arg{db(), nullptr, 1}, {7, 3, 7, 8});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].device_id.value, 3u);
  EXPECT_EQ(rows[0].battery.value, 4);
  EXPECT_EQ(rows[1].device_id.value, 7u);
  EXPECT_EQ(rows[1].event_date.value, 12);
  EXPECT_TRUE(rows[1].created_at.isSet);
  // An empty device list is refused with -2 and a null connection with -1; both carry the caller's
  // number 1.
  EXPECT_EQ(Thrown([&] { Battery::getLatest(Arg{db(), nullptr, 1}, {}); }), "Exception 1/-2");
  EXPECT_EQ(Thrown([&] { Battery::getLatest(Arg{nullptr, nullptr, 1}, {1}); }), "Exception 1/-1");
}

// Each device is shown as its id, the first two characters of warning_status, " set" when
// has_warning_setting holds, then each channel's warning id@event date in order.
std::string Render(const std::vector<LatestWarning::WarnInfo>& infos) {
  std::string s;
  for (const auto& info : infos) {
    if (!s.empty()) s += " | ";
    s += std::to_string(info.device_id) + " " + info.warning_status.substr(0, 2) +
         (info.has_warning_setting ? " set" : "");
    for (size_t i = 0; i < info.warning_ids.size(); ++i) {
      s += " " + std::to_string(info.warning_ids[i]) + "@" +
           std::to_string(info.warn_event_dates[i]);
    }
  }
  return s;
}

// Device a has channel 1 pointing at a warning id with no row, and channel 2 at warning w.
TEST_F(ListQueriesTest, WarningStates) {
  Scene scene(db());
  const int64_t a = scene.AddDevice({.serial = 1, .warning_status = "1000000000000000"});
  const int64_t w = scene.AddWarning(a, 2, 11, 500);
  scene.AddChannel(a, {.ch = 1, .warning_id = 99});  // names no warning row
  scene.AddChannel(a, {.ch = 2, .warning_id = w});
  const int64_t b = scene.AddDevice({.serial = 2});
  scene.AddChannel(b, {.ch = 1});
  scene.AddDevice({.serial = 3});  // no channel rows

  // A warning id with no row keeps its id with date 0 (99@0), and a channel with no warning shows
  // 0@0. Device 3, which has no channel rows, is left out. In the filtered call, unknown id 77 is
  // simply ignored.
  const std::string all = std::to_string(a) + " 10 set 99@0 " + std::to_string(w) + "@500 | " +
                          std::to_string(b) + " 00 set 0@0";
  EXPECT_EQ(Render(LatestWarning::get(Arg{db(), nullptr, 1}, {})), all);
  EXPECT_EQ(Render(LatestWarning::get(Arg{db(), nullptr, 1}, {static_cast<uint32_t>(b), 77})),
            std::to_string(b) + " 00 set 0@0");

  // A device whose channel numbers skip one (1, then 3) makes the unfiltered call throw -11, even
  // though every other device is well formed.
  const int64_t gap = scene.AddDevice({.serial = 4});
  scene.AddChannel(gap, {.ch = 1});
  scene.AddChannel(gap, {.ch = 3});
  EXPECT_EQ(Thrown([&] { LatestWarning::get(Arg{db(), nullptr, 1}, {}); }), "Exception 1/-11");
  EXPECT_EQ(Thrown([&] { LatestWarning::get(Arg{nullptr, nullptr, 1}, {}); }), "Exception 1/-1");
  CancelFlag cancel{true};
  // A cancel flag set before the call yields a Cancel error with code 4.
  EXPECT_EQ(Thrown([&] { LatestWarning::get(Arg{db(), &cancel, 1}, {}); }), "Cancel 1/4");
}

// Rows come back one per channel, ordered by device and then channel. Channel 1 of a precedes its
// channel 2 though it was added later, and a precedes b though b was asked for first.
TEST_F(ListQueriesTest, RemoteUnitIds) {
  Scene scene(db());
  const int64_t a = scene.AddDevice({.serial = 1});
  scene.AddChannel(a, {.ch = 2});
  scene.AddChannel(a, {.ch = 1});
  const int64_t b = scene.AddDevice({.serial = 2});
  scene.AddChannel(b, {.ch = 1});
  const int64_t bare = scene.AddDevice({.serial = 3});

  using Stuff::GetRemoteUnitIDs;
  std::string s;
  for (const auto& r : GetRemoteUnitIDs::run(
           {db(), nullptr, 5, {static_cast<uint32_t>(b), static_cast<uint32_t>(a)}})) {
    // Each row prints as device/device property/ch/channel property.
    s += korvex::Format("%u/%u/%d/%u ", r.device_id, r.device_property_id, r.ch, r.ch_property_id);
  }
  EXPECT_EQ(s, "1/1/1/2 1/1/2/1 2/2/1/3 ");
  // A device with no channel rows produces no rows rather than an error.
  EXPECT_TRUE(GetRemoteUnitIDs::run({db(), nullptr, 5, {static_cast<uint32_t>(bare)}}).empty());
  EXPECT_EQ(Thrown([&] { GetRemoteUnitIDs::run({db(), nullptr, 5, {}}); }), "Exception 5/-2");
  EXPECT_EQ(Thrown([&] { GetRemoteUnitIDs::run({nullptr, nullptr, 5, {1}}); }), "Exception 5/-1");
  CancelFlag cancel{true};
  EXPECT_EQ(Thrown([&] {
              GetRemoteUnitIDs::run({db(), &cancel, 5, {1}});
            }),
            "Exception 5/-4")
      << "a cancellation is reported like any failure";
}

}  // namespace
}  // namespace dbtest
