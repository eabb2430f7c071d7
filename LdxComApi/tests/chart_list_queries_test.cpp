// The chart list's queries on a version-8 database filled through the
// database layer: the merged time line, the runs with their keys, and the
// current-value list.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "LdxComApi/apiChart/chart_get_current_list.h"
#include "LdxComApi/apiChart/chart_get_current_value.h"
#include "LdxComApi/apiChart/chart_get_data_keys_sql.h"
#include "LdxComApi/apiChart/chart_get_merge_key_sql.h"
#include "LdxComApi/apiChart/chart_get_property_sql.h"
#include "LdxComApi/apiChart/chart_get_values_sql.h"
#include "LdxComApi/apiChart/chart_recent_values.h"
#include "LdxComApi/apiDelete/delete_record_api.h"
#include "LdxComApi/tests/chart_scene.h"
#include "LdxComApi/tests/comapi_test_support.h"
#include "UpdateLdDb/testing/schema_fixture.h"
#include "ldx/core/database.h"
#include "ldx/plugin/db/update_recdata.h"
#include "ldx/plugin/db/update_recdata_index.h"
#include "testing/ldx_code.h"
#include "testing/temp_dir.h"

namespace comapi_test {
namespace {

using comapi::ChartValueIndex;
using Block = ChartScene::Block;
using Channel = ChartScene::Channel;

constexpr uint32_t kSerial = 0x5214AB12;

// "id:first-last/lastSample" with "[" when the piece starts a chain, "]"
// when it ends one, "+" when continued.
std::string Render(const ChartValueIndex& q) {
  return std::string(q.chainStart ? "[" : "") + (q.continued ? "+" : "") +
         std::to_string(q.indexId) + ":" + std::to_string(q.first) + "-" + std::to_string(q.last) +
         "/" + std::to_string(q.lastSample) + (q.chainEnd ? "]" : "");
}

// Per channel "|" and its records "first-last/count/lastDataId" with "c"
// when connected.
std::string RenderValues(const comapi::ChartGetValuesSql::Result& result) {
  std::string out;
  for (const auto& ch : result.channels) {
    out += "|";
    if (ch == nullptr) continue;
    for (const comapi::ChartRecord& r : ch->records) {
      out += std::to_string(r.first_data_time) + "-" + std::to_string(r.last_data_time) + "/" +
             std::to_string(r.count()) + "/" + std::to_string(r.last_data_id) + "/" +
             std::to_string(r.channel_type) + "/" + std::to_string(r.interval) +
             (r.connect ? "c " : " ");
    }
  }
  return out;
}

std::string RenderProperty(const comapi::ChartGetPropertySql::Result& p) {
  std::string out = std::to_string(p.serial) + " " + p.model + " " + p.name + " " +
                    std::to_string(p.timeDiff);
  for (size_t i = 0; i < p.chNames.size(); ++i) {
    out += ";" + p.chNames[i] + " " + p.scaleExprs[i] + " " + std::to_string(p.chTypes[i]) + " " +
           std::to_string(p.upperLimits[i].value_or(0)) + " " +
           std::to_string(p.lowerLimits[i].value_or(0));
  }
  return out;
}

class ChartQueriesTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }

