// Recorded data of base units against the whole server: blocks that grow,
// split and merge, the clock-correction window, saved raw files and refused
// documents.
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "tests/kestrel_server.h"
#include "tests/stored_records.h"

namespace system_test {
namespace {

using kestrel_testing::PushDocument;
using kestrel_testing::QszChannel;
using kestrel_testing::QszDocument;
using kestrel_testing::RecordedPost;
using kestrel_testing::Records;
using kestrel_testing::SettingsPost;
using kestrel_testing::SettingsSpec;
using settings_testing::kPipitA1Serial;
using settings_testing::PipitA;

constexpr uint32_t kT0 = 1765000000;

class KestrelRecordedTest : public KestrelDataTest {
 protected:
  // A running server with a base unit whose settings name one one-channel
  // remote unit "door" recording temperatures (type 13) every 60 s.
  void StartRegistered() {
    StartServer();
    SettingsSpec spec;
    auto unit = PipitA(kPipitA1Serial, "door");
    unit.edit = [](settings_testing::Bytes& b) { b[12] = 13; };
    spec.groups = {{"G1", {unit}}};
    ASSERT_EQ(Send(SettingsPost(spec, 3, 5)).status, 200);
  }

  static std::string Body(std::vector<QszChannel> channels) {
    QszDocument document;
    document.channels = std::move(channels);
    return document.xml();
  }
  HttpResponse Post(const std::string& body) { return Send(RecordedPost(body, 3, 5)); }

  // Every stored record of the one-channel unit `serial` as "n:value", n
  // its time's place in the 60 s series from kT0.
  std::multiset<std::string> StoredRecords(uint32_t serial) const {
    std::multiset<std::string> out;
    std::istringstream rows(Dump("SELECT r.first_data_time - " + std::to_string(kT0) +
                                 ", r.count, hex(r.record) FROM t_recdata r JOIN t_recdata_index i "
                                 "ON i.id = r.index_id JOIN t_device d ON d.id = i.device_id "
                                 "WHERE d.serial = '" + Serial(serial) + "'"));
    for (std::string line; std::getline(rows, line);) {
      std::istringstream row(line);
      int first = 0, count = 0;
      std::string hex;
      row >> first >> count >> hex;
      AddRecords(out, first / 60, count, hex);
    }
    return out;
  }

