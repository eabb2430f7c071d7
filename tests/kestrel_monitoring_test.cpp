// Monitoring data of base units against the whole server: samples, their
// division reasons and blocks, radio and battery rows, the latest state,
// registration of unknown remote units, and refused documents.
#include "LdxKestrel/com/tcmd.h"
#include "tests/kestrel_server.h"

namespace system_test {
namespace {

using kestrel_testing::MoniDocument;
using kestrel_testing::MoniGroup;
using kestrel_testing::MoniRemote;
using kestrel_testing::MonitoringPost;
using kestrel_testing::Recorded;
using kestrel_testing::RecordingSpec;
using kestrel_testing::SettingsPost;
using kestrel_testing::SettingsSpec;
using settings_testing::kBaseSerial;
using settings_testing::kPipitA1Serial;
using settings_testing::PipitA;

constexpr uint32_t kT0 = 1765000000;

class KestrelMonitoringTest : public KestrelDataTest {
 protected:
  // A running server with a base unit whose settings (recording every 10
  // minutes) name one one-channel remote unit.
  void StartRegistered(bool headerFlag = false) {
    StartServer();
    SettingsSpec spec = RecordingSpec();
    spec.headerFlag = headerFlag;
    spec.groups = {{"G1", {PipitA(kPipitA1Serial, "door")}}};
    ASSERT_EQ(Send(SettingsPost(spec, 3, 5)).status, 200);
  }

  static MoniDocument Document(const kestrel_testing::MoniChannel& channel) {
    MoniRemote remote;
    remote.channels = {channel};
    MoniDocument document;
    document.groups = {MoniGroup{1, "G1", {remote}}};
    return document;
  }

  HttpResponse Post(const MoniDocument& document) { return Send(MonitoringPost(document, 3, 5)); }