  // A new database with one logger.
  void Reset() {
    path_ = dir_.file("Lodestar" + std::to_string(++databases_) + ".db3");
    testing_support::CreateVersion8Database(path_);
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &raw), SQLITE_OK);
    handle_ = ldx::Database::Handle(raw);
    scene_ = std::make_unique<ChartScene>(raw);
    logger_ = scene_->AddLogger(kSerial);
  }

  // A regular block of interval `interval` from `first` to `last`.
  uint32_t Regular(int64_t first, int64_t last, int32_t interval = 10, int32_t reason = 0,
                   uint32_t prior = 0) {
    Block block;
    block.first = first;
    block.channels = {
        Channel{13, interval, static_cast<int32_t>((last - first) / interval + 1), {}}};
    block.reason = reason;
    block.prior = prior;
    return scene_->AddBlock(logger_, block);
  }

  std::string Merged(int64_t first = 0, int64_t last = 0) {
    comapi::ChartGetMergeKeySql::Result pieces;
    comapi::ChartGetMergeKeySql::Exec({handle_.get(), nullptr, kSerial, first, last, 0}, pieces);
    std::string out;
    for (const auto& piece : pieces) {
      if (!out.empty()) out += ' ';
      out += Render(*piece);
    }
    return out;
  }

  std::string Runs(int64_t first = 0, int64_t last = 0, bool merge_primitive = false,
                   bool is_utc = true) {
    std::vector<comapi::ChartKeyGroup> keys;
    comapi::ChartGetDataKeysSql::Exec(
        {handle_.get(), nullptr, kSerial, first, last, is_utc, merge_primitive}, keys);
    std::string out;
    for (const auto& key : keys) {
      out += out.empty() ? "(" : " (";
      for (size_t i = 0; i < key.entries.size(); ++i) {
        if (i > 0) out += ' ';
        out += Render(key.entries[i]);
      }
      out += ")";
    }
    return out;
  }

  testing_support::TempDir dir_;
  int databases_ = 0;
  std::string path_;
  ldx::Database::Handle handle_;
  std::unique_ptr<ChartScene> scene_;
  ChartScene::Logger logger_;
};

TEST_F(ChartQueriesTest, MergeCutsNewerBlocksToTheTimesOlderOnesLeave) {
  Regular(0, 100);
  Regular(50, 200);
  EXPECT_EQ(Merged(), "[1:0-100/100 2:110-200/200]");
  EXPECT_EQ(Merged(30, 150), "[1:30-100/100 2:110-150/150]");
}

TEST_F(ChartQueriesTest, MergeSplitsANewerBlockAroundAnOlderOne) {
  Regular(100, 200);
  Regular(0, 300);
  EXPECT_EQ(Merged(), "[2:0-90/90 1:100-200/200 +2:210-300/300]");
}

TEST_F(ChartQueriesTest, MergeJoinsByTheGapAndTheDivisionReason) {
  const struct {
    int64_t second_first;
    int32_t reason;
    std::string merged;
  } cases[] = {
      {101, 0, "[1:0-100/100 2:101-191/191]"},   {102, 0, "[1:0-100/100] [2:102-192/192]"},
      {150, 1, "[1:0-100/100 2:150-240/240]"},   {150, 4, "[1:0-100/100 2:150-240/240]"},
      {150, 3, "[1:0-100/100] [2:150-240/240]"},
  };
  for (const auto& c : cases) {
    Reset();
    Regular(0, 100);
    Regular(c.second_first, c.second_first + 90, 10, c.reason, 1);
    EXPECT_EQ(Merged(), c.merged) << c.second_first << "/" << c.reason;
  }
}

TEST_F(ChartQueriesTest, MergeOfABlockInsideAnOlderOneAddsNothing) {
  Regular(0, 100);
  Regular(20, 80);
  EXPECT_EQ(Merged(), "[1:0-100/100");
}

TEST_F(ChartQueriesTest, MergeRefusesABlockWhoseFirstChannelHasNoInterval) {
  Block block;
  block.first = 10;
  block.channels = {Channel{269, 0, 0, {10, 20, 30}}};
  scene_->AddBlock(logger_, block);
  EXPECT_EQ(testing_support::ThrownCode([&] { Merged(); }), 202420);
}

TEST_F(ChartQueriesTest, RunsFollowTheChainFields) {
  const uint32_t a = Regular(1000, 1600, 60);
  const uint32_t b = Regular(1660, 2260, 60, 1, a);
  Regular(2320, 2920, 60, 1, b);
  EXPECT_EQ(Runs(), "([1:1000-1600/1600 2:1660-2260/2260 3:2320-2920/2920])");

  const struct {
    int32_t reason;
    bool merge_primitive;
    std::string runs;
  } cases[] = {
      {3, false, "([1:0-100/100] [2:200-300/300])"},
      {3, true, "([1:0-100/100]) ([2:200-300/300])"},
      {0, false, "([1:0-100/100]) ([2:200-300/300])"},
      {2, false, "([1:0-100/100]) ([2:200-300/300])"},
  };
  for (const auto& c : cases) {
    Reset();
    const uint32_t first = Regular(0, 100);
    Regular(200, 300, 10, c.reason, first);
    EXPECT_EQ(Runs(0, 0, c.merge_primitive), c.runs) << c.reason << c.merge_primitive;
  }
}

