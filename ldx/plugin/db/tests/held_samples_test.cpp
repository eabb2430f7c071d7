// What stored data already holds: recorded-data blocks of interval and
// time-stamped channels, monitoring samples and device-log rows, looked up
// through the block index by device and time.
#include "ldx/plugin/db/held_samples.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "ldx/plugin/db/ch_property.h"
#include "ldx/plugin/db/column.h"
#include "ldx/plugin/db/statement_cache.h"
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

// H: the same record stored; C: another record at its time; '.': none.
std::string Marks(const std::vector<StoredRecord>& stored) {
  std::string out;
  for (StoredRecord s : stored) {
    out += s == StoredRecord::kSame ? 'H' : s == StoredRecord::kChanged ? 'C' : '.';
  }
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

// Record k of an interval block from `first` holds the value first + k
// (2 bytes), so a record's bytes name its time.
Bytes Values(int64_t first, uint32_t count, int32_t interval) {
  Bytes out;
  for (uint32_t k = 0; k < count; ++k) {
    const int64_t v = first + int64_t{interval} * k;
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
  }
  return out;
}

// A time-stamped record: 8-byte time, 4-byte value.
Bytes Stamped(int64_t t, uint32_t value) {
  Bytes out;
  for (int b = 0; b < 8; ++b) out.push_back(static_cast<uint8_t>(t >> (8 * b)));
  for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(value >> (8 * b)));
  return out;
}

TEST_F(HeldSamplesTest, RecordsHeldOnlyWithTheSameBytesAtTheSameTime) {
  AddBlock(2, 1, 1000, 1540, 10, 60, Values(1000, 10, 60));  // 1000 .. 1540
  AddBlock(2, 1, 2000, 2120, 3, 60, Values(2000, 3, 60));    // 2000 .. 2120
  AddBlock(3, 1, 1600, 1900, 6, 60, Values(1600, 6, 60));    // another device
  AddBlock(2, 2, 1600, 1900, 6, 60, Values(1600, 6, 60));    // another channel
  AddBlock(2, 1, 1120, 1120, 1, 60, Values(1121, 1, 0));      // a changed record's chain
  Bytes stamped = Stamped(1700, 5);
  const Bytes second = Stamped(1800, 6);
  stamped.insert(stamped.end(), second.begin(), second.end());
  AddBlock(2, 3, 1700, 1800, 2, 0, stamped);

  // Posted interval records carry their time as value unless named in
  // `changed`.
  const auto posted = [](std::vector<int64_t> times, std::vector<int64_t> changed = {}) {
    PostedRecords p;
    p.size = 2;
    for (const int64_t t : times) {
      const bool other = std::find(changed.begin(), changed.end(), t) != changed.end();
      const Bytes v = Values(other ? t + 1 : t, 1, 0);
      p.bytes.insert(p.bytes.end(), v.begin(), v.end());
    }
    p.times = std::move(times);
    return p;
  };
  PostedRecords timed;
  timed.size = 12;
  timed.times = {1700, 1750, 1800};
  for (const Bytes& r : {Stamped(1700, 5), Stamped(1750, 5), Stamped(1800, 7)}) {
    timed.bytes.insert(timed.bytes.end(), r.begin(), r.end());
  }

  const Arg arg{db(), nullptr, 7};
  const struct {
    int32_t ch;
    PostedRecords records;
    int64_t newest;
    const char* held;
  } cases[] = {
      {1, posted({940, 1000, 1030, 1540, 1600, 1660, 1960, 2000, 2120, 2180}), 5000, ".H.H...HH."},
      // The same times with other values are new data.
      {1, posted({1000, 1060, 1120, 2060}, {1060, 2060}), 5000, "HCHC"},
      {2, posted({1540, 1600, 1900, 1960}), 5000, ".HH."},
      // A time-stamped record with another value at a stored time.
      {3, timed, 5000, "H.C"},
      {4, posted({1000}), 5000, "."},
      {1, posted({}), 5000, ""},
      // Past the device's newest time nothing is looked up.
      {1, posted({1000, 1060, 2000}), 1500, "HH."},
      // At 1120 a second block holds another record: either one is held.
      {1, posted({1060, 1120}, {1060, 1120}), 5000, "CH"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Marks(HeldRecords(arg, 2, c.ch, c.records, c.newest)), c.held) << "channel " << c.ch;
  }
  EXPECT_EQ(Thrown([] { HeldRecords({nullptr, nullptr, 7}, 2, 1, {}, 0); }), "Exception 7/-1");
}

