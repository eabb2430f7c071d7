// The recorded-data body without a server: the readers' codes, the push
// document, the last record's time and the per-model and stored-block
// checks.
#include <gtest/gtest.h>

#include <string>

#include "LdxKestrel/rec/rec_body_parser.h"
#include "LdxKestrel/rec/recorded_data_check.h"
#include "LdxKestrel/testing/kestrel_requests.h"

namespace {

using korvex::file::qsz126::QszCh;
using kestrel_testing::QszChannel;
using kestrel_testing::QszDocument;
using kestrel_testing::Records;
using kestrel_testing::Replace;

// Base time for every record built in these tests.
constexpr uint32_t kT0 = 1765000000;

// Runs the parser on raw bytes. The expected strings below are "code,sub-code", or "none" when
// nothing is thrown.
std::string Code(const std::string& body) {
  RecBodyParser parser;
  return settings_testing::Code([&] {
    parser.parse(reinterpret_cast<const uint8_t*>(body.data()), static_cast<int32_t>(body.size()));
  });
}

// Wraps one channel in a one-channel document's XML.
std::string One(const QszChannel& ch) {
  QszDocument document;
  document.channels = {ch};
  return document.xml();
}

TEST(RecBodyParser, ReaderAndCheckCodes) {
  const std::string good = One(Records(kT0, 9, 10));
  QszChannel scaled = Records(kT0, 9, 10);
  scaled.scaleExpr = "1\n0\n3\nmV";
  QszChannel current = Records(kT0, 9, 10);
  current.model = "Kestrel R-97-mA";
  current.serial = settings_testing::kPipitESerial;
  current.type = 129;
  current.scaleExpr = "1\n0\n3\nmA";
  // The zero fourth argument leaves this type-13 channel without an interval, which checkChannel
  // rejects with 502125.
  QszChannel noInterval = Records(kT0, 9, 10, 0);
  // With no records, run returns before the model lookup. The unknown model name in its case
  // therefore passes.
  QszChannel empty;
  empty.count = 0;
  empty.type = 0;
  empty.interval = 0;
  QszDocument twoBlocks;
  // Two channels under a one-channel model fail the channel count with that model's countCode,
  // 502130.
  twoBlocks.channels = {Records(kT0, 9, 10), Records(kT0, 9, 10)};
  twoBlocks.channels[1].num = 2;
  struct Case {
    const char* name;
    std::string body;
    std::string code;
  } cases[] = {
      {"good", good, "none"},
      {"version 1.23", Replace(good, "version=\"1.26\"", "version=\"1.23\""), "502213,104"},
      {"count -5", Replace(good, "<count>10", "<count>-5"), "502213,3453"},
      {"count +7 with seven records' data",
       Replace(One(Records(kT0, 9, 7)), "<count>7", "<count>+7"), "none"},
      {"upper limit 65536", Replace(good, "<upper_limit></upper_limit>",
                                    "<upper_limit>65536</upper_limit>"), "502213,3457"},
      {"no type element", Replace(good, "<type>13</type>", ""), "502213,3444"},
      {"not Base64", Replace(good, "<data>", "<data>@"), "502213,3455"},
      {"unknown model", Replace(good, "Kestrel R-64", "Kestrel R-6"), "502101,0"},
      {"second block of a one-channel model", twoBlocks.xml(), "502130,0"},
      {"scale on a temperature", One(scaled), "502131,0"},
      {"scale on a current", One(current), "none"},
      {"type 13 without interval", One(noInterval), "502125,0"},
      {"a block without records, any model",
       Replace(One(empty), "Kestrel R-64", "Kestrel X"), "none"},
      {"not XML", "\x01\x02", "502202,3"},
      {"push without record", "<file format=\"push_pipitp\"/>", "502221,0"},
      {"push sample without record", "<file format=\"push_pipitp\" sample=\"\"/>", "none"},
      {"push count not digits",
       Replace(kestrel_testing::PushDocument(1, "u", 3), "<count>3", "<count>x"), "502225,0"},
  };
  // Each failure message names its case.
  for (const Case& c : cases) EXPECT_EQ(Code(c.body), c.code) << c.name;

  RecBodyParser push;
  const std::string body =
      Replace(kestrel_testing::PushDocument(0x7F000001, "u", 3), "<count>3", "<count>010");
  push.parse(reinterpret_cast<const uint8_t*>(body.data()), static_cast<int32_t>(body.size()));
  EXPECT_EQ(push.getCount(), 10u);
  EXPECT_EQ(push.getModelName(), u"UNKOWN");
}

TEST(QszCh, LastDataTime) {
  QszCh ch;
  ch.unix_time = kT0;
  ch.interval = 600;
  ch.count = 4;
  // With an interval, the last time is unix_time plus interval times (count-1): kT0 + 600 × 3 =
  // kT0 + 1800.
  EXPECT_EQ(ch.getLastDataTime(), kT0 + 1800);
  ch.interval = 0;
  // Type 329 carries its time in each record, here 10 bytes a record. The third record therefore
  // starts at byte 20.
  ch.type = 329;
  ch.count = 3;
  ch.data.assign(30, 0);
  ch.data[20] = 0x78;  // the third record's time: 0x12345678
  ch.data[21] = 0x56;
  ch.data[22] = 0x34;
  ch.data[23] = 0x12;
  EXPECT_EQ(ch.getLastDataTime(), 0x12345678u);
  // When data is shorter than count × 10 bytes, no last time is read and 0 is returned.
  ch.data.resize(29);
  EXPECT_EQ(ch.getLastDataTime(), 0u);
}

TEST(CheckRecordChannels, StoredBlocksAgree) {
  // Type 13 with count 2 takes 4 bytes, so each record holds 2 bytes.
  auto block = [](int ch) {
    auto r = std::make_shared<ldx::Database::RecordCh>();
    r->ch = ch;
    r->type = 13;
    r->interval = 60;
    r->count = 2;
    r->first_data_time = kT0;
    r->last_data_time = kT0 + 60;
    r->record.assign(4, 0);
    r->timezone = "JST";
    return r;
  };
  std::vector<std::shared_ptr<ldx::Database::RecordCh>> blocks = {block(1), block(2)};
  EXPECT_TRUE(CheckRecordChannels(blocks));
  // A differing timezone fails even though every other field matches.
  blocks[1]->timezone = "UTC";
  EXPECT_EQ(settings_testing::Code([&] { CheckRecordChannels(blocks); }), "502512,0");
  blocks[1]->timezone = "JST";
  // Setting interval to 0 skips the interval-only comparisons. The 10 bytes keep the size check at
  // count 5.
  blocks[1]->interval = 0;
  blocks[1]->count = 5;
  blocks[1]->record.assign(10, 0);
  EXPECT_TRUE(CheckRecordChannels(blocks));  // counts differ, but without an interval
  // The last time no longer equals first + 60 × (2-1).
  blocks[0]->last_data_time += 1;
  EXPECT_EQ(settings_testing::Code([&] { CheckRecordChannels(blocks); }), "502520,0");
  EXPECT_TRUE(CheckRecordChannels({}));
}

}  // namespace