TEST_F(ChartQueriesTest, RunsAreCutToTheWindowOnTheirGrid) {
  Regular(1000, 4600, 600);
  EXPECT_EQ(Runs(1100, 4000), "([1:1600-4000/4600])");
  EXPECT_EQ(Runs(1100, 3999), "([1:1600-3400/4600])");
  // A local window: the logger's 540 minutes are taken off.
  EXPECT_EQ(Runs(32400 + 1100, 32400 + 4000, false, false), "([1:1600-4000/4600])");
  EXPECT_EQ(Runs(5000, 6000), "");  // nothing left: the run goes
}

TEST_F(ChartQueriesTest, IrregularSamplesWidenARunFromAFirstBound) {
  Block block;
  block.first = 0;
  block.last = 105;
  block.channels = {Channel{13, 10, 11, {}}, Channel{269, 0, 0, {5, 50, 105}}};
  scene_->AddBlock(logger_, block);
  EXPECT_EQ(Runs(40), "([1:40-105/100])");
  EXPECT_EQ(Runs(), "([1:0-100/100])");  // without a bound only the grid counts
}

TEST_F(ChartQueriesTest, CurrentListCollectsEachLoggersWindow) {
  const ChartScene::Logger other = scene_->AddLogger(0x00000001, 0, "other");
  scene_->AddCurrent(logger_, 100, 200);
  scene_->AddCurrent(logger_, 150, 300);
  scene_->AddCurrent(other, 1000, 1100);
  auto render = [](const std::vector<comapi::ChartSummaryRow>& rows) {
    std::string out;
    for (const auto& r : rows) {
      out += std::to_string(r.serial) + ":" + std::to_string(r.first) + "-" +
             std::to_string(r.last) + "/" + std::to_string(r.timeDiff) + " ";
    }
    return out;
  };
  comapi::ChartGetCurrentList::Argument argument{handle_.get(), nullptr, {}, 120, 0, true};
  EXPECT_EQ(render(comapi::ChartGetCurrentList::runByRange(argument)),
            "1:1000-1100/0 1377086226:100-300/32400 ");
  argument.last = 140;  // rows starting before 140 and ending after 120
  EXPECT_EQ(render(comapi::ChartGetCurrentList::runByRange(argument)), "1377086226:100-200/32400 ");
  argument = {handle_.get(), nullptr, {kSerial}, 32400 + 250, 0, false};
  EXPECT_EQ(render(comapi::ChartGetCurrentList::runByRange(argument)), "1377086226:150-300/32400 ");
}

TEST_F(ChartQueriesTest, CurrentValuesBecomeRecordsSplitByDivisionReason) {
  auto render = [](const comapi::ChartGetCurrentValue::Result& r) {
    std::string out = std::string("p") + std::to_string(r.devicePropertyId);
    for (const auto& ch : r.channels) {
      for (const comapi::ChartRecord& rec : ch->records) {
        out += ' ';
        out += std::to_string(rec.first_data_time) + ".." + std::to_string(rec.last_data_time) +
               "/" + std::to_string(rec.count()) + (rec.connect ? "c" : "");
      }
    }
    return out;
  };
  comapi::ChartGetCurrentValue::Arg arg{
      handle_.get(), nullptr, static_cast<int32_t>(logger_.device), 0, 0, 100};
  EXPECT_EQ(render(comapi::ChartGetCurrentValue::run(arg)), "p0");
  scene_->AddCurrent(logger_, 40, 100);
  scene_->AddCurrent(logger_, 100, 160);
  scene_->AddCurrent(logger_, 160, 160, 1, 3);  // the same time: skipped, the break carried
  scene_->AddCurrent(logger_, 160, 220);
  scene_->AddCurrent(logger_, 220, 280, 1, 2);
  EXPECT_EQ(render(comapi::ChartGetCurrentValue::run(arg)),
            std::string("p") + std::to_string(logger_.property) + " 100..160/2c 220..220/1 280..280/1c");
  arg.limit = 2;  // the two newest rows
  EXPECT_EQ(render(comapi::ChartGetCurrentValue::run(arg)),
            std::string("p") + std::to_string(logger_.property) + " 220..220/1c 280..280/1c");
  arg.limit = 0;
  EXPECT_EQ(testing_support::ThrownCode([&] { comapi::ChartGetCurrentValue::run(arg); }), 204402);
}

