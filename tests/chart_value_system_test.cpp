// The chart value API over real HTTP: the real host, router and client API
// plug-in on a version-8 database filled through the database layer.
#include <gtest/gtest.h>
#include <picojson.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "HttpLodes/tests/http_client.h"
#include "LdxComApi/apiChart/chart_data_key.h"
#include "LdxComApi/tests/chart_scene.h"
#include "UpdateLdDb/testing/schema_fixture.h"
#include "testing/temp_dir.h"
#include "tests/comapi_host_fixture.h"
#include "tests/server_process.h"
#include "tests/system_settings.h"

namespace system_test {
namespace {

using httplodes_test::HttpClient;
using httplodes_test::HttpResponse;
using httplodes_test::MakeRequest;
using Block = comapi_test::ChartScene::Block;
using Channel = comapi_test::ChartScene::Channel;
namespace fs = std::filesystem;

// Requests name this logger by the same digits as text, "5214AB12".
constexpr uint32_t kSerial = 0x5214AB12;
// Start of the first seeded block in the replies' time unit, seconds; the replies below show it as
// "first":1700000000.
constexpr int64_t kBase = 1700000000;
constexpr int kBlocks = 5;
// With five blocks this makes 2500 samples per regular channel over the chain. The time-stamped
// channel gets half that, 1250, because it has one stamp per two sample intervals.
constexpr int kSamples = 500;  // per regular channel and block

class ChartValueSystemTest : public ComApiHostTest {
 protected:
  void SetUp() override {
    ComApiHostTest::SetUp();
    // A fresh scene per test, on the database the base fixture opens in its SetUp, which must run
    // first.
    scene_ = std::make_unique<comapi_test::ChartScene>(db_.get());
  }

  // A chain of blocks: two regular 60 s channels and a time-stamped one with
  // a sample every 120 s.
  comapi_test::ChartScene::Logger SeedHistory() {
    // Blocks are added in time order, so each block's predecessor already exists and its id can be
    // passed on as `prior`.
    const auto logger = scene_->AddLogger(kSerial);
    uint32_t prior = 0;
    for (int k = 0; k < kBlocks; ++k) {
      Block block;
      // Blocks follow each other without a gap of more than one interval: block k runs from kBase
      // + 30000k to kBase + 30000k + 29940, so block 1 starts at kBase + 30000, 60 s after block 0
      // ends.
      block.first = kBase + int64_t{k} * kSamples * 60;
      block.last = block.first + (kSamples - 1) * 60;
      // An interval of 0 marks the channel as time-stamped; SampleTimes then reads each time from
      // the sample itself. Stamps at first, first + 120, … up to last give 250 per block, since
      // 29940 / 120 rounds down to 249.
      Channel stamped{269, 0, 0, {}};
      for (int64_t t = block.first; t <= block.last; t += 120) stamped.times.push_back(t);
      // Channel numbers in the replies follow this order: 1 and 2 are the regular channels and 3
      // is the time-stamped one.
      block.channels = {Channel{13, 60, kSamples, {}}, Channel{208, 60, kSamples, {}}, stamped};
      block.prior = prior;
      // Only the first block of the chain has no predecessor; every later one is linked to the
      // block added just before it.
      block.reason = prior == 0 ? 0 : 1;
      // Cumulative across the chain: 500, 1000, … 2500.
      block.last_data_id = (k + 1) * kSamples;
      prior = scene_->AddBlock(logger, block);
    }
    return logger;
  }

  // The HTTP status is 200 even for requests the API refuses, because a refusal is carried in the
  // JSON's own "status" and "code". The raw body is kept for byte comparisons and substring
  // checks.
  picojson::value Ask(const std::string& body) {
    // A new client for each request.
    HttpClient client(server_->port());
    const HttpResponse reply =
        client.Exchange(MakeRequest("POST", "/api/chart/value/?kxlo-api1", "", body));
    EXPECT_EQ(reply.status, 200);
    picojson::value parsed;
    // picojson reports success with an empty error string.
    const std::string error = picojson::parse(parsed, reply.body);
    EXPECT_EQ(error, "") << reply.body;
    last_body_ = reply.body;
    return parsed;
  }

