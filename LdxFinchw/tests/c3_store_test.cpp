// The recorded-data store on a real version-8 database: how posts of one
// logger become chains of blocks, and the rows beside them.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "LdxFinchw/c3_data.h"
#include "LdxFinchw/c3_run_update_database.h"
#include "ldx/core/database.h"
#include "LdxFinchw/tests/finchw_test_support.h"
#include "UpdateLdDb/testing/schema_fixture.h"
#include "testing/temp_dir.h"

namespace finchw_test {
namespace {

constexpr int64_t kT0 = 1700000000;

// Samples `from` to from + n - 1 of one logger's series: one a minute,
// values 1000 + i and 2000 + i, data number i.
C3Doc Series(int from, int n) {
  C3Doc doc;
  // Sample i lies i minutes after kT0, so the minute columns of Blocks() equal sample numbers:
  // Series(200, 50) spans minutes 200-249.
  doc.first = kT0 + int64_t{from} * 60;
  // This is the data number of the last sample, kept to 16 bits; Series(0, 250) ends at 249, which
  // is the last_data_id of the third block.
  doc.dataId = (from + n - 1) & 0xFFFF;
  // Cleared because a default C3Doc already carries samples of its own.
  doc.ch1.clear();
  doc.ch2.clear();
  for (int i = from; i < from + n; ++i) {
    doc.ch1.push_back(static_cast<uint16_t>(1000 + i));
    doc.ch2.push_back(static_cast<uint16_t>(2000 + i));
  }
  return doc;
}

C3Doc Renamed(C3Doc doc) {
  doc.name = "Room2";
  return doc;
}
C3Doc Shifted(C3Doc doc, int seconds) {
  doc.first += seconds;
  return doc;
}
C3Doc OtherType(C3Doc doc) {
  doc.type2 = 3;
  return doc;
}

// A fresh database and the store on it.
class StoreDb {
 public:
  StoreDb() {
    const std::string path = dir_.file("Lodestar.db3");
    testing_support::CreateVersion8Database(path);
    sqlite3_open(path.c_str(), &db_);
  }
  // Close finalizes the statements the stores keep prepared on the connection.
  ~StoreDb() { ldx::Database::Close(db_); }

  void Store(const C3Doc& doc, int32_t maxCount = 100, int32_t adjustable = 60) {
    const std::string xml = doc.Xml();
    LdxFinchw::C3Data data;
    data.Parse(xml.data(), xml.data() + xml.size());
    // Each call parses the XML anew and uses a new store, as a separate post would. The store's
    // current time lies 100000 seconds after kT0, past every sample these tests make.
    LdxFinchw::C3RunUpdateDatabase store(kT0 + 100000, adjustable, maxCount, nullptr, nullptr);
    store.Run(db_, data);
  }

  std::vector<std::string> Rows(const std::string& sql) {
    std::vector<std::string> rows;
    // Each row becomes its columns joined by '|', with NULL spelled out, so whole rows compare as
    // strings.
    sqlite3_exec(
        db_, sql.c_str(),
        [](void* out, int n, char** values, char**) {
          std::string row;
          for (int i = 0; i < n; ++i)
            row += std::string(i ? "|" : "") + (values[i] ? values[i] : "NULL");
          static_cast<std::vector<std::string>*>(out)->push_back(row);
          return 0;
        },
        &rows, nullptr);
    return rows;
  }

  // Per block: index id, count, prior, reason, last data id, minutes of the
  // first and last sample after kT0.
  std::vector<std::string> Blocks() {
    // Joining only the channel-1 data row lists each block once.
    return Rows(
        "SELECT i.id, r.count, r.prior_index_id, r.division_reason_id, r.last_data_id, "
        "(i.first_data_time - 1700000000) / 60, (i.last_data_time - 1700000000) / 60 "
        "FROM t_recdata_index i JOIN t_recdata r ON r.index_id = i.id AND r.ch = 1 ORDER BY i.id");
  }