  std::string Samples() const {
    return Dump(
        "SELECT c.id, c.data_id, c.block_id, c.division_reason_id, c.first_data_time - " +
        std::to_string(kT0) + ", ch.data_raw FROM t_current c JOIN t_current_ch ch "
        "ON ch.device_id = c.device_id AND ch.id = c.id ORDER BY c.id");
  }
  std::string Count(const std::string& table) const {
    return Dump("SELECT count(*) FROM " + table);
  }
};

TEST_F(KestrelMonitoringTest, SamplesContinueOrStartBlocksByDataNumberAndTime) {
  StartRegistered();
  // First post: three samples, a new block.
  HttpResponse first = Post(Document(Recorded(kT0, 10, 3)));
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(Samples(), "1 8 1 1 -1200 200\n2 9 1 0 -600 201\n3 10 1 0 0 202\n");
  EXPECT_EQ(Count("t_rssi"), "1\n");
  EXPECT_EQ(Count("t_battery"), "1\n");
  EXPECT_EQ(Dump("SELECT battery_id, rssi_id, last_data_date > 0 FROM t_latest_device_info "
                 "WHERE device_id = 2"),
            "1 1 1\n");
  EXPECT_EQ(Dump("SELECT has_current_value, current_data_state, current_first_data_time - " +
                 std::to_string(kT0) + ", current_last_data_time - " + std::to_string(kT0) +
                 ", current_data_raw FROM t_latest_device_info_ch WHERE device_id = 2"),
            "1 0 -1200 0 202\n");

  // The stored newest sample again, and two new ones: only those two, and
  // the same battery level writes no battery row.
  ASSERT_EQ(Post(Document(Recorded(kT0 + 1200, 12, 4, 600, 201))).status, 200);
  EXPECT_EQ(Samples(), "1 8 1 1 -1200 200\n2 9 1 0 -600 201\n3 10 1 0 0 202\n"
                       "4 11 1 0 600 203\n5 12 1 0 1200 204\n");
  EXPECT_EQ(Count("t_rssi"), "2\n");
  EXPECT_EQ(Count("t_battery"), "1\n");

  // A skipped data number, then a late sample, then one that goes back.
  auto gap = Recorded(kT0 + 2400, 14, 1);
  gap.batt = "4";
  ASSERT_EQ(Post(Document(gap)).status, 200);
  ASSERT_EQ(Post(Document(Recorded(kT0 + 4200, 15, 1))).status, 200);
  ASSERT_EQ(Post(Document(Recorded(kT0 + 4140, 16, 1))).status, 200);
  EXPECT_EQ(Dump("SELECT id, data_id, block_id, division_reason_id FROM t_current WHERE id > 5 "
                 "ORDER BY id"),
            "6 14 1 3\n7 15 2 1\n8 16 3 2\n");
  // Each change of level (5 to 4, 4 to 5) writes one battery row.
  EXPECT_EQ(Count("t_battery"), "3\n");
  EXPECT_EQ(server_->Terminate(), 0);
  EXPECT_NE(server_->Stderr().find("Monitoring data received"), std::string::npos);
}

TEST_F(KestrelMonitoringTest, ALatePostStoresOnlySamplesNotHeld) {
  StartRegistered();
  ASSERT_EQ(Post(Document(Recorded(kT0, 10, 3))).status, 200);
  ASSERT_EQ(Post(Document(Recorded(kT0 + 1200, 12, 2, 600, 203))).status, 200);
  const std::string stored =
      "1 8 1 1 -1200 200\n2 9 1 0 -600 201\n3 10 1 0 0 202\n"
      "4 11 1 0 600 203\n5 12 1 0 1200 204\n";
  ASSERT_EQ(Samples(), stored);
  // The first post again, older than the newest sample: nothing is new.
  const HttpResponse again = Post(Document(Recorded(kT0, 10, 3)));
  EXPECT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(Samples(), stored);
  // Late samples never stored (data number n at kT0 + 600 (n - 10)): stored
  // as the store stores a post whose numbers do not follow the newest.
  ASSERT_EQ(Post(Document(Recorded(kT0 - 2400, 6, 1, 600, 198))).status, 200);
  // 5 before the newest stored sample (6): 6 is dropped, 5 is not lost.
  ASSERT_EQ(Post(Document(Recorded(kT0 - 2400, 6, 2, 600, 197))).status, 200);
  // 7 before two held ones.
  ASSERT_EQ(Post(Document(Recorded(kT0 - 600, 9, 3, 600, 199))).status, 200);
  EXPECT_EQ(Samples(), stored + "6 6 1 3 -2400 198\n7 5 1 3 -3000 197\n8 7 1 3 -1800 199\n");
}

TEST_F(KestrelMonitoringTest, OnlyTheSameSampleIsHeldAndTheLatestStateOnlyMovesForward) {
  StartRegistered();
  // Samples of data numbers 8-10 at kT0 - 1200, - 600, kT0: raws 200-202.
  ASSERT_EQ(Post(Document(Recorded(kT0, 10, 3))).status, 200);
  const struct {
    const char* name;
    kestrel_testing::MoniChannel posted;
    const char* added;   // t_current rows: id data_id block reason time - kT0 raw
    const char* counts;  // of the trace line
    const char* latest;  // current raw, its time - kT0, state time - kT0
  } cases[] = {
      {"a true resend", Recorded(kT0, 10, 3), "", "samples=0 held=3", "202 0 0"},
      {"a reset unit: times and data numbers again, new values", Recorded(kT0, 10, 3, 600, 500),
       "4 8 1 3 -1200 500\n5 9 1 0 -600 501\n6 10 1 0 0 502\n", "samples=3 held=0",
       "202 0 0"},
      {"newer samples", Recorded(kT0 + 1800, 13, 3, 600, 1105),
       "7 11 1 0 600 1105\n8 12 1 0 1200 1106\n9 13 1 0 1800 1107\n", "samples=3 held=0",
       "1107 1800 1800"},
      {"a late sample never stored", Recorded(kT0 - 1800, 7, 1, 600, 1103),
       "10 7 1 3 -1800 1103\n", "samples=1 held=0", "1107 1800 1800"},
      {"a late sample with another value at a stored time", Recorded(kT0 + 1200, 12, 1, 600, 1104),
       "11 12 1 3 1200 1104\n", "samples=1 held=0", "1107 1800 1800"},
      {"that late sample again", Recorded(kT0 + 1200, 12, 1, 600, 1104), "", "samples=0 held=1",
       "1107 1800 1800"},
      {"a stored sample again and a newer one", Recorded(kT0 + 2400, 14, 2, 600, 1107),
       "12 14 1 3 2400 1108\n", "samples=1 held=1", "1108 2400 2400"},
  };
  std::string stored = Samples();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Post(Document(c.posted)).status, 200);
    stored += c.added;
    EXPECT_EQ(Samples(), stored);
    EXPECT_EQ(Dump("SELECT current_data_raw, current_last_data_time - " + std::to_string(kT0) +
                   ", current_data_state_time - " + std::to_string(kT0) +
                   " FROM t_latest_device_info_ch WHERE device_id = 2"),
              std::string(c.latest) + "\n");
  }
  EXPECT_EQ(server_->Terminate(), 0);
  std::vector<std::string> counts = {"samples=3 held=0"};
  for (const auto& c : cases) counts.push_back(c.counts);
  EXPECT_EQ(LinesAfter(server_->Stderr(), "success : postMonitoringData "), counts);
}