  std::unique_ptr<comapi_test::ChartScene> scene_;
  std::string last_body_;
};

// Times of every sample of a channel object, in answer order.
std::vector<int64_t> SampleTimes(const picojson::value& channel) {
  std::vector<int64_t> times;
  for (const picojson::value& block : channel.get("blocks").get<picojson::array>()) {
    const int64_t first = static_cast<int64_t>(block.get("first").get<double>());
    const int64_t interval = static_cast<int64_t>(block.get("interval").get<double>());
    const picojson::array& data = block.get("data").get<picojson::array>();
    for (size_t i = 0; i < data.size(); ++i) {
      // A regular block derives each time from its start and interval, for example first
      // 1700000000, interval 60, i = 2 gives 1700000120. A time-stamped block stores its time as
      // element 0 of each sample.
      times.push_back(interval > 0 ? first + static_cast<int64_t>(i) * interval
                                   : static_cast<int64_t>(data[i].get(0).get<double>()));
    }
  }
  return times;
}

TEST_F(ChartValueSystemTest, PagesBackwardsThroughALongHistoryWithoutLosingSamples) {
  SeedHistory();
  Start();
  // A multiset, so that a sample sent on two pages shows up as a duplicate at the final check.
  std::map<int, std::multiset<int64_t>> seen;  // channel number -> sample times
  std::string last;
  int pages = 0;
  while (true) {
    // Bounds the loop, so a server that never answers null fails the test instead of hanging it.
    ASSERT_LT(++pages, 10);
    // The first ask has no "last" and takes the newest samples; each later ask ends just before
    // the previous page.
    const picojson::value answer = Ask(R"({"serial":"5214AB12","limit":1000)" + last + "}");
    ASSERT_EQ(answer.get("status").get<double>(), 200);
    // A null result means nothing older is left.
    if (answer.get("result").is<picojson::null>()) break;
    const picojson::array& channels = answer.get("result").get("channels").get<picojson::array>();
    ASSERT_EQ(channels.size(), 3u) << last_body_.substr(0, 300);
    // The earliest sample time over all channels of this page.
    int64_t page_first = INT64_MAX;
    std::map<int, int64_t> firsts;
    for (const picojson::value& channel : channels) {
      const int number = static_cast<int>(channel.get("chNumber").get<double>());
      const std::vector<int64_t> times = SampleTimes(channel);
      ASSERT_FALSE(times.empty());
      EXPECT_LE(times.size(), 1000u);
      firsts[number] = times.front();
      page_first = std::min(page_first, times.front());
      seen[number].insert(times.begin(), times.end());
    }
    // The regular channels start at one time; nothing starts before it.
    EXPECT_EQ(firsts[1], firsts[2]);
    // The time-stamped channel may not start before the regular ones; if it did, the next page's
    // bound would skip regular samples.
    EXPECT_EQ(page_first, firsts[1]);
    // For example, a page starting at 1700090000 makes the next ask end at 1700089999, so no
    // sample can come twice or be skipped at the boundary.
    last = ",\"last\":" + std::to_string(page_first - 1);
  }
  // With 2500 samples per regular channel and a limit of 1000, the pages hold 1000, 1000 and 500
  // samples.
  EXPECT_EQ(pages, 4);  // three pages of data, then null
  for (int ch : {1, 2}) {
    EXPECT_EQ(seen[ch].size(), static_cast<size_t>(kBlocks * kSamples)) << ch;
    // Set size equals multiset size only when no regular sample came twice.
    EXPECT_EQ(std::set<int64_t>(seen[ch].begin(), seen[ch].end()).size(), seen[ch].size()) << ch;
  }
  // Only distinct times are counted for channel 3, so a stamp repeated across pages still passes;
  // the 1250 are the 250 stamps of each of the 5 blocks.
  EXPECT_EQ(std::set<int64_t>(seen[3].begin(), seen[3].end()).size(),
            static_cast<size_t>(kBlocks * kSamples / 2));
  // The host is expected to exit with code 0 after the stop.
  EXPECT_EQ(server_->Terminate(), 0);
}

TEST_F(ChartValueSystemTest, KeysFormatsAndRefusals) {
  const auto logger = SeedHistory();
  // A scaled channel with an upper limit, in a logger of its own.
  const auto scaled = scene_->AddLogger(0x00000007, 0, "scaled");
  Block block;
  block.first = kBase;
  // Three samples with a scale expression and an upper limit; the replies echo the expression with
  // a trailing newline added.
  block.channels = {Channel{13, 60, 3, {}, "2\n10\n3\nkPa", 4294967295}};
  // Shows up as "lastDataID":42 in the rawdata format.
  block.last_data_id = 42;
  const uint32_t scaled_block = scene_->AddBlock(scaled, block);
  // Two blocks of separate chains.
  const uint32_t lone_a =
      scene_->AddBlock(scaled, Block{kBase + 1000, -1, {Channel{13, 60, 3, {}}}});
  const uint32_t lone_b =
      scene_->AddBlock(scaled, Block{kBase + 2000, -1, {Channel{13, 60, 3, {}}}});
  // Latest information for the chained logger (540 minutes ahead of UTC)
  // and current values of the scaled one; a logger without either.
  scene_->AddLatestInfo(logger);
  scene_->AddLatestInfo(scaled);
  // The current-value reply checked at the end holds two values starting at kBase + 60.
  scene_->AddCurrent(scaled, kBase, kBase + 60);
  scene_->AddCurrent(scaled, kBase + 60, kBase + 120);
  const auto unlisted = scene_->AddLogger(0x00000009, 0, "no latest information");
  // This logger gets a block but no latest information, so local-time asks on it have nothing to
  // map.
  scene_->AddBlock(unlisted, Block{kBase, -1, {Channel(13, 60, 3)}});
  Start();

  // Only indexId is set on each entry; the group's other fields are fixed, so keys differ only in
  // their ids.
  auto key = [](std::vector<int32_t> ids) {
    comapi::ChartKeyGroup group{1, "", "M", 0, {}};
    for (int32_t id : ids) group.entries.push_back({}), group.entries.back().indexId = id;
    return comapi::ChartDataKey::build(group, comapi::ChartKeyPair{});
  };

  // A key over the whole chain answers what the serial answers.
  const picojson::value by_serial = Ask(R"({"serial":"5214AB12","limit":1000})");
  const std::string serial_body = last_body_;
  // Ids 1 to 5 are taken to be the five chained blocks, which SeedHistory adds first to the fresh
  // database.
  Ask(R"({"key":")" + key({1, 2, 3, 4, 5}) + R"(","limit":1000})");
  EXPECT_EQ(last_body_, serial_body);

  // An id that matches no block gives a null result, not a refusal.
  Ask(R"({"key":")" + key({999}) + R"("})");
  EXPECT_EQ(last_body_, R"({"status":200,"result":null})");
  Ask(R"({"key":")" + key({static_cast<int32_t>(lone_a), static_cast<int32_t>(lone_b)}) + R"("})");
  EXPECT_NE(last_body_.find(R"("code":202220)"), std::string::npos) << last_body_;

  const struct {
    const char* format;
    const char* data;
  } formats[] = {
      {"value", R"("data":[10.0,10.2,10.4])"},
      {"value_string", R"("data":["10.0","10.2","10.4"])"},
      {"measurement_value", R"("data":[0.0,0.1,0.2])"},
      {"measurement_value_string", R"("data":["0.0","0.1","0.2"])"},
      {"rawdata", R"("data":"6APpA+oD","lastDataID":42)"},
  };
  for (const auto& f : formats) {
    // A "last" of kBase + 500 ends before the separate-chain blocks at kBase + 1000 and kBase +
    // 2000, so only the scaled block answers.
    Ask(std::string(R"({"serial":"00000007","last":)") + std::to_string(kBase + 500) +
        R"(,"format":")" + f.format + "\"}");
    EXPECT_NE(last_body_.find(f.data), std::string::npos) << f.format << "\n" << last_body_;
    // The scale expression and limits come in every format, raw included.
    EXPECT_NE(last_body_.find(R"("scaleExpr":"2\n10\n3\nkPa\n","upperLimit":4294967295,)"
                              R"("lowerLimit":null)"),
              std::string::npos)
        << last_body_;
  }
  (void)scaled_block;

