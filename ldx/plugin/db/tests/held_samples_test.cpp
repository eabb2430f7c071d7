// What stored data already holds: recorded-data blocks of interval and
// time-stamped channels, monitoring samples and device-log rows, looked up
// through the block index by device and time.
#include "ldx/plugin/db/held_samples.h"

#include "ldx/plugin/db/ch_property.h"
#include "ldx/plugin/db/t_ch_property.h"
#include "ldx/plugin/db/t_recdata.h"
#include "ldx/plugin/db/t_recdata_index.h"
#include "ldx/plugin/db/tests/db_test_support.h"
#include "ldx/plugin/db/tests/row_test_support.h"

namespace dbtest {
namespace {

using namespace ldx::Database;

std::string Marks(const std::vector<bool>& held) {
  std::string out;
  for (bool h : held) out += h ? 'H' : '.';
  return out;
}

class HeldSamplesTest : public DbTest {
 protected:
  // A block of device `device` whose channel `ch` holds `count` records from
  // `first`, `interval` apart (interval 0: `record` carries the times).
  void AddBlock(uint32_t device, uint32_t ch, int64_t first, int64_t last, uint32_t count,
                int32_t interval, Bytes record = {}) {
    t_ch_property::Row property;
    FillAll(property);
    property.interval = interval;
    property.type = interval == 0 ? 589 : 13;
    const uint32_t propertyId = ChProperty::get({db(), nullptr, 1}, property, true);
    t_recdata_index::Row index;
    FillAll(index);
    index.device_id = device;
    index.first_data_time = first;
    index.last_data_time = last;
    InsertRecdataIndex::Exec(db(), nullptr, index);
    t_recdata::Row row;
    FillAll(row);
    row.index_id = static_cast<uint32_t>(sqlite3_last_insert_rowid(db()));
    row.ch = ch;
    row.ch_property_id = propertyId;
    row.first_data_time = first;
    row.last_data_time = last;
    row.count = count;
    row.record = record.empty() ? Bytes(2 * count, 0) : record;
    InsertRecdata::Exec(db(), nullptr, row);
  }
};

TEST_F(HeldSamplesTest, RecordTimesHeldByBlocksOfTheDevicesChannel) {
  AddBlock(2, 1, 1000, 1540, 10, 60);  // 1000 .. 1540
  AddBlock(2, 1, 2000, 2120, 3, 60);   // 2000 .. 2120
  AddBlock(3, 1, 1600, 1900, 6, 60);   // another device
  AddBlock(2, 2, 1600, 1900, 6, 60);   // another channel
  // Time-stamped records at 1700 and 1800 (8-byte time, 4-byte value).
  Bytes stamped;
  for (int64_t t : {1700, 1800}) {
    for (int b = 0; b < 8; ++b) stamped.push_back(static_cast<uint8_t>(t >> (8 * b)));
    for (int b = 0; b < 4; ++b) stamped.push_back(0);
  }
  AddBlock(2, 3, 1700, 1800, 2, 0, stamped);

  const Arg arg{db(), nullptr, 7};
  const struct {
    int32_t ch;
    std::vector<int64_t> times;
    const char* held;
  } cases[] = {
      {1, {940, 1000, 1030, 1540, 1600, 1660, 1960, 2000, 2120, 2180}, ".H.H...HH."},
      {2, {1540, 1600, 1900, 1960}, ".HH."},
      {3, {1700, 1750, 1800}, "H.H"},
      {4, {1000}, "."},
      {1, {}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Marks(HeldRecordTimes(arg, 2, c.ch, c.times)), c.held) << "channel " << c.ch;
  }
  EXPECT_EQ(Thrown([] { HeldRecordTimes({nullptr, nullptr, 7}, 2, 1, {1}); }), "Exception 7/-1");
}

TEST_F(HeldSamplesTest, SamplesAndLogEntriesAreHeldOnlyWhenTheyAreTheSame) {
  Sql("INSERT INTO t_current (device_id, id, device_property_id, first_data_time, "
      "last_data_time, data_id, block_id, created_at, updated_at) VALUES "
      "(2, 1, 1, 600, 660, 8, 1, 0, 0), (2, 2, 1, 1200, 1200, 9, 1, 0, 0), "
      "(3, 1, 1, 1800, 1800, 10, 1, 0, 0)");
  Sql("INSERT INTO t_current_ch (device_id, id, ch, ch_property_id, data_time, data_raw, "
      "created_at, updated_at) VALUES (2, 1, 1, 1, 600, 100, 0, 0), (2, 1, 2, 1, 660, 7, 0, 0), "
      "(3, 1, 1, 1, 1800, 102, 0, 0)");
  const Arg arg{db(), nullptr, 7};
  const std::vector<CurrentSample> samples = {
      {600, 8, {{1, 600, 100}, {2, 660, 7}}},  // the stored sample
      {600, 9, {{1, 600, 100}, {2, 660, 7}}},  // another data number
      {600, 8, {{1, 600, 101}, {2, 660, 7}}},  // another value (a reset unit)
      {600, 8, {{1, 600, 100}}},               // a value missing
      {1200, 9, {}},                           // stored without channel values
      {1800, 10, {{1, 1800, 102}}},            // another device's
      {2400, 11, {{1, 2400, 5}}},              // new, and the same again
      {2400, 11, {{1, 2400, 5}}},
  };
  EXPECT_EQ(Marks(HeldCurrentSamples(arg, 2, samples)), "H...H..H");

  Sql("INSERT INTO t_kestrelb_log (id, device_id, category, receive_date, log_utc, "
      "log_local_time, serial, body, created_at, updated_at) VALUES "
      "(1, 2, 1, 0, 1001, 0, 1, 'a', 0, 0), (2, 2, 1, 0, 1002, 0, 2, 'b' || char(0) || 'c', 0, 0), "
      "(1, 3, 1, 0, 1003, 0, 3, 'c', 0, 0)");
  const std::vector<LogEntry> entries = {
      {1001, 1, 1, "a"},                         // the stored entry
      {1001, 2, 1, "a"},                         // another serial
      {1001, 1, 4, "a"},                         // another category
      {1001, 1, 1, "A"},                         // another body
      {1002, 2, 1, std::string("b\0c", 3)},     // a body with a zero byte
      {1002, 2, 1, "b"},                         // ... cut at it
      {1003, 3, 1, "c"},                         // another device's
      {1004, 4, 1, "d"},                         // new, and the same again
      {1004, 4, 1, "d"},
  };
  EXPECT_EQ(Marks(HeldLogEntries(arg, 2, entries)), "H...H...H");
  EXPECT_EQ(Thrown([] { HeldLogEntries({nullptr, nullptr, 7}, 2, {{1, 1, 1, ""}}); }),
            "Exception 7/-1");
}

TEST(FreshRuns, RunsBetweenHeldPositions) {
  const struct {
    std::vector<bool> held;
    std::vector<std::pair<size_t, size_t>> runs;
  } cases[] = {
      {{}, {}},
      {{false, false}, {{0, 2}}},
      {{true, true}, {}},
      {{true, false, false, true, false}, {{1, 3}, {4, 5}}},
  };
  for (const auto& c : cases) EXPECT_EQ(FreshRuns(c.held), c.runs) << Marks(c.held);
}

}  // namespace
}  // namespace dbtest
