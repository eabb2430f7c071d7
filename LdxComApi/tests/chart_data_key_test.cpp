/*
 * Tests chart continuation keys: building one from a group of index entries, decoding it back
 * under a key pair, parsing the id list with its result codes, and the consistency checks on a
 * group.
 */
#include "LdxComApi/apiChart/chart_data_key.h"

#include <gtest/gtest.h>

#include "LdxComApi/apiChart/error_codes.h"
#include "ldx/core/exception.h"
#include "platform/base64.h"

namespace comapi {
namespace {

const ChartKeyPair kPair;

// The key text of `clear` under `pair`, made directly.
std::string KeyOf(const std::string& clear, const ChartKeyPair& pair = kPair) {
  std::string key;
  EXPECT_TRUE(ChartDataKey::encode(clear, key, pair));
  return key;
}

ChartValueIndex Entry(int32_t id, int64_t first, int64_t last) {
  ChartValueIndex entry;
  entry.indexId = id;
  entry.first = first;
  entry.last = last;
  entry.interval = 60;
  entry.chainStart = entry.chainEnd = true;
  return entry;
}

TEST(ChartDataKey, BuiltKeysParseBackToTheirIds) {
  ChartKeyGroup group{
      0x5214AB12, "room", "FW-1", 32400, {Entry(12, 0, 1), Entry(15, 2, 3), Entry(16, 4, 5)}};
  const std::string key = ChartDataKey::build(group, kPair);
  // The key carries no CR, LF or NUL, and its clear text is the prefix followed by the entry ids
  // in order.
  EXPECT_EQ(key.find_first_of(std::string("\r\n\0", 3)), std::string::npos);
  std::string clear;
  ASSERT_TRUE(ChartDataKey::decode(key, clear, kPair));
  EXPECT_EQ(clear, "ChartDataKey:12,15,16");
  std::vector<int32_t> ids;
  EXPECT_EQ(ChartDataKey::parse(key, ids, kPair), 0);
  EXPECT_EQ(ids, (std::vector<int32_t>{12, 15, 16}));

  // A long key stays on one line.
  group.entries.clear();
  for (int32_t id = 1; id <= 100; ++id) group.entries.push_back(Entry(id, id, id));
  const std::string long_key = ChartDataKey::build(group, kPair);
  EXPECT_GT(long_key.size(), 76u);
  EXPECT_EQ(long_key.find('\n'), std::string::npos);
}

TEST(ChartDataKey, ParseRefusesWhatIsNoKey) {
  const ChartKeyPair other{"other", "pair"};
  const struct {
    std::string key;
    int32_t result;
    std::vector<int32_t> ids;
  } cases[] = {
      {"", -1, {}},
      {"not*base64", -1, {}},
      {platform::ToBase64(std::string_view("ChartDataKey:1")), -1, {}},  // not scrambled
      {KeyOf("ChartDataKey:1", other), -1, {}},                          // another key pair
      {KeyOf("ChartDataKey"), -2, {}},
      {KeyOf("ChartDataKey:1:2"), -2, {}},
      {KeyOf("chartdatakey:1"), -3, {}},
      {KeyOf("ChartDataKey:0"), -4, {0}},
      {KeyOf("ChartDataKey:3,,4"), -4, {3, 0}},
      {KeyOf("ChartDataKey:-5"), -4, {-5}},
      {KeyOf("ChartDataKey:7x"), 0, {7}},
      {KeyOf("ChartDataKey:"), 0, {}},
  };
  // -1 for anything that does not decode under kPair, -2 for a wrong number of colon parts, -3 for
  // a prefix differing even in case, -4 for a zero, empty or negative id, with ids kept up to that
  // one; trailing text after an id is ignored and an empty list is accepted.
  for (const auto& c : cases) {
    std::vector<int32_t> ids;
    EXPECT_EQ(ChartDataKey::parse(c.key, ids, kPair), c.result) << c.key;
    EXPECT_EQ(ids, c.ids) << c.key;
  }
}

TEST(ChartDataKey, ChecksRefuseInconsistentRuns) {
  auto code = [](const ChartKeyGroup& group) {
    try {
      ChartDataKey::check(group);
    } catch (const ldx::Exception& e) {
      return std::to_string(e.code) + "/" + std::to_string(e.subCode);
    }
    return std::string("ok");
  };
  ChartKeyGroup group{1, "r", "M", 0, {Entry(5, 0, 1000), Entry(6, 1000, 2000)}};
  // In these cases the sub-code equals the failing entry's id (5 or 6); group-level failures carry
  // 0.
  EXPECT_EQ(code(group), "ok");  // equal times at a joint pass
  group.entries[1].first = 999;
  // An entry starting before the previous one ends is refused.
  EXPECT_EQ(code(group), "202109/6");
  group.entries[1] = Entry(5, 1000, 2000);
  EXPECT_EQ(code(group), "202105/5");
  group.entries[1] = Entry(6, 1000, 2000);
  group.entries[1].chainStart = false;
  EXPECT_EQ(code(group), "202108/6");
  group.entries[1] = Entry(6, 1000, 2000);
  group.entries[1].ch = 1;
  EXPECT_EQ(code(group), "202106/6");
  group.entries[1].continued = true;
  // With both a channel change and the continued flag set, 202104 is reported.
  EXPECT_EQ(code(group), "202104/6");
  group.serial = 0;
  // A zero serial fails before the entries are checked.
  EXPECT_EQ(code(group), "202100/0");
  EXPECT_EQ(code(ChartKeyGroup{1, "", "", 0, {}}), "202101/0");
  // Empty second and third fields give 202101; filling the third gives 202102, so an empty third
  // field is reported first.
  EXPECT_EQ(code(ChartKeyGroup{1, "", "M", 0, {}}), "202102/0");
}

}  // namespace
}  // namespace comapi