TEST_F(KestrelMonitoringTest, HeaderFlagWritesNoRadioOrBatteryRows) {
  StartRegistered(true);
  ASSERT_EQ(Post(Document(Recorded(kT0, 10, 2))).status, 200);
  EXPECT_EQ(Count("t_current"), "2\n");
  EXPECT_EQ(Count("t_rssi") + Count("t_battery"), "0\n0\n");
  EXPECT_EQ(Dump("SELECT battery_id, rssi_id FROM t_latest_device_info WHERE device_id = 2"),
            "0 0\n");
}

TEST_F(KestrelMonitoringTest, UnknownRemoteUnitIsRegisteredFromTheStoredSettingsFirst) {
  StartRegistered();
  // The unit's device row is gone (deleted by a client): the post brings it
  // back from the stored registration.
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database_.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "UPDATE t_device SET is_deleted = 1 WHERE id = 2", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  HttpResponse post = Post(Document(Recorded(kT0, 10, 1)));
  ASSERT_EQ(post.status, 200) << post.body;
  EXPECT_EQ(Dump("SELECT id, is_deleted FROM t_device WHERE serial = '" +
                 Serial(kPipitA1Serial) + "' ORDER BY id"),
            "2 1\n3 0\n");
  EXPECT_EQ(Dump("SELECT p.name, p.group_name, p.parent_id FROM t_latest_device_info l "
                 "JOIN t_device_property p ON p.id = l.device_property_id WHERE l.device_id = 3"),
            "door G1 1\n");
  EXPECT_EQ(Dump("SELECT device_id, id FROM t_current"), "3 1\n");

  // Counters that are not the stored ones: settings first, nothing stored.
  HttpResponse stale = Send(MonitoringPost(Document(Recorded(kT0 + 600, 11, 1)), 3, 6));
  EXPECT_EQ(stale.status, 412);
  EXPECT_EQ(stale.Header("x-korvex-next-command"), "postSettings");
  // A document of another base unit than the header names.
  MoniDocument foreign = Document(Recorded(kT0 + 600, 11, 1));
  foreign.baseSerial = kBaseSerial + 1;
  EXPECT_EQ(Post(foreign).status, 500);
  EXPECT_EQ(Count("t_current"), "1\n");
  EXPECT_EQ(server_->Terminate(), 0);
  EXPECT_NE(server_->Stderr().find("error code=501001: the monitoring data's base unit serial is "
                                   "not the one in X-Korvex-BaseUnit-Serial : postMonitoringData"),
            std::string::npos)
      << server_->Stderr();
}