  // Every block: index id, prior, reason, count, first and last time after
  // kT0, last data id; then the index row's times.
  std::string Blocks() const {
    const std::string t = std::to_string(kT0);
    return Dump("SELECT r.index_id, r.prior_index_id, r.division_reason_id, r.count, "
                "r.first_data_time - " + t + ", r.last_data_time - " + t + ", r.last_data_id, "
                "i.first_data_time - " + t + ", i.last_data_time - " + t +
                " FROM t_recdata r JOIN t_recdata_index i ON i.id = r.index_id "
                "ORDER BY r.index_id, r.ch");
  }
};

TEST_F(KestrelRecordedTest, BlocksSplitAtTheMaximumAndGrowByAppends) {
  StartRegistered();
  const std::string first = Body({Records(kT0, 249, 250)});
  HttpResponse post = Post(first);
  ASSERT_EQ(post.status, 200) << post.body;
  EXPECT_EQ(Blocks(),
            "1 0 0 100 0 5940 99 0 5940\n"
            "2 1 1 100 6000 11940 199 6000 11940\n"
            "3 2 1 50 12000 14940 249 12000 14940\n");
  EXPECT_EQ(Dump("SELECT has_value, rec_first_data_time - " + std::to_string(kT0) +
                 ", rec_last_data_time - " + std::to_string(kT0) +
                 ", rec_data_raw FROM t_latest_device_info_ch WHERE device_id = 2"),
            "1 0 14940 349\n");

  // The same post again holds nothing new.
  const std::string blocks = Blocks();
  ASSERT_EQ(Post(first).status, 200);
  EXPECT_EQ(Blocks(), blocks);

  // Thirty records that continue the newest block join it.
  ASSERT_EQ(Post(Body({Records(kT0 + 15000, 279, 30, 60, 350)})).status, 200);
  EXPECT_EQ(Blocks(),
            "1 0 0 100 0 5940 99 0 5940\n"
            "2 1 1 100 6000 11940 199 6000 11940\n"
            "3 2 1 80 12000 16740 279 12000 16740\n");

  // After a gap the times confirm: a new block of reason 3; then a changed
  // upper limit on the next records: reason 4.
  ASSERT_EQ(Post(Body({Records(kT0 + 17160, 290, 5, 60, 500)})).status, 200);
  auto limited = Records(kT0 + 17460, 295, 5, 60, 600);
  limited.upperLimit = "500";
  ASSERT_EQ(Post(Body({limited})).status, 200);
  EXPECT_EQ(Dump("SELECT index_id, prior_index_id, division_reason_id, count FROM t_recdata "
                 "WHERE index_id > 3 ORDER BY index_id"),
            "4 3 3 5\n5 4 4 5\n");
  EXPECT_EQ(server_->Terminate(), 0);
  EXPECT_NE(server_->Stderr().find("Recorded data received : door (Kestrel R-64: " +
                                   Serial(kPipitA1Serial) + ")"),
            std::string::npos)
      << server_->Stderr();
  EXPECT_NE(server_->Stderr().find("door : records=250"), std::string::npos);
}

TEST_F(KestrelRecordedTest, TimedChannelOfASplitPostLandsInItsLastBlock) {
  StartServer();
  SettingsSpec spec;
  auto meter = settings_testing::PipitE(settings_testing::kPipitESerial, 165, "meter");
  meter.edit = [](settings_testing::Bytes& b) { b[12] = 77; };
  spec.groups = {{"G1", {meter}}};
  ASSERT_EQ(Send(SettingsPost(spec, 3, 5)).status, 200);

  QszChannel pulse = Records(kT0, 149, 150);
  pulse.serial = settings_testing::kPipitESerial;
  pulse.model = "Kestrel R-97-P";
  pulse.name = "meter";
  pulse.type = 77;
  // The cumulative count: one record carrying its own time, the pulse
  // channel's last.
  QszChannel total = pulse;
  total.num = 2;
  total.type = 589;
  total.interval = 0;
  total.count = 1;
  total.unixTime = kT0 + 149 * 60;
  total.data.clear();
  for (int b = 0; b < 8; ++b) total.data.push_back(static_cast<uint8_t>(uint64_t{total.unixTime} >> (8 * b)));
  for (uint8_t b : {0x10, 0x27, 0, 0}) total.data.push_back(b);
  HttpResponse post = Post(Body({pulse, total}));
  ASSERT_EQ(post.status, 200) << post.body;
  EXPECT_EQ(Dump("SELECT index_id, ch, count, last_data_time - " + std::to_string(kT0) +
                 " FROM t_recdata ORDER BY index_id, ch"),
            "1 1 100 5940\n2 1 50 8940\n2 2 1 8940\n");
  EXPECT_EQ(Dump("SELECT rec_data_raw FROM t_latest_device_info_ch WHERE device_id = 2 "
                 "ORDER BY ch"),
            "249\n10000\n");
}

TEST_F(KestrelRecordedTest, DataNumbersWrapAt16Bits) {
  StartRegistered();
  ASSERT_EQ(Post(Body({Records(kT0, 65535, 1)})).status, 200);
  ASSERT_EQ(Post(Body({Records(kT0 + 60, 0, 1)})).status, 200);
  EXPECT_EQ(Dump("SELECT count, last_data_id FROM t_recdata"), "2 0\n");
}

TEST_F(KestrelRecordedTest, LateTimesAreCorrectedWithinTheAdjustableWindow) {
  StartRegistered();
  ASSERT_EQ(Post(Body({Records(kT0, 9, 10)})).status, 200);
  // 20 s late against the stored series: stored with the series' times.
  ASSERT_EQ(Post(Body({Records(kT0 + 620, 19, 10)})).status, 200);
  EXPECT_EQ(Blocks(), "1 0 0 20 0 1140 19 0 1140\n");
}

TEST_F(KestrelRecordedTest, LateTimesOutsideANarrowWindowStartANewChain) {
  adjustableTime_ = 30;
  StartRegistered();
  ASSERT_EQ(Post(Body({Records(kT0, 9, 10)})).status, 200);
  ASSERT_EQ(Post(Body({Records(kT0 + 620, 19, 10)})).status, 200);
  EXPECT_EQ(Blocks(), "1 0 0 10 0 540 9 0 540\n2 0 0 10 620 1160 19 620 1160\n");
}

// Records a to b of one series: data number n at kT0 + 60 n with the value
// 100 + n, as a unit that resends sends them again.
QszChannel Span(uint32_t a, uint32_t b) { return Records(kT0 + 60 * a, b, b - a + 1, 60, 100 + a); }

TEST_F(KestrelRecordedTest, APostOfRecordsHeldAlreadyInsideTheNewestBlockSucceeds) {
  StartRegistered();
  ASSERT_EQ(Post(Body({Span(0, 9)})).status, 200);
  ASSERT_EQ(Post(Body({Span(10, 19)})).status, 200);
  // Wholly inside the stored records, ending before the block's end.
  const HttpResponse inside = Post(Body({Span(2, 5)}));
  EXPECT_EQ(inside.status, 200) << inside.body;
  EXPECT_EQ(Blocks(), "1 0 0 20 0 1140 19 0 1140\n");
  // A unit whose clock runs 20 s late: its records join on the series'
  // times, and a resend of them inside the block holds nothing new either.
  ASSERT_EQ(Post(Body({Records(kT0 + 1220, 29, 10, 60, 120)})).status, 200);
  ASSERT_EQ(Blocks(), "1 0 0 30 0 1740 29 0 1740\n");
  const HttpResponse late = Post(Body({Records(kT0 + 620, 19, 10, 60, 110)}));
  EXPECT_EQ(late.status, 200) << late.body;
  EXPECT_EQ(Blocks(), "1 0 0 30 0 1740 29 0 1740\n");
}

TEST_F(KestrelRecordedTest, RecordsHeldByNewerBlocksAreNotStoredAgain) {
  StartRegistered();
  // A gap block of reason 3 after the first.
  ASSERT_EQ(Post(Body({Span(0, 9)})).status, 200);
  ASSERT_EQ(Post(Body({Span(20, 29)})).status, 200);
  const std::string two =
      "1 0 0 10 0 540 9 0 540\n"
      "2 1 3 10 1200 1740 29 1200 1740\n";
  ASSERT_EQ(Blocks(), two);
  // A window that starts before that block and ends with it: only the ten
  // records not held, as a new chain.
  ASSERT_EQ(Post(Body({Span(10, 29)})).status, 200);
  EXPECT_EQ(Blocks(), two + "3 0 0 10 600 1140 19 600 1140\n");
}

TEST_F(KestrelRecordedTest, APostFillingAGapAndReachingOverANewerBlockStoresEachRecordOnce) {
  StartRegistered();
  ASSERT_EQ(Post(Body({Span(0, 9)})).status, 200);
  ASSERT_EQ(Post(Body({Span(20, 29)})).status, 200);
  // 10-19 fill the gap, 20-29 are held, 30-34 follow after them.
  ASSERT_EQ(Post(Body({Span(10, 34)})).status, 200);
  const std::string four =
      "1 0 0 10 0 540 9 0 540\n"
      "2 1 3 10 1200 1740 29 1200 1740\n"
      "3 0 0 10 600 1140 19 600 1140\n"
      "4 3 3 5 1800 2040 34 1800 2040\n";
  EXPECT_EQ(Blocks(), four);
  EXPECT_EQ(Dump("SELECT rec_last_data_time - " + std::to_string(kT0) +
                 ", rec_data_raw FROM t_latest_device_info_ch WHERE device_id = 2"),
            "2040 134\n");
  // The same post again holds nothing new.
  ASSERT_EQ(Post(Body({Span(10, 34)})).status, 200);
  EXPECT_EQ(Blocks(), four);
}

// A record at a stored time is held only when it is the stored record;
// new values at stored times (a unit whose clock went back, a changed
// record) are stored as new data, and the latest state only moves forward.
// Each case has a remote unit of its own with records 0-59 stored (value
// 100 + n at kT0 + 60 n, data number n).
TEST_F(KestrelRecordedTest, ChangedRecordsAtStoredTimesAreStoredAndTheLatestStateMovesOnlyForward) {
  // Records at data numbers from `number` on, at the times of records from
  // `at` on, with values from `value` on; `changed` (an offset) gets 999.
  const auto posted = [](uint32_t number, uint32_t at, uint32_t count, uint16_t value,
                         int changed = -1) {
    QszChannel ch = Records(kT0 + 60 * at, number + count - 1, count, 60, value);
    if (changed >= 0) ch.data[2 * changed] = 0xE7, ch.data[2 * changed + 1] = 0x03;
    return ch;
  };
  const struct Case {
    const char* what;
    std::vector<QszChannel> posts;  // after the history; the last is the case's
    const char* stored;             // the last post's new records "n:value", by time
    const char* log;                // its line
    const char* latest;             // rec_last_data_time - kT0, rec_data_raw afterwards
  } cases[] = {
      {"clock back 30 intervals, new values, data numbers going on",
       {posted(60, 30, 30, 500)},
       "30:500 31:501 32:502 33:503 34:504 35:505 36:506 37:507 38:508 39:509 40:510 41:511 "
       "42:512 43:513 44:514 45:515 46:516 47:517 48:518 49:519 50:520 51:521 52:522 53:523 "
       "54:524 55:525 56:526 57:527 58:528 59:529",
       "records=30 held=0", "3540 159"},
      {"clock back 10 intervals, new values, data numbers going on",
       {posted(60, 50, 30, 500)},
       "50:500 51:501 52:502 53:503 54:504 55:505 56:506 57:507 58:508 59:509 60:510 61:511 "
       "62:512 63:513 64:514 65:515 66:516 67:517 68:518 69:519 70:520 71:521 72:522 73:523 "
       "74:524 75:525 76:526 77:527 78:528 79:529",
       "records=30 held=0", "4740 529"},
      {"window resent with one record changed", {posted(40, 40, 10, 140, 5)}, "45:999",
       "records=1 held=9", "3540 159"},
      {"true resend", {posted(40, 40, 10, 140)}, "", "records=0 held=10", "3540 159"},
      {"changed window resent", {posted(40, 40, 10, 140, 5), posted(40, 40, 10, 140, 5)}, "",
       "records=0 held=10", "3540 159"},
      {"late window after newer records, one changed", {posted(70, 70, 10, 170), posted(20, 20, 5, 120, 0)},
       "20:999", "records=1 held=4", "4740 179"},
  };

  StartServer();
  SettingsSpec spec;
  for (size_t u = 0; u < std::size(cases); ++u) {
    auto unit = PipitA(settings_testing::SerialOf(64, 0x31 + static_cast<uint32_t>(u)),
                       "unit" + std::to_string(u));
    unit.edit = [](settings_testing::Bytes& b) { b[12] = 13; };
    spec.groups.push_back({"G" + std::to_string(u), {unit}});
  }
  ASSERT_EQ(Send(SettingsPost(spec, 3, 5)).status, 200);

  std::vector<std::string> lines;
  for (size_t u = 0; u < std::size(cases); ++u) {
    const Case& c = cases[u];
    SCOPED_TRACE(c.what);
    const uint32_t serial = settings_testing::SerialOf(64, 0x31 + static_cast<uint32_t>(u));
    const std::string name = "unit" + std::to_string(u);
    const auto send = [&](QszChannel ch) {
      ch.serial = serial;
      ch.name = name;
      return Post(Body({ch}));
    };
    ASSERT_EQ(send(posted(0, 0, 60, 100)).status, 200);
    const std::string device = "(SELECT id FROM t_device WHERE serial = '" + Serial(serial) + "')";
    for (size_t k = 0; k + 1 < c.posts.size(); ++k) ASSERT_EQ(send(c.posts[k]).status, 200);
    const std::multiset<std::string> before = StoredRecords(serial);
    const HttpResponse reply = send(c.posts.back());
    EXPECT_EQ(reply.status, 200) << reply.body;
    const std::string stored = Added(before, StoredRecords(serial));
    EXPECT_EQ(stored, c.stored);
    lines.push_back(name + " : " + c.log);
    EXPECT_EQ(Dump("SELECT rec_last_data_time - " + std::to_string(kT0) +
                   ", rec_data_raw FROM t_latest_device_info_ch WHERE device_id = " + device),
              std::string(c.latest) + "\n");
  }
  EXPECT_EQ(server_->Terminate(), 0);
  const std::string log = server_->Stderr();
  for (const std::string& line : lines) EXPECT_NE(log.find(line), std::string::npos) << line;
}

TEST_F(KestrelRecordedTest, BodiesAreSavedInsideTheirFolderOnly) {
  recSave_ = true;
  recSeparateSerial_ = true;
  StartRegistered();
  const fs::path folder = root_ / "rec" / Serial(kPipitA1Serial);
  QszDocument named;
  named.name = "batch-1";
  named.channels = {Records(kT0, 9, 10)};
  const std::string body = named.xml();
  ASSERT_EQ(Post(body).status, 200);
  std::ifstream saved(folder / "batch-1", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}), body);