TEST_F(ChartQueriesTest, ValuesReadInChunksEqualValuesReadAtOnce) {
  // Twelve chained blocks; the oldest four carry a third channel, so a
  // page that reaches them gains a channel.
  uint32_t prior = 0;
  for (int k = 0; k < 12; ++k) {
    Block block;
    block.first = 100000 + k * 6000;
    block.channels = {Channel(13, 60, 100), Channel(208, 60, 100)};
    if (k < 4) block.channels.push_back(Channel(13, 60, 100));
    block.prior = prior;
    block.reason = prior == 0 ? 0 : 1;
    block.last_data_id = (k + 1) * 100;
    prior = scene_->AddBlock(logger_, block);
  }
  auto render = [&](int32_t limit, int64_t last, size_t chunk) {
    comapi::ChartGetMergeKeySql::Result entries;
    comapi::ChartGetMergeKeySql::Exec({handle_.get(), nullptr, kSerial, 0, last, 0}, entries);
    comapi::ChartGetValuesSql::Result result;
    comapi::ChartGetValuesSql::Argument argument{handle_.get(), nullptr, 0, last, limit, entries};
    argument.chunkBlocks = chunk;
    comapi::ChartGetValuesSql::Exec(argument, result);
    return RenderValues(result);
  };
  for (int32_t limit : {50, 250, 1000}) {
    for (int64_t last : {int64_t{0}, int64_t{100000 + 5 * 6000 + 30}, int64_t{100000 + 3 * 6000}}) {
      const std::string at_once = render(limit, last, 1000);
      EXPECT_EQ(render(limit, last, 1), at_once) << limit << " " << last;
      EXPECT_EQ(render(limit, last, 4), at_once) << limit << " " << last;
    }
  }
  EXPECT_EQ(render(1000, 0, 1).find("|", 1) != std::string::npos, true);
}