  // Each body breaks one rule of the request. The reply is matched only on its code, found as a
  // substring.
  const struct {
    std::string body;
    int code;
  } refusals[] = {
      {R"({"serial":1})", 204100},
      {R"({"key":1})", 204101},
      {R"({"serial":"1","key":"x"})", 204102},
      {R"({"key":"x"})", 204103},
      {R"({})", 204104},
      {R"({"serial":"1","first":-1})", 204105},
      {R"({"serial":"1","last":"x"})", 204106},
      {R"({"serial":"1","first":5,"last":4})", 204107},
      {R"({"serial":"1","limit":1.5})", 204108},
      {R"({"serial":"1","format":2})", 204109},
      {R"({"serial":"1","format":"Value"})", 204110},
      {R"({"serial":"1","firstLocaltime":-1})", 204111},
      {R"({"serial":"1","lastLocaltime":true})", 204112},
      {R"({"serial":"1","firstLocaltime":5,"lastLocaltime":4})", 204113},
      {R"({"key":")" + key({1}) + R"(","firstLocaltime":5})", 204114},
      {R"({"serial":"1","firstLocaltime":5,"first":5})", 204115},
      {R"({"serial":"1","lastLocaltime":5,"last":5})", 204116},
      {R"({"serial":"1","type":1})", 204120},
      {R"({"serial":"1","type":"Record"})", 204121},
      {R"({"key":")" + key({1}) + R"(","type":"current"})", 204020},
      {R"({"serial":"1","type":"current"})", 204400},
      {R"({"serial":"5214AB12","limit":0})", 202610},
  };
  for (const auto& r : refusals) {
    Ask(r.body);
    EXPECT_NE(last_body_.find("\"code\":" + std::to_string(r.code)), std::string::npos)
        << r.body << "\n"
        << last_body_;
  }
  // Local times without a latest-information row: nothing to show.
  Ask(R"({"serial":"00000009","firstLocaltime":1})");
  EXPECT_EQ(last_body_, R"({"status":200,"result":null})");
  // With one, local times are the logger's: 540 minutes ahead of UTC.
  Ask(R"({"serial":"5214AB12","format":"measurement_value","firstLocaltime":)" +
      std::to_string(kBase + 32400) + R"(,"lastLocaltime":)" + std::to_string(kBase + 32400 + 120) +
      "}");
  // The logger is 540 minutes, or 32400 s, ahead of UTC, so local kBase + 32400 .. + 120 maps to
  // UTC kBase .. kBase + 120. That window holds the samples at kBase, +60 and +120.
  EXPECT_NE(last_body_.find(R"("data":[0.0,0.1,0.2],"first":1700000000,"interval":60,"type":13)"),
            std::string::npos)
      << last_body_;