  for (const char* unsafe : {"../escaped", "..", "a/b"}) {
    QszDocument document;
    document.name = unsafe;
    document.channels = {Records(kT0 + 600, 19, 10)};
    ASSERT_EQ(Post(document.xml()).status, 200) << unsafe;
  }
  // A push document without a name: "<unit>_<local time>.wvz", no rows.
  const auto rows = Dump("SELECT count(*) FROM t_recdata");
  ASSERT_EQ(Post(PushDocument(kPipitA1Serial, "door", 3)).status, 200);
  EXPECT_EQ(Dump("SELECT count(*) FROM t_recdata"), rows);

  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  // The unsafe names became generated names (posts in the same second get
  // the serial and a counter rather than replacing each other), and the
  // push document one of its own.
  ASSERT_EQ(names.size(), 5u);
  EXPECT_EQ(names[0], "batch-1");
  const std::regex generated("door_\\d{4}-\\d\\d-\\d\\d \\d\\d-\\d\\d-\\d\\d(_" +
                             Serial(kPipitA1Serial) + "(_\\d+)?)?\\.(qsz|wvz)");
  int pushes = 0;
  for (size_t i = 1; i < names.size(); ++i) {
    EXPECT_TRUE(std::regex_match(names[i], generated)) << names[i];
    pushes += names[i].ends_with(".wvz") ? 1 : 0;
  }
  EXPECT_EQ(pushes, 1);
  // Nothing beside the serial's folder.
  std::vector<std::string> top;
  for (const auto& entry : fs::directory_iterator(root_ / "rec")) {
    top.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(top, std::vector<std::string>{Serial(kPipitA1Serial)});
  EXPECT_FALSE(fs::exists(root_ / "escaped"));
}

// Remote units name their documents themselves: in the one folder of all
// of them a saved body never replaces another's file, hidden names are not
// taken, and everything is owner-only.
TEST_F(KestrelRecordedTest, SavedBodiesNeverReplaceAnotherUnitsFile) {
  recSave_ = true;
  StartRegistered();
  constexpr uint32_t kOther = 0x5A0C0002;
  const std::string mine = PushDocument(kPipitA1Serial, "door", 3, "same.wvz");
  const std::string other = PushDocument(kOther, "gate", 4, "same.wvz");
  const std::string again = PushDocument(kOther, "gate", 5, "same.wvz");
  for (const std::string& body : {mine, other, again}) ASSERT_EQ(Post(body).status, 200);
  ASSERT_EQ(Post(PushDocument(kOther, ".gate", 6, ".hidden")).status, 200);

  const fs::path folder = root_ / "rec";
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    files[entry.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    struct stat info {};
    ASSERT_EQ(stat(entry.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << entry.path();
  }
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files["same.wvz"], mine);
  EXPECT_EQ(files["same_" + Serial(kOther) + ".wvz"], other);
  EXPECT_EQ(files["same_" + Serial(kOther) + "_2.wvz"], again);
  const auto generated = std::find_if(files.begin(), files.end(), [](const auto& file) {
    return file.first.starts_with("_gate_") && file.first.ends_with(".wvz");
  });
  EXPECT_NE(generated, files.end()) << "the hidden name became a generated one";
  struct stat info {};
  ASSERT_EQ(stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(KestrelRecordedTest, AnUnwritableFolderLeavesANoticeAndStoresTheData) {
  recSave_ = true;
  recSeparateSerial_ = true;
  StartRegistered();
  // A file where the serial's folder would be.
  std::ofstream(root_ / "rec" / Serial(kPipitA1Serial)) << "in the way";
  ASSERT_EQ(Post(Body({Records(kT0, 9, 10)})).status, 200);
  EXPECT_EQ(Dump("SELECT count FROM t_recdata"), "10\n");
  EXPECT_EQ(server_->Terminate(), 0);
  const std::string log = server_->Stderr();
  const std::string notice = "The recorded data could not be saved as a file : ";
  EXPECT_NE(log.find(notice), std::string::npos) << log;
  EXPECT_EQ(log.find(notice, log.find(notice) + 1), std::string::npos);  // one notice
}

TEST_F(KestrelRecordedTest, RefusedAndSamplePostsStoreNothing) {
  StartServer();
  QszDocument sample;
  sample.sample = true;
  sample.channels = {Records(kT0, 9, 10)};
  EXPECT_EQ(Post(sample.xml()).status, 200);
  EXPECT_EQ(Devices(), "");  // not even the base unit

  QszDocument old;
  old.version = "1.23";
  old.channels = {Records(kT0, 9, 10)};
  EXPECT_EQ(Post(old.xml()).status, 400);

  EXPECT_EQ(Send(RecordedPost(Body({Records(kT0, 9, 10)}), 3, 5)).status, 412);
  EXPECT_EQ(Dump("SELECT count(*) FROM t_recdata"), "0\n");
  EXPECT_EQ(server_->Terminate(), 0);
  const std::string log = server_->Stderr();
  EXPECT_NE(log.find("error code=502213(104): the recorded data is not a recorded_data 1.26 "
                     "document: its version is not 1.26 : postRecordedData"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Recorded data received (sending test)"), std::string::npos) << log;
}

}  // namespace
}  // namespace system_test