TEST_F(ChartQueriesTest, PagesFromTheNewestBlocksEqualPagesFromTheWholeHistory) {
  // Forty blocks of 100 samples at 60 s: the oldest four with one channel
  // only, a chain broken by a gap before block 30, and later resent blocks
  // (higher ids) over the gap and over block 20.
  constexpr int64_t kStart = 100000;
  auto add = [&](int64_t first, int channels, int32_t reason, uint32_t prior) {
    Block block;
    block.first = first;
    block.channels.clear();
    for (int c = 0; c < channels; ++c) block.channels.push_back(Channel(c == 1 ? 208 : 13, 60, 100));
    block.prior = prior;
    block.reason = reason;
    block.last_data_id = static_cast<int32_t>((first - kStart) / 60 + 100);
    return scene_->AddBlock(logger_, block);
  };
  uint32_t prior = 0;
  for (int k = 0; k < 40; ++k) {
    const bool gap = k == 30;
    prior = add(kStart + k * 6000 + (gap ? 3000 : 0), k < 4 ? 1 : 2, prior == 0 || gap ? 0 : 1, prior);
  }
  add(kStart + 30 * 6000 + 60, 2, 0, 0);
  add(kStart + 20 * 6000 + 3000, 2, 0, 0);

  auto whole = [&](int32_t limit, int64_t last) {
    comapi::ChartGetMergeKeySql::Result entries;
    comapi::ChartGetMergeKeySql::Exec({handle_.get(), nullptr, kSerial, 0, last, 0}, entries);
    comapi::ChartGetValuesSql::Result result;
    comapi::ChartGetValuesSql::Exec({handle_.get(), nullptr, 0, last, limit, entries}, result);
    comapi::ChartGetPropertySql::Result property;
    comapi::ChartGetPropertySql::Exec({handle_.get(), nullptr, entries.back()->indexId}, property);
    return std::to_string(entries.back()->indexId) + RenderValues(result) + RenderProperty(property);
  };
  auto compare = [&] {
    int taken = 0;
    for (int32_t limit : {50, 250, 1000}) {
      for (int64_t last = kStart; last <= kStart + 41 * 6000; last += 2930) {
        const auto from_recent =
            comapi::ChartRecentValues::Read({handle_.get(), nullptr, kSerial, last, limit});
        if (!from_recent) continue;
        ++taken;
        EXPECT_EQ(std::to_string(from_recent->entries.back()->indexId) +
                      RenderValues(from_recent->values) + RenderProperty(from_recent->property),
                  whole(limit, last))
            << limit << " " << last;
      }
    }
    EXPECT_GT(taken, 100);
  };
  // Each channel property named apart, so that a page showing another
  // block's properties shows other names.
  auto exec = [&](const char* sql) { ldx::Database::Exec(handle_.get(), nullptr, sql, {}); };
  exec("UPDATE t_ch_property SET name = 'ch' || id");
  compare();
  // Blocks sharing their channels' properties (as uploads do) share what
  // is read of them; a property changed shows on the next page.
  exec("UPDATE t_recdata SET ch_property_id = (SELECT MIN(ch_property_id) FROM t_recdata AS r"
       " WHERE r.ch = t_recdata.ch AND r.index_id > 4)");
  compare();
  exec("UPDATE t_ch_property SET name = 'renamed' WHERE id IN (SELECT ch_property_id FROM t_recdata"
       " WHERE ch = 2)");
  compare();
  // A page deep in the history comes from its newest blocks, one reaching
  // back to the first block does not.
  const int64_t deep = kStart + 25 * 6000;
  EXPECT_TRUE(comapi::ChartRecentValues::Read({handle_.get(), nullptr, kSerial, deep, 250}));
  EXPECT_FALSE(comapi::ChartRecentValues::Read({handle_.get(), nullptr, kSerial, kStart + 6 * 6000, 1000}));

  // An old block with a third channel adds that channel to every page.
  add(kStart - 6000, 3, 0, 0);
  EXPECT_FALSE(comapi::ChartRecentValues::Read({handle_.get(), nullptr, kSerial, deep, 250}));
  const std::string widened = whole(250, deep);
  EXPECT_EQ(std::count(widened.begin(), widened.end(), '|'), 3);

  // One time-stamped channel anywhere changes how every piece is cut: the
  // whole history is read.
  const auto stamped = scene_->AddLogger(kSerial + 1);
  Block block;
  block.first = kStart;
  block.channels = {Channel(13, 0, 0, {kStart, kStart + 5})};
  scene_->AddBlock(stamped, block);
  EXPECT_FALSE(comapi::ChartRecentValues::Read({handle_.get(), nullptr, kSerial, 0, 50}));
}

