// Channel-property and device-property rows: found when equal, created when
// missing, once.
#include <thread>

#include "ldx/plugin/db/ch_property.h"
#include "ldx/plugin/db/device_property.h"
#include "ldx/plugin/db/tests/db_test_support.h"
#include "ldx/plugin/db/tests/row_test_support.h"

namespace dbtest {
namespace {

using namespace ldx::Database;

// A complete channel description whose upper_limit_raw, 0x80000000, is above INT32_MAX. Only the
// slope text is varied by the tests.
t_ch_property::Row Channel(const std::string& slope = "1") {
  t_ch_property::Row row;
  row.name = std::string("ch1");
  row.interval = 60;
  row.type = 13;
  row.scale_slope = slope;
  row.scale_intercept = std::string("0");
  row.scale_significant_digits = 1;
  row.scale_significant_unit = std::string("C");
  row.upper_limit_is_enabled = 1;
  row.lower_limit_is_enabled = 0;
  row.upper_limit_raw = 0x80000000u;
  row.lower_limit_raw = 0u;
  return row;
}

// After FillAll the id is reset, so the row describes a property without naming an existing one;
// only name is varied.
t_device_property::Row Device(const std::string& name = "Room 1") {
  t_device_property::Row row;
  FillAll(row);
  row.id.reset();
  row.name = name;
  return row;
}

class PropertyTest : public DbTest {
 protected:
  // The third argument is false here, while the concurrent test passes true.
  uint32_t Ch(const t_ch_property::Row& row) {
    return ChProperty::get(Arg{db(), nullptr, 506960}, row, false);
  }
  // DeviceProperty holds a pointer to row, so row must outlive the get() call.
  uint32_t Dev(const t_device_property::Row& row) {
    return DeviceProperty{db(), nullptr, 506960, &row}.get();
  }
  int64_t Count(const char* table) { return Int(std::string("SELECT count(*) FROM ") + table); }
};

TEST_F(PropertyTest, ChannelPropertyIsFoundOrCreated) {
  const uint32_t id = Ch(Channel());
  EXPECT_EQ(Ch(Channel()), id) << "raw limits of 2^31 and more match as stored";
  EXPECT_EQ(Count("t_ch_property"), 1);
  EXPECT_NE(Ch(Channel("1.0")), id) << "scale texts compare as texts";
  EXPECT_EQ(Count("t_ch_property"), 2);

  // Equal rows left by an earlier writer are no error.
  Sql("INSERT INTO t_ch_property SELECT NULL, name, interval, type, scale_slope, scale_intercept,"
      " scale_significant_digits, scale_significant_unit, upper_limit_is_enabled,"
      " lower_limit_is_enabled, upper_limit_raw, lower_limit_raw, created_at, updated_at"
      " FROM t_ch_property WHERE id = " +
      std::to_string(id));
  // Channel properties tolerate two equal rows. Device properties do not: the same setup there
  // throws 6202.
  EXPECT_EQ(Thrown([&] { Ch(Channel()); }), "none");
}

TEST_F(PropertyTest, ChannelPropertyFailures) {
  const struct {
    const char* cell;
    const char* expected;
  } unset[] = {{"name", "Exception 506960/-10"},
               {"scale_slope", "Exception 506960/-16"},
               {"lower_limit_raw", "Exception 506960/-30"}};
  // Each case resets one cell, named by text through WithCell. Every case fails with its own code,
  // and none leaves a row behind.
  for (const auto& c : unset) {
    t_ch_property::Row row = Channel();
    WithCell(row, c.cell, [](auto& cell) { cell.reset(); });
    EXPECT_EQ(Thrown([&] { Ch(row); }), c.expected) << c.cell;
  }
  EXPECT_EQ(Count("t_ch_property"), 0);

  // The 50-byte limit makes the 60-character slope fail to bind, with Database subcode -17.
  const int old = sqlite3_limit(db(), SQLITE_LIMIT_LENGTH, 50);
  EXPECT_EQ(Thrown([&] { Ch(Channel(std::string(60, '1'))); }), "Database 506960/-17");
  sqlite3_limit(db(), SQLITE_LIMIT_LENGTH, old);
  EXPECT_EQ(Thrown([&] {
              ChProperty::get(Arg{nullptr, nullptr, 5}, Channel(), true);
            }),
            "Exception 5/-1");
}

TEST_F(PropertyTest, DevicePropertyIsFoundOrCreated) {
  const uint32_t id = Dev(Device());
  EXPECT_EQ(Dev(Device()), id);
  EXPECT_EQ(Count("t_device_property"), 1);
  // Texts compare exactly, so a case change or a trailing space each create a new row, giving
  // three.
  EXPECT_NE(Dev(Device("room 1")), id) << "texts compare exactly";
  EXPECT_NE(Dev(Device("Room 1 ")), id);
  EXPECT_EQ(Count("t_device_property"), 3);

  Sql("INSERT INTO t_device_property SELECT NULL, parent_id, name, group_name, model, sensor_type,"
      " time_diff, std_bias, dst_bias, timezone, created_at, updated_at FROM t_device_property"
      " WHERE id = " +
      std::to_string(id));
  EXPECT_EQ(Thrown([&] { Dev(Device()); }), "Exception 506960/6202");
}

// DeviceProperty reports its faults as codes in the 62xx range rather than as negative subcodes.
// 6200 is a null connection, 6201 a null row pointer, and 6213 an over-long name. Unset cells give
// per-cell codes and insert nothing.
TEST_F(PropertyTest, DevicePropertyFailures) {
  const struct {
    const char* cell;
    const char* expected;
  } unset[] = {{"parent_id", "Exception 506960/6210"},
               {"model", "Exception 506960/6216"},
               {"timezone", "Exception 506960/6226"}};
  for (const auto& c : unset) {
    t_device_property::Row row = Device();
    WithCell(row, c.cell, [](auto& cell) { cell.reset(); });
    EXPECT_EQ(Thrown([&] { Dev(row); }), c.expected) << c.cell;
  }
  EXPECT_EQ(Count("t_device_property"), 0);
  const int old = sqlite3_limit(db(), SQLITE_LIMIT_LENGTH, 50);
  EXPECT_EQ(Thrown([&] { Dev(Device(std::string(60, 'n'))); }), "Database 506960/6213");
  sqlite3_limit(db(), SQLITE_LIMIT_LENGTH, old);
  EXPECT_EQ(Thrown([&] { DeviceProperty{db(), nullptr, 5, nullptr}.get(); }), "Exception 5/6201");
  const t_device_property::Row row = Device();
  EXPECT_EQ(Thrown([&] { DeviceProperty{nullptr, nullptr, 5, &row}.get(); }), "Exception 5/6200");
}

// Two requests reporting the same new description at once, without a
// transaction of their own: the lookup and the insert still run as one step.
TEST_F(PropertyTest, ConcurrentFindOrCreateMakesOneRow) {
  uint32_t ids[4] = {};
  std::string errors[4];
  // Each thread opens its own connection. Even threads ask for the channel property and odd
  // threads for the device property, so two threads race on each table.
  auto request = [&](int i) {
    Handle own = Open();
    errors[i] = Thrown([&] {
      const t_device_property::Row device = Device();
      ids[i] = i % 2 == 0 ? ChProperty::get(Arg{own.get(), nullptr, 1}, Channel(), true)
                          : DeviceProperty{own.get(), nullptr, 1, &device}.get();
    });
  };
  std::thread threads[] = {std::thread(request, 0), std::thread(request, 1),
                           std::thread(request, 2), std::thread(request, 3)};
  for (std::thread& t : threads) t.join();
  // Every request succeeds, both threads of each kind get the same id, and each table ends with
  // one row.
  for (const std::string& e : errors) EXPECT_EQ(e, "none");
  EXPECT_EQ(ids[0], ids[2]);
  EXPECT_EQ(ids[1], ids[3]);
  EXPECT_EQ(Count("t_ch_property"), 1);
  EXPECT_EQ(Count("t_device_property"), 1);
}

}  // namespace
}  // namespace dbtest