// The newest time is the device's newest stored record, whatever order its
// blocks were stored in (a late upload of older samples comes after newer
// ones) and wherever its latest-channel rows stand: behind the blocks when
// their own commit failed, ahead of them where no block holds a record.
TEST_F(HeldSamplesTest, NewestRecordTimeIsTheGreatestLastTimeOfTheDevicesBlocks) {
  const Arg arg{db(), nullptr, 7};
  const struct {
    const char* what;
    std::vector<std::pair<int64_t, int64_t>> blocks;  // first and last time, in id order
    int64_t latest;                                   // the latest rows' time, 0: none
    int64_t newest;
  } cases[] = {
      {"nothing stored", {}, 0, 0},
      {"latest rows without blocks", {}, 3000, 0},
      {"blocks in time order", {{1000, 1540}, {2000, 2540}}, 0, 2540},
      {"the highest id older", {{1000, 1540}, {3000, 3540}, {2000, 2540}}, 0, 3540},
      {"... and the latest rows behind", {{1000, 1540}, {3000, 3540}, {2000, 2540}}, 1540, 3540},
      {"latest rows ahead of the blocks", {{1000, 1540}, {100, 160}}, 9000, 1540},
  };
  uint32_t device = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ++device;
    for (const auto& [first, last] : c.blocks) AddBlock(device, 1, first, last, 2, 60);
    if (c.latest != 0) {
      Sql("INSERT INTO t_latest_device_info_ch (device_id, ch, ch_property_id, "
          "rec_last_data_time, rec_data_raw, warning_id, created_at, updated_at) VALUES (" +
          std::to_string(device) + ", 1, 1, " + std::to_string(c.latest) + ", 0, 0, 0, 0)");
    }
    // Another device's later block is not the device's.
    AddBlock(device + 100, 1, 20000, 20060, 2, 60);
    EXPECT_EQ(NewestRecordTime(arg, device), c.newest);
  }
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

  // This database keeps text in UTF-16: bytes that are not UTF-8 change on
  // the way in, so an entry is held when the database keeps its body alike.
  const std::string shiftJis = "\x89\xB7\x93\x78\x8F\xE3\x8C\xC0";
  const struct {
    int64_t id, time;
    std::string body;
  } rows[] = {{3, 1005, shiftJis}, {4, 1006, "\xC0"}};
  for (const auto& row : rows) {
    // Bound as the store binds a body.
    ExecCached(db(), nullptr,
               "INSERT INTO t_kestrelb_log (id, device_id, category, receive_date, log_utc, "
               "log_local_time, serial, body, created_at, updated_at) "
               "VALUES (?1, 2, 1, 0, ?2, 0, ?2, ?3, 0, 0)",
               [&row](sqlite3_stmt* stmt) {
                 sqlite3_bind_int64(stmt, 1, row.id);
                 sqlite3_bind_int64(stmt, 2, row.time);
                 ldx::Database::detail::BindValue(stmt, 3, row.body);
               });
  }
  const std::vector<LogEntry> bytes = {
      {1005, 1005, 1, shiftJis},     // stored as it was bound
      {1005, 1005, 1, "\x89\xB7"},   // another body
      {1006, 1006, 1, "\xC1"},       // kept as U+FFFD, like the stored "\xC0"
      {1007, 1007, 1, "\xFE"},       // new, and one kept alike
      {1007, 1007, 1, "\xFF"},
  };
  EXPECT_EQ(Marks(HeldLogEntries(arg, 2, bytes)), "H.H.H");
  EXPECT_EQ(Thrown([] { HeldLogEntries({nullptr, nullptr, 7}, 2, {{1, 1, 1, ""}}); }),
            "Exception 7/-1");
}

TEST_F(HeldSamplesTest, LookupsStayPreparedWhateverTheNumberOfTimes) {
  const Arg arg{db(), nullptr, 7};
  PostedRecords one;
  one.size = 2;
  one.times = {1000};
  one.bytes = {0, 0};
  PostedRecords three = one;
  three.times = {1000, 1060, 1120};
  three.bytes.resize(6);
  const auto lookUp = [&](const PostedRecords& records, const std::vector<CurrentSample>& samples,
                          const std::vector<LogEntry>& entries) {
    HeldRecords(arg, 2, 1, records, NewestRecordTime(arg, 2) + 5000);
    HeldCurrentSamples(arg, 2, samples);
    HeldLogEntries(arg, 2, entries);
  };
  lookUp(one, {{600, 8, {}}}, {{1001, 1, 1, "a"}});
  // The newest time, the blocks, the samples, the log rows, a body's form.
  EXPECT_EQ(CachedStatementCount(db()), 5u);
  lookUp(three, {{600, 8, {}}, {1200, 9, {}}, {1800, 10, {}}},
         {{1001, 1, 1, "a"}, {1002, 2, 1, "b"}});
  EXPECT_EQ(CachedStatementCount(db()), 5u);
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