TEST_F(ChartQueriesTest, PagesFromTheNewestBlocksSeeEveryCommittedChange) {
  // Twenty chained blocks of two channels; a page deep in them comes from
  // its newest blocks.
  constexpr int64_t kStart = 100000;
  auto add = [&](int64_t first, int channels, uint32_t prior) {
    Block block;
    block.first = first;
    block.channels.clear();
    for (int c = 0; c < channels; ++c) block.channels.push_back(Channel(c == 1 ? 208 : 13, 60, 100));
    block.prior = prior;
    block.reason = prior == 0 ? 0 : 1;
    block.last_data_id = 100;
    return scene_->AddBlock(logger_, block);
  };
  uint32_t prior = 0;
  for (int k = 0; k < 20; ++k) prior = add(kStart + k * 6000, 2, prior);
  const int64_t deep = kStart + 15 * 6000 + 3000;
  auto page = [&] {
    return comapi::ChartRecentValues::Read({handle_.get(), nullptr, kSerial, deep, 150}).has_value();
  };
  ASSERT_TRUE(page());
  ASSERT_TRUE(page());

  // An old block with a third channel adds that channel: the next page
  // reads the whole history. Archived by another connection, it is gone
  // again; brought back, it counts again.
  const uint32_t old_block = add(kStart - 6000, 3, 0);
  EXPECT_FALSE(page());
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &raw), SQLITE_OK);
  const ldx::Database::Handle other(raw);
  auto archive = [&](sqlite3* db, int flag) {
    ldx::Database::Exec(db, nullptr, "UPDATE t_recdata_index SET is_archived = ?1 WHERE id = ?2",
                        [&](sqlite3_stmt* stmt) {
                          sqlite3_bind_int(stmt, 1, flag);
                          sqlite3_bind_int64(stmt, 2, old_block);
                        });
  };
  archive(other.get(), 1);
  EXPECT_TRUE(page());
  archive(other.get(), 0);
  EXPECT_FALSE(page());

  // Archived through the page's own connection inside a transaction, then
  // rolled back: gone while it lasts, back after.
  {
    ldx::Database::Transaction transaction(handle_.get());
    archive(handle_.get(), 1);
    EXPECT_TRUE(page());
  }
  EXPECT_FALSE(page());

  // A time that is no whole number compares as SQLite compares it: only the
  // whole history's statements read such a logger.
  archive(other.get(), 1);
  ASSERT_TRUE(page());
  auto shift = [&](const char* by) {
    ldx::Database::Exec(other.get(), nullptr,
                        (std::string("UPDATE t_recdata_index SET last_data_time = last_data_time ") +
                         by + " WHERE id = ?")
                            .c_str(),
                        [&](sqlite3_stmt* stmt) { sqlite3_bind_int64(stmt, 1, prior); });
  };
  shift("+ 0.5");
  EXPECT_FALSE(page());
  shift("- 0.5");
  EXPECT_TRUE(page());
  archive(other.get(), 0);

  // A database of the same logger without the old block, read through a
  // fresh connection as fresh as one to the first database: what was read
  // from the one is never taken for the other.
  const std::string with_old_block = path_;
  Reset();
  prior = 0;
  for (int k = 0; k < 20; ++k) prior = add(kStart + k * 6000, 2, prior);
  const std::string without = path_;
  handle_ = {};
  for (const auto& [path, taken] : {std::pair{with_old_block, false}, std::pair{without, true},
                                    std::pair{with_old_block, false}}) {
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    handle_ = ldx::Database::Handle(raw);
    EXPECT_EQ(page(), taken) << path;
    EXPECT_EQ(page(), taken) << path;
  }
}

