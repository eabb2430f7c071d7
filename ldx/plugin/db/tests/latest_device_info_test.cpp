// The latest-state rows of devices and channels: insert, select, has and the
// updates that write only the cells a writer set.
#include "ldx/plugin/db/latest_device_info.h"

#include "ldx/plugin/db/latest_device_info_ch.h"
#include "ldx/plugin/db/tests/db_test_support.h"
#include "ldx/plugin/db/tests/row_test_support.h"

namespace dbtest {
namespace {

using namespace ldx::Database;

// Fixture that seeds latest-state rows through the same Insert statements the tests then read
// back, so select, has and update see rows written by this code rather than raw SQL.
class LatestDeviceInfoTest : public DbTest {
 protected:
  void AddDevice(uint32_t device) {
    t_latest_device_info::Row row;
    FillAll(row);
    row.device_id = device;
    row.warning_status = std::string("0000000000000000");
    InsertLatestDeviceInfo::Exec(db(), nullptr, row);
  }
  // Channels are live unless a test passes 1 for deleted, as ChannelRows does for channel 2.
  void AddChannel(uint32_t device, uint32_t ch, int32_t deleted = 0) {
    t_latest_device_info_ch::Row row;
    FillAll(row);
    row.device_id = device;
    row.ch = ch;
    row.is_deleted = deleted;
    InsertLatestDeviceInfoCh::Exec(db(), nullptr, row);
  }
  // The fourth field, 506501, is the number each thrown text of these calls starts with, so the
  // expected strings read "... 506501/<subcode>".
  LatestDeviceInfo::Arg A(uint32_t device) { return {db(), nullptr, device, 506501}; }
  // Channel numbers are joined with no separator: rows for channels 1 and 3 give "13". This stays
  // readable only while every channel is a single digit.
  std::string Chs(const std::vector<t_latest_device_info_ch::Row>& rows) {
    std::string s;
    for (const auto& r : rows) s += std::to_string(r.ch.value);
    return s;
  }
};

TEST_F(LatestDeviceInfoTest, SelectAndHas) {
  EXPECT_EQ(LatestDeviceInfo::select(A(4)), nullptr);
  EXPECT_FALSE(LatestDeviceInfo::has(A(4)));
  EXPECT_FALSE(LatestDeviceInfo::has(A(0))) << "0 is looked up, not refused";
  AddDevice(4);
  EXPECT_TRUE(LatestDeviceInfo::has(A(4)));
  const auto row = LatestDeviceInfo::select(A(4));
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(row->updated_at.isSet);
  EXPECT_EQ(row->warning_status.value, "0000000000000000");
  EXPECT_EQ(row->last_access_date.value, 1);

  // Unlike id 0, which is looked up, the largest uint32_t id is refused with subcode -2. A null
  // connection gives -1 and carries the caller's own number, 9, not 506501.
  EXPECT_EQ(Thrown([&] { LatestDeviceInfo::has(A(0xFFFFFFFFu)); }), "Exception 506501/-2");
  EXPECT_EQ(Thrown([&] { LatestDeviceInfo::has({nullptr, nullptr, 4, 9}); }), "Exception 9/-1");
  EXPECT_EQ(Thrown([&] { LatestDeviceInfo::select({nullptr, nullptr, 4, 9}); }), "Exception 9/-1");
  // A second insert for the same device fails as a Database error and leaves the single row in
  // place.
  EXPECT_EQ(Thrown([&] { AddDevice(4); }), "Database 10020032/0") << "one row per device";
  EXPECT_EQ(Int("SELECT count(*) FROM t_latest_device_info"), 1);
}

TEST_F(LatestDeviceInfoTest, UpdateWritesOnlyTheSetCells) {
  AddDevice(4);
  AddDevice(5);
  // Zeroing updated_at on both rows lets the (updated_at > 0) checks prove that update renewed it,
  // and only on the row it targeted.
  Sql("UPDATE t_latest_device_info SET updated_at = 0");
  t_latest_device_info::Row changes;
  changes.battery_id = 0x80000000u;
  changes.warning_status = std::string("1000000000000000");
  // battery_id 0x80000000 is above INT32_MAX and reads back as 2147483648. rssi_id was not set in
  // changes and keeps its filled 1.
  LatestDeviceInfo::update(A(4), changes);
  EXPECT_EQ(
      Text("SELECT battery_id || ' ' || rssi_id || ' ' || warning_status || ' ' || (updated_at > 0)"
           " FROM t_latest_device_info WHERE device_id = 4"),
      "2147483648 1 1000000000000000 1");
  EXPECT_EQ(Int("SELECT updated_at FROM t_latest_device_info WHERE device_id = 5"), 0);

  Sql("UPDATE t_latest_device_info SET updated_at = 0");
  // A Row with no cells set still renews updated_at and leaves the other cells, such as rssi_id,
  // as they were.
  LatestDeviceInfo::update(A(5), t_latest_device_info::Row());
  EXPECT_EQ(Text("SELECT rssi_id || ' ' || (updated_at > 0) FROM t_latest_device_info WHERE "
                 "device_id = 5"),
            "1 1")
      << "a row without set cells renews updated_at only";
  EXPECT_EQ(Thrown([&] { LatestDeviceInfo::update(A(77), changes); }), "none")
      << "no row: nothing to do";

  // Setting the key cell device_id in the changes is refused with the same -2 subcode as an
  // out-of-range id.
  t_latest_device_info::Row named;
  named.device_id = 4u;
  EXPECT_EQ(Thrown([&] { LatestDeviceInfo::update(A(4), named); }), "Exception 506501/-2");
  // A 50-byte length limit makes the 60-character warning_status fail to bind, reported as
  // Database subcode -22. The old limit is restored afterwards so later statements on this
  // connection are unaffected.
  const int old = sqlite3_limit(db(), SQLITE_LIMIT_LENGTH, 50);
  changes.warning_status = std::string(60, '1');
  EXPECT_EQ(Thrown([&] { LatestDeviceInfo::update(A(4), changes); }), "Database 506501/-22");
  sqlite3_limit(db(), SQLITE_LIMIT_LENGTH, old);
}

// Device 4 gets channels 3, 1 and a deleted 2, and device 5 gets channel 1. In select, channel 0
// or -1 lists every live channel of device 4 in ascending order, "13". A deleted or unknown
// channel lists nothing.
TEST_F(LatestDeviceInfoTest, ChannelRows) {
  AddChannel(4, 3);
  AddChannel(4, 1);
  AddChannel(4, 2, 1);
  AddChannel(5, 1);
  const struct {
    int32_t channel;
    const char* expected;
  } cases[] = {{0, "13"}, {-1, "13"}, {3, "3"}, {2, ""}, {9, ""}};
  for (const auto& c : cases) {
    EXPECT_EQ(Chs(LatestDeviceInfoCh::select({db(), nullptr, 4, c.channel}, 7)), c.expected)
        << c.channel;
  }

  // Only warning_id and current_last_data_time are set. 0xFFFFFFFF and 2^40 read back unchanged
  // (4294967295, 1099511627776), while channels 1 and 2 keep their filled 1s and updated_at 0.
  Sql("UPDATE t_latest_device_info_ch SET updated_at = 0");
  t_latest_device_info_ch::Row changes;
  changes.warning_id = 0xFFFFFFFFu;
  changes.current_last_data_time = int64_t{1} << 40;
  LatestDeviceInfoCh::update({db(), nullptr, 4, 3}, changes, 7);
  EXPECT_EQ(
      Text("SELECT group_concat(ch || ':' || warning_id || ':' || current_last_data_time || ':' ||"
           " (updated_at > 0), ' ') FROM t_latest_device_info_ch WHERE device_id = 4 ORDER BY ch"),
      "1:1:1:0 2:1:1:0 3:4294967295:1099511627776:1");

  // Unlike select, update refuses channel 0 as well as device 0, and the number 7 passed to update
  // appears in the text.
  EXPECT_EQ(Thrown([&] {
              LatestDeviceInfoCh::update({db(), nullptr, 0, 3}, changes, 7);
            }),
            "Exception 7/0");
  EXPECT_EQ(Thrown([&] {
              LatestDeviceInfoCh::update({db(), nullptr, 4, 0}, changes, 7);
            }),
            "Exception 7/0");
  // Only one row may exist per device and channel; a second insert of channel 3 fails at the
  // database.
  EXPECT_EQ(Thrown([&] { AddChannel(4, 3); }), "Database 10030036/0");
}

}  // namespace
}  // namespace dbtest