TEST_F(KestrelMonitoringTest, RefusedDocumentsStoreNothing) {
  StartRegistered();
  struct Case {
    const char* name;
    std::function<void(MoniDocument&)> edit;
    const char* text;  // of the Error message
  } cases[] = {
      {"old version", [](MoniDocument& d) { d.version = "1.25"; }, "error code=501807: "},
      {"unknown model", [](MoniDocument& d) { d.groups[0].remotes[0].model = "Kestrel X"; },
       "error code=501307: "},
      {"two channels for a one-channel model",
       [](MoniDocument& d) {
         auto second = d.groups[0].remotes[0].channels[0];
         second.num = 2;
         d.groups[0].remotes[0].channels.push_back(second);
       },
       "error code=501405(1): "},
      {"a value count its data does not hold",
       [](MoniDocument& d) { d.groups[0].remotes[0].channels[0].data.pop_back(); },
       "error code=501756: "},
      {"no groups", [](MoniDocument& d) { d.groups.clear(); }, "error code=501815: "},
  };
  for (const Case& c : cases) {
    MoniDocument document = Document(Recorded(kT0, 10, 2));
    c.edit(document);
    EXPECT_EQ(Post(document).status, 400) << c.name;
  }
  // Not Base64, and a document that breaks off.
  KestrelRequest broken = MonitoringPost(Document(Recorded(kT0, 10, 2)), 3, 5);
  broken.body = broken.body.substr(0, broken.body.size() / 2);
  EXPECT_EQ(Send(broken).status, 400);
  KestrelRequest notBase64 = MonitoringPost(Document(Recorded(kT0, 10, 2)), 3, 5);
  const size_t data = notBase64.body.find("<data>") + 6;
  notBase64.body.insert(data, "@");
  EXPECT_EQ(Send(notBase64).status, 400);

  // A sending test needs no base and stores nothing.
  MoniDocument sample;
  sample.sample = true;
  sample.withBase = false;
  EXPECT_EQ(Post(sample).status, 200);

  EXPECT_EQ(Count("t_current") + Count("t_rssi"), "0\n0\n");
  EXPECT_EQ(server_->Terminate(), 0);
  const std::string log = server_->Stderr();
  for (const Case& c : cases) EXPECT_NE(log.find(c.text), std::string::npos) << c.name << log;
  EXPECT_NE(log.find("error code=501000(4601): the monitoring data is no readable XML: the XML "
                     "document ends or breaks off inside an element : postMonitoringData"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("error code=501726: "), std::string::npos) << log;
  EXPECT_NE(log.find("Monitoring data received (sending test)"), std::string::npos) << log;
}

// Every body a base unit may get wrong is refused with its status as
// before, and its console line says in words what was wrong, after the
// code that stays for whoever looks it up.
TEST_F(KestrelMonitoringTest, RefusedPostsAreNamedInWordsOnTheConsole) {
  StartRegistered();
  const MoniDocument good = Document(Recorded(kT0, 10, 2));
  auto moni = [&](const std::function<void(std::string&)>& edit) {
    KestrelRequest request = MonitoringPost(good, 3, 5);
    edit(request.body);
    return request;
  };
  auto moniDocument = [&](const std::function<void(MoniDocument&)>& edit) {
    MoniDocument document = good;
    edit(document);
    return MonitoringPost(document, 3, 5);
  };
  auto post = [](const std::string& type, const std::string& body,
                 const std::string& contentType = "application/octet-stream") {
    KestrelRequest request;
    request.type = type;
    request.counters(3, 5);
    request.contentType = contentType;
    request.body = body;
    return request;
  };
  kestrel_testing::QszDocument shortData;
  shortData.channels = {kestrel_testing::Records(kT0, 10, 3)};
  shortData.channels[0].data.pop_back();
  // An event-log record of 5 bytes, less than its own head.
  korvex::com::TcmdPrms logs;
  logs.setText("STATUS", "0002-0000");
  logs["DATA"] = korvex::com::Bytes{5, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const korvex::com::Bytes shortFrame = korvex::com::Tcmd::makeTcmdPrmsFrame("ELOGS", logs);
  const std::string shortRecord(shortFrame.begin(), shortFrame.end());

  const struct {
    const char* name;
    KestrelRequest request;
    int status;
    std::string code;  // as the line gives it, sub-code and all
  } cases[] = {
      {"cut XML", moni([](std::string& b) { b.resize(b.size() / 2); }), 400, "501000(4601)"},
      {"not XML", moni([](std::string& b) { b = "these bytes are no document"; }), 400, "501800"},
      {"empty body", moni([](std::string& b) { b.clear(); }), 400, "501800"},
      {"another root element", moni([](std::string& b) { b = "<?xml version=\"1.0\"?><other/>"; }),
       400, "501800"},
      {"data not Base64", moni([](std::string& b) { b.insert(b.find("<data>") + 6, "@"); }), 400,
       "501726"},
      {"a wrong count",
       moniDocument([](MoniDocument& d) { d.groups[0].remotes[0].channels[0].count = 3; }), 400,
       "501756"},
      {"a word for a time", moni([](std::string& b) {
         const size_t at = b.find("<unix_time>") + 11;
         b.replace(at, b.find('<', at) - at, "noon");
       }),
       400, "501606"},
      {"an unregistered remote unit", moniDocument([](MoniDocument& d) {
         d.groups[0].remotes[0].serial = settings_testing::SerialOf(64, 0x55);
       }),
       500, "506961"},
      {"garbage settings", post("postSettings", "garbage settings"), 400, "500303"},
      {"garbage recorded data", post("postRecordedData", "garbage", "text/xml"), 400, "502202(3)"},
      {"recorded data of a wrong length", kestrel_testing::RecordedPost(shortData.xml(), 3, 5), 400,
       "502127"},
      {"garbage event logs", post("postLogs", "garbage event logs"), 400, "506102(500303)"},
      {"an event-log record shorter than its head", post("postLogs", shortRecord), 400,
       "506102(6)"},
      {"garbage warnings", post("postWarnings", "garbage", "text/xml"), 400, "504603(504300)"},
      {"garbage state", post("postState", "garbage state"), 400, "500303"},
  };
  for (const auto& c : cases) EXPECT_EQ(Send(c.request).status, c.status) << c.name;
  EXPECT_EQ(server_->Terminate(), 0);
  const std::string log = server_->Stderr();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string head = "error code=" + c.code;
    const size_t at = log.find(head);
    EXPECT_NE(at, std::string::npos) << log;
    if (at == std::string::npos) continue;
    const std::string line = log.substr(at, log.find('\n', at) - at);
    // Words follow the code; a bare code is followed by " : <request>".
    EXPECT_TRUE(line.starts_with(head + ": ")) << line;
  }
  // No refused post's line is a bare code.
  for (size_t at = log.find("error code="); at != std::string::npos;
       at = log.find("error code=", at + 1)) {
    const size_t end = log.find_first_not_of("0123456789()-", at + 11);
    EXPECT_EQ(log.compare(end, 2, ": "), 0) << log.substr(at, log.find('\n', at) - at);
  }
}

}  // namespace
}  // namespace system_test