TEST_F(ChartQueriesTest, PagesFromTheNewestBlocksKeepALoggerUntilItsOwnRowsChange) {
  // Twenty chained blocks of two channels for this logger and three for
  // another; the stores write through a second connection, as the host's
  // other workers do.
  constexpr int64_t kStart = 100000;
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &raw), SQLITE_OK);
  const ldx::Database::Handle other(raw);
  ChartScene writer(other.get());
  auto add = [&](ChartScene& scene, const ChartScene::Logger& logger, int64_t first,
                 uint32_t prior) {
    Block block;
    block.first = first;
    block.channels = {Channel(13, 60, 100), Channel(208, 60, 100)};
    block.prior = prior;
    block.reason = prior == 0 ? 0 : 1;
    block.last_data_id = static_cast<int32_t>((first - kStart) / 60 + 100);
    return scene.AddBlock(logger, block);
  };
  uint32_t newest = 0;
  for (int k = 0; k < 20; ++k) newest = add(*scene_, logger_, kStart + k * 6000, newest);
  auto another = scene_->AddLogger(kSerial + 1);
  uint32_t another_newest = 0;
  for (int k = 0; k < 3; ++k) another_newest = add(*scene_, another, kStart + k * 6000, another_newest);

  // A page from the newest blocks equals the whole history's; returns how
  // often the logger's blocks were read for it.
  auto page = [&](int64_t last, int32_t limit = 150) {
    const size_t before = comapi::ChartRecentValues::BlockReads();
    const auto recent =
        comapi::ChartRecentValues::Read({handle_.get(), nullptr, kSerial, last, limit});
    EXPECT_TRUE(recent) << last;
    if (!recent) return size_t{99};
    comapi::ChartGetMergeKeySql::Result entries;
    comapi::ChartGetMergeKeySql::Exec({handle_.get(), nullptr, kSerial, 0, last, 0}, entries);
    comapi::ChartGetValuesSql::Result values;
    comapi::ChartGetValuesSql::Exec({handle_.get(), nullptr, 0, last, limit, entries}, values);
    comapi::ChartGetPropertySql::Result property;
    comapi::ChartGetPropertySql::Exec({handle_.get(), nullptr, entries.back()->indexId}, property);
    EXPECT_EQ(std::to_string(recent->entries.back()->indexId) + RenderValues(recent->values) +
                  RenderProperty(recent->property),
              std::to_string(entries.back()->indexId) + RenderValues(values) +
                  RenderProperty(property))
        << last;
    return comapi::ChartRecentValues::BlockReads() - before;
  };
  const int64_t deep = kStart + 15 * 6000 + 3000;
  page(deep);
  EXPECT_EQ(page(deep), 0u);
  EXPECT_EQ(page(0), 0u);

  // Commits to another logger, by either connection, keep this one's blocks.
  another_newest = add(writer, another, kStart + 3 * 6000, another_newest);
  EXPECT_EQ(page(deep), 0u);
  add(*scene_, another, kStart + 4 * 6000, another_newest);
  EXPECT_EQ(page(0), 0u);

  // A recorded post that extends the newest block, written as the stores
  // write it.
  auto extend = [&](sqlite3* db, uint32_t block, int32_t count) {
    ldx::Database::Transaction transaction(db);
    const int64_t first = kStart + 19 * 6000;
    const int64_t last = first + (count - 1) * 60;
    const ldx::Database::Bytes record(static_cast<size_t>(count) * 2, 0x11);
    for (int32_t ch : {1, 2}) {
      ldx::Database::UpdateRecdata::Exec({db, nullptr, last, count, &record,
                                          static_cast<int32_t>((first - kStart) / 60 + count),
                                          static_cast<int32_t>(block), ch});
    }
    ldx::Database::UpdateRecdataIndex{db, nullptr, static_cast<int32_t>(block), last}.Exec();
    transaction.Commit();
  };
  extend(other.get(), newest, 130);
  EXPECT_EQ(page(0), 1u);
  EXPECT_EQ(page(0), 0u);
  // Through the page's own connection, too.
  extend(handle_.get(), newest, 140);
  EXPECT_EQ(page(0), 1u);

  // A new block, and one under a new property set, as after a settings
  // change.
  newest = add(writer, logger_, kStart + 20 * 6000, newest);
  EXPECT_EQ(page(deep), 1u);
  ChartScene::Logger renamed = logger_;
  renamed.property = writer.AddProperty(logger_.device, 540, "hall");
  EXPECT_EQ(page(deep), 0u);
  add(writer, renamed, kStart + 21 * 6000, 0);
  EXPECT_EQ(page(0), 1u);
  // A property set changed in place shows on the next page; the blocks hold
  // none of it.
  ldx::Database::Exec(other.get(), nullptr, "UPDATE t_device_property SET name = 'lab' WHERE id = ?",
                      [&](sqlite3_stmt* stmt) { sqlite3_bind_int64(stmt, 1, renamed.property); });
  EXPECT_EQ(page(0), 0u);

  // Recorded data deleted through the client API by the other connection:
  // cut inside the oldest block only, then whole blocks.
  comapi_test::TestHost host;
  host.db = other.get();
  comapi::LdxComApiPluginOption option;
  option.loadBase(&host);
  auto remove_before = [&](int64_t time) {
    comapi::DeleteRecordApi api;
    std::string header;
    std::vector<unsigned char> body;
    api.prm.option = &option;
    api.prm.url = "/api/deleteRecord/" + std::to_string(time) + "/" + ldx::Database::SerialText(kSerial);
    api.header = &header;
    api.body = &body;
    api.deadline = INT64_MAX;
    api.DoRun();
  };
  remove_before(kStart + 1200);
  EXPECT_EQ(page(deep), 1u);
  EXPECT_EQ(page(deep), 0u);
  remove_before(kStart + 3 * 6000);
  EXPECT_EQ(page(deep), 1u);
  EXPECT_EQ(page(deep), 0u);
}

TEST_F(ChartQueriesTest, TimeDiffComesFromTheLatestInformation) {
  comapi::ChartGetTimeDiffSql::Result result;
  comapi::ChartGetTimeDiffSql::Exec({handle_.get(), nullptr, kSerial}, result);
  EXPECT_FALSE(result.found);
  scene_->AddLatestInfo(logger_);
  comapi::ChartGetTimeDiffSql::Exec({handle_.get(), nullptr, kSerial}, result);
  EXPECT_TRUE(result.found);
  EXPECT_EQ(result.timeDiff, 32400);
}

}  // namespace
}  // namespace comapi_test