 private:
  testing_support::TempDir dir_;
  sqlite3* db_ = nullptr;
};

TEST(C3Store, PostsBecomeChainsOfBlocks) {
  // Rows read id|count|prior|reason|last data id|first minute|last minute. In these rows reason 0
  // opens a chain, 1 follows a full block, 3 follows a gap and 4 follows a changed name. For
  // example, '2|100|1|1|199|100|199' is block 2 after block 1, holding samples 100-199.
  struct Scenario {
    const char* name;
    std::vector<C3Doc> posts;
    std::vector<std::string> blocks;
    int32_t maxCount = 100;
    int32_t adjustable = 60;
  } scenarios[] = {
      {"a first post split at the block size",
       {Series(0, 250)},
       {"1|100|0|0|99|0|99", "2|100|1|1|199|100|199", "3|50|2|1|249|200|249"}},
      {"a continuing post is appended", {Series(0, 50), Series(50, 30)}, {"1|80|0|0|79|0|79"}},
      {"repeated samples are trimmed", {Series(0, 50), Series(30, 40)}, {"1|70|0|0|69|0|69"}},
      {"a repeated post changes no block", {Series(0, 50), Series(0, 50)}, {"1|50|0|0|49|0|49"}},
      {"a gap starts a block after the newest",
       {Series(0, 10), Series(20, 5)},
       {"1|10|0|0|9|0|9", "2|5|1|3|24|20|24"}},
      {"a changed name starts a block after the newest",
       {Series(0, 10), Renamed(Series(10, 5))},
       {"1|10|0|0|9|0|9", "2|5|1|4|14|10|14"}},
      {"a shift within the tolerance is corrected",
       {Series(0, 10), Shifted(Series(10, 5), 20)},
       {"1|15|0|0|14|0|14"}},
      {"a shift beyond the tolerance starts a chain",
       {Series(0, 10), Shifted(Series(10, 5), 20)},
       {"1|10|0|0|9|0|9", "2|5|0|0|14|10|14"},
       100,
       30},
      {"another channel type starts a chain",
       {Series(0, 10), OtherType(Series(10, 5))},
       {"1|10|0|0|9|0|9", "2|5|0|0|14|10|14"}},
      {"a full block is followed by a reason-1 block",
       {Series(0, 100), Series(100, 10)},
       {"1|100|0|0|99|0|99", "2|10|1|1|109|100|109"}},
      {"a post reaching into the block before the newest",
       {Series(0, 130), Series(90, 120)},
       {"1|100|0|0|99|0|99", "2|100|1|1|199|100|199", "3|10|2|1|209|200|209"}},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    // Each scenario gets a fresh database, so block ids restart at 1.
    StoreDb fresh;
    // Posts go into the same database in order, each with the scenario's block size and tolerance.
    for (const C3Doc& post : s.posts) fresh.Store(post, s.maxCount, s.adjustable);
    EXPECT_EQ(fresh.Blocks(), s.blocks);
  }
}

TEST(C3Store, BlocksHoldTheSamplesAndTheLatestRowsTheLastOne) {
  StoreDb d;
  d.Store(Series(0, 250));
  // Block 3 holds samples 200-249 of channel 2.
  std::vector<std::string> record =
      d.Rows("SELECT hex(record), ch_property_id > 0 FROM t_recdata WHERE index_id = 3 AND ch = 2");
  std::string want;
  for (int i = 200; i < 250; ++i) {
    char hex[5];
    // Samples are stored low byte first: 2200 is 0x0898 and shows as '9808'.
    snprintf(hex, sizeof hex, "%02X%02X", (2000 + i) & 0xFF, (2000 + i) >> 8);
    want += hex;
  }
  // The trailing '|1' says the block's channel-2 row points to a channel property.
  EXPECT_EQ(record, std::vector<std::string>{want + "|1"});
  EXPECT_EQ(d.Rows("SELECT serial, is_logger, type FROM t_device"),
            std::vector<std::string>{"50180001|1|0"});
  EXPECT_EQ(d.Rows("SELECT battery, battery_raw FROM t_battery"), std::vector<std::string>{"4|-1"});
  // The latest rows take the last sample: minute 249 is 14940 seconds after kT0, and channel 1's
  // value is 1000 + 249.
  EXPECT_EQ(d.Rows("SELECT ch, has_value, rec_first_data_time - 1700000000, "
                   "rec_last_data_time - 1700000000, rec_data_raw, warning_id "
                   "FROM t_latest_device_info_ch ORDER BY ch"),
            (std::vector<std::string>{"1|1|0|14940|1249|0", "2|1|0|14940|2249|0"}));
  EXPECT_EQ(d.Rows("SELECT name, model, group_name, time_diff, timezone FROM t_device_property"),
            std::vector<std::string>{"Room1|Finch L-12|Floor|540|JST"});
  EXPECT_EQ(d.Rows("SELECT warning_status, has_warning_setting, settings_id FROM "
                   "t_latest_device_info"),
            std::vector<std::string>{"0000000000000000|0|0"});

  // An empty post stores no block and keeps the recorded values.
  C3Doc empty = Series(250, 0);
  empty.batt = 2;
  d.Store(empty);
  EXPECT_EQ(d.Blocks().size(), 3u);
  EXPECT_EQ(d.Rows("SELECT count(*) FROM t_battery"), std::vector<std::string>{"2"});
  EXPECT_EQ(d.Rows("SELECT rec_data_raw FROM t_latest_device_info_ch WHERE ch = 1"),
            std::vector<std::string>{"1249"});
  // ... and the next post continues the chain.
  d.Store(Series(250, 10));
  // Block 3 held 50 samples, under the block size of 100, so the ten new ones join it: count 60,
  // last data id 259.
  EXPECT_EQ(d.Blocks().back(), "3|60|2|1|259|200|259");
}

TEST(C3Store, DataNumbersWrapAndType14IsStoredAs13) {
  StoreDb d;
  C3Doc first = Series(0, 1);
  // 65535 followed by 0 is one step across the 16-bit wrap, so both samples share one block whose
  // last data id is 0.
  first.dataId = 65535;
  first.type1 = 14;
  d.Store(first);
  C3Doc next = Series(1, 1);
  next.dataId = 0;
  next.type1 = 14;
  d.Store(next);
  EXPECT_EQ(d.Blocks(), std::vector<std::string>{"1|2|0|0|0|0|1"});
  // Both posts declare type1 14, yet t_ch_property keeps only 13 for the channel named Temp.
  EXPECT_EQ(d.Rows("SELECT DISTINCT type FROM t_ch_property WHERE name = 'Temp'"),
            std::vector<std::string>{"13"});
}

}  // namespace
}  // namespace finchw_test