  // Current values by serial.
  Ask(R"({"serial":"00000007","type":"current"})");
  // Current values carry "connect":true and no scale expression or limits.
  EXPECT_NE(last_body_.find(R"("blocks":[{"connect":true,"data":[23.5,23.5],"first":1700000060,)"
                            R"("interval":60,"type":13,"scaleExpr":null,"upperLimit":null,)"
                            R"("lowerLimit":null}])"),
            std::string::npos)
      << last_body_;
  // The host must still exit with 0 after all the refusals.
  EXPECT_EQ(server_->Terminate(), 0);
}

// Whole replies, byte for byte, in every format: the names escaped, a
// scaled, a humidity and a time-stamped channel.
TEST_F(ChartValueSystemTest, WholeRepliesInEveryFormat) {
  // -300 minutes appears in the replies as "timeDiff":-18000, that is -300 × 60. The quote and
  // newline in the name come out escaped; the degree sign comes out as is.
  const auto logger = scene_->AddLogger(0x00000031, -300, "hall \"B\"\n\u00B0");
  Block block;
  block.first = kBase;
  // The block ends at the time-stamped channel's last stamp, kBase + 240.
  block.last = kBase + 240;
  // Channel 2 has type 208 and no scale; its data comes out as integers ("0", not "0.0"). Channel
  // 3 reports "connect":true and "lastDataID":0 while the others report false and 7.
  block.channels = {Channel{13, 60, 3, {}, "2\n10\n3\nkPa", 1200}, Channel{208, 60, 3, {}},
                    Channel{269, 0, 0, {kBase, kBase + 120, kBase + 240}}};
  block.last_data_id = 7;
  scene_->AddBlock(logger, block);
  Start();

  const struct {
    const char* format;
    const char* body;
  } cases[] = {
      {"rawdata", R"({"status":200,"result":{"serial":"00000031","model":"FW-1","loggerName":"hall \"B\"\n°","timeDiff":-18000,"channels":[{"chNumber":1,"chName":"ch","blocks":[{"connect":false,"data":"6APpA+oD","lastDataID":7,"first":1700000000,"interval":60,"type":13,"scaleExpr":"2\n10\n3\nkPa\n","upperLimit":1200,"lowerLimit":null}]},{"chNumber":2,"chName":"ch","blocks":[{"connect":false,"data":"6APpA+oD","lastDataID":7,"first":1700000000,"interval":60,"type":208,"scaleExpr":null,"upperLimit":null,"lowerLimit":null}]},{"chNumber":3,"chName":"ch","blocks":[{"connect":true,"data":"APFTZQAAAAAQBHjxU2UAAAAAEATw8VNlAAAAABAE","lastDataID":0,"first":1700000000,"interval":0,"type":269,"scaleExpr":null,"upperLimit":null,"lowerLimit":null}]}]}})"},
      {"value", R"({"status":200,"result":{"serial":"00000031","model":"FW-1","loggerName":"hall \"B\"\n°","timeDiff":-18000,"channels":[{"chNumber":1,"chName":"ch","blocks":[{"connect":false,"data":[10.0,10.2,10.4],"first":1700000000,"interval":60,"type":13,"scaleExpr":"2\n10\n3\nkPa\n","upperLimit":1200,"lowerLimit":null}]},{"chNumber":2,"chName":"ch","blocks":[{"connect":false,"data":[0,0,0],"first":1700000000,"interval":60,"type":208,"scaleExpr":null,"upperLimit":null,"lowerLimit":null}]},{"chNumber":3,"chName":"ch","blocks":[{"connect":true,"data":[[1700000000,4.0],[1700000120,4.0],[1700000240,4.0]],"first":1700000000,"interval":0,"type":269,"scaleExpr":null,"upperLimit":null,"lowerLimit":null}]}]}})"},
      {"value_string", R"({"status":200,"result":{"serial":"00000031","model":"FW-1","loggerName":"hall \"B\"\n°","timeDiff":-18000,"channels":[{"chNumber":1,"chName":"ch","blocks":[{"connect":false,"data":["10.0","10.2","10.4"],"first":1700000000,"interval":60,"type":13,"scaleExpr":"2\n10\n3\nkPa\n","upperLimit":1200,"lowerLimit":null}]},{"chNumber":2,"chName":"ch","blocks":[{"connect":false,"data":["0","0","0"],"first":1700000000,"interval":60,"type":208,"scaleExpr":null,"upperLimit":null,"lowerLimit":null}]},{"chNumber":3,"chName":"ch","blocks":[{"connect":true,"data":[[1700000000,"4.0"],[1700000120,"4.0"],[1700000240,"4.0"]],"first":1700000000,"interval":0,"type":269,"scaleExpr":null,"upperLimit":null,"lowerLimit":null}]}]}})"},
      {"measurement_value", R"({"status":200,"result":{"serial":"00000031","model":"FW-1","loggerName":"hall \"B\"\n°","timeDiff":-18000,"channels":[{"chNumber":1,"chName":"ch","blocks":[{"connect":false,"data":[0.0,0.1,0.2],"first":1700000000,"interval":60,"type":13,"scaleExpr":"2\n10\n3\nkPa\n","upperLimit":1200,"lowerLimit":null}]},{"chNumber":2,"chName":"ch","blocks":[{"connect":false,"data":[0,0,0],"first":1700000000,"interval":60,"type":208,"scaleExpr":null,"upperLimit":null,"lowerLimit":null}]},{"chNumber":3,"chName":"ch","blocks":[{"connect":true,"data":[[1700000000,4.0],[1700000120,4.0],[1700000240,4.0]],"first":1700000000,"interval":0,"type":269,"scaleExpr":null,"upperLimit":null,"lowerLimit":null}]}]}})"},
      {"measurement_value_string", R"({"status":200,"result":{"serial":"00000031","model":"FW-1","loggerName":"hall \"B\"\n°","timeDiff":-18000,"channels":[{"chNumber":1,"chName":"ch","blocks":[{"connect":false,"data":["0.0","0.1","0.2"],"first":1700000000,"interval":60,"type":13,"scaleExpr":"2\n10\n3\nkPa\n","upperLimit":1200,"lowerLimit":null}]},{"chNumber":2,"chName":"ch","blocks":[{"connect":false,"data":["0","0","0"],"first":1700000000,"interval":60,"type":208,"scaleExpr":null,"upperLimit":null,"lowerLimit":null}]},{"chNumber":3,"chName":"ch","blocks":[{"connect":true,"data":[[1700000000,"4.0"],[1700000120,"4.0"],[1700000240,"4.0"]],"first":1700000000,"interval":0,"type":269,"scaleExpr":null,"upperLimit":null,"lowerLimit":null}]}]}})"},
  };
  for (const auto& c : cases) {
    Ask(std::string(R"({"serial":"00000031","format":")") + c.format + "\"}");
    // A byte-for-byte comparison pins field order, escaping and number formatting as well as the
    // values.
    EXPECT_EQ(last_body_, c.body) << c.format;
  }
}

}  // namespace
}  // namespace system_test
