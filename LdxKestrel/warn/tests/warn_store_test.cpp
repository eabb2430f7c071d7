/*
 * Runs warning posts end to end against a version-8 SQLite database. A settings post first
 * registers a remote unit with two temperature channels under the base unit. WarnDoc bodies are
 * then loaded and passed to StoreWarningPost, and the tests read back t_warning, t_battery,
 * t_sendmail and the latest-device tables. The fixture holds the database, the base unit's device
 * id and two notification rules from warn_testing. Each Post shares them, so later posts within a
 * test see what earlier ones stored. Separate tests cover restoring channel warnings onto a logger
 * record and the text helpers of WarnMail.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "LdxKestrel/settings/post_settings_request.h"
#include "LdxKestrel/settings/settings_base_unit_info.h"
#include "LdxKestrel/settings/tests/settings_test_support.h"
#include "LdxKestrel/testing/warn_bodies.h"
#include "LdxKestrel/warn/error_codes.h"
#include "LdxKestrel/warn/latest_ch_warning.h"
#include "LdxKestrel/warn/warn_mail.h"
#include "LdxKestrel/warn/warn_post.h"
#include "LdxKestrel/warn/warn_xml_loader.h"
#include "kxlodestar/plugin.h"
#include "ldx/plugin/db/device_id.h"
#include "testing/ldx_code.h"
#include "testing/version8_database.h"

namespace {

using namespace korvex::warn;
using testing_support::ThrownCode;
using warn_testing::Ch;
using warn_testing::Device;
using warn_testing::StateItem;
using warn_testing::WarnDoc;

// The test catalogue's texts by key.
TextLookup Lookup() {
  // Each catalogue line is split at its first '=' into a key and a text, and a later line with the
  // same key replaces the earlier one.
  std::map<std::string, std::string> texts;
  std::istringstream lines(warn_testing::kTestCatalogue);
  for (std::string line; std::getline(lines, line);) {
    const size_t equals = line.find('=');
    texts[line.substr(0, equals)] = line.substr(equals + 1);
  }
  // The map is captured by value so that the returned lookup outlives this call; an unknown key
  // gives an empty string.
  return [texts](const std::string& key) {
    const auto found = texts.find(key);
    return found == texts.end() ? std::string() : found->second;
  };
}

// Looser than the loader test's rules: every model name maps to 66 and every channel expects type
// 13, so any remote unit whose channels are type 13 passes the model check.
WarnModelRules Rules() {
  WarnModelRules rules;
  rules.modelCodeByName = [](const std::u16string&) { return 66; };
  rules.expectedChTypes = [](int32_t, int32_t) { return std::vector<int32_t>{13}; };
  return rules;
}

class WarnStore : public ::testing::Test {
 protected:
  // The base unit's device id for kBaseSerial is fetched before each test. It goes into every post
  // context and into the settings registration.
  void SetUp() override {
    baseId_ = ldx::Database::DeviceID::get({db(), nullptr, 1}, warn_testing::kBaseSerial, true);

    settings_ = warn_testing::TwoRules();
  }

  sqlite3* db() const { return database_.db(); }

  // Stores the base unit's settings with one remote unit of two channels.
  void RegisterRemoteUnit() {
    using namespace settings_testing;
    // Builds a settings body and reads it as a posted request. It is stored as the base unit's new
    // settings against old settings that are empty, which gives the posts below a registered unit
    // with channels to match.
    SettingsSpec spec;
    Unit unit = PipitA(kPipitA2Serial, "Unit A");
    unit.edit = [](Bytes& b) { b[12] = b[13] = 13; };  // two temperature channels
    spec.groups = {{"G1", {unit}}};
    const Bytes body = Body(spec);
    TestHost host(db());
    PostSettingsRequest request;
    request.body = body.data();
    request.length = static_cast<int32_t>(body.size());
    request.startTime = 1000;
    request.host = &host;
    auto newInfo = std::make_shared<SettingsBaseUnitInfo>();
    newInfo->serial = kBaseSerial;
    newInfo->deviceId = baseId_;
    newInfo->systemCounter = 1;
    newInfo->registrationCounter = 1;
    newInfo->settings = ReadPostedSettings(request);
    auto oldInfo = std::make_shared<SettingsBaseUnitInfo>();
    oldInfo->serial = kBaseSerial;
    oldInfo->deviceId = baseId_;
    oldInfo->settings = std::make_shared<SettingsBaseUnitEmpty>();
    UpdateSettingsDatabase(request, newInfo, oldInfo);
  }

  // The default request time of 1700000500 is 100 s after the default document's creation time of
  // 1700000400. The tests below get false back for posts that leave the tables unchanged.
  bool Post(const WarnDoc& doc, int64_t time = 1700000500) {
    const std::string xml = doc.xml();
    WarnDataFile file = WarnXmlLoader(reinterpret_cast<const uint8_t*>(xml.data()),
                                      static_cast<int32_t>(xml.size()), Rules());
    WarnPostContext context;
    context.connection = db();
    context.requestTime = time;
    context.baseUnitId = baseId_;
    context.settings = &settings_;
    context.lookup = Lookup();
    return StoreWarningPost(context, file);
  }

  std::string Dump(const std::string& sql) { return database_.Dump(sql); }
  // Dump joins the columns with commas and the rows with " | ", in id order.
  std::string Warnings() {
    return Dump(
        "SELECT type, status, event_date, ch, logger_warning_id, battery_id FROM "
        "t_warning ORDER BY id");
  }
  // A snapshot of the four tables a post writes, compared before and after posts that must leave
  // no trace.
  std::string Everything() {
    return Warnings() + "\n" + Dump("SELECT * FROM t_sendmail") + "\n" +
           Dump("SELECT * FROM t_battery") + "\n" +
           Dump("SELECT device_id, warning_status FROM t_latest_device_info ORDER BY device_id");
  }

  testing_support::Version8Database database_;
  uint32_t baseId_ = 0;
  ldx::NotificationSettings settings_;
};

// A channel that came and went (state 2) as an upper-limit warning (kind 11) with device warning
// id 5. comm is dropped, so only the channel is reported.
WarnDoc CameAndWentUpperLimit() {
  WarnDoc doc;
  Ch ch;
  ch.state = "2";
  ch.warnType = "11";
  ch.id = "5";
  doc.devices[0].chs = {ch};
  doc.devices[0].comm.reset();
  return doc;
}

TEST_F(WarnStore, ChannelThatCameAndWentQueuesOneMail) {
  RegisterRemoteUnit();
  ASSERT_TRUE(Post(CameAndWentUpperLimit()));
  // One came-and-went channel gives two rows for channel 1, both with logger warning id 5. The
  // first is type 7, status 1, at the event time 1700000100, and the second is type 8, status 2,
  // at the creation time 1700000400. The channel's latest row then points at the newer one.
  EXPECT_EQ(Warnings(), "7,1,1700000100,1,5,0 | 8,2,1700000400,1,5,0");
  EXPECT_EQ(Dump("SELECT c.warning_id = (SELECT MAX(id) FROM t_warning) FROM "
                 "t_latest_device_info_ch c JOIN t_device d ON d.id = c.device_id "
                 "WHERE d.serial = '" +
                 warn_testing::Hex(warn_testing::kUnitSerial) + "' AND c.ch = 1"),
            "1");
  // One mail for the channel rule; the battery rule covers nothing here.
  EXPECT_EQ(Dump("SELECT type, status, send_count, send_date, mail_from, mail_from_name, "
                 "mail_to, mail_cc, mail_bcc FROM t_sendmail"),
            "1,0,0,0,server@x,Server,a@x,b@x,,");
  // Local time: UTC + 540 minutes + the selected standard bias of 0.
  EXPECT_EQ(Dump("SELECT subject FROM t_sendmail"),
            "[Warning] Base (Kestrel B-44: 5058000"
            "1)");
  // 1700000400 plus 540 min gives the report time on the first line, and the event 300 s earlier
  // gives the At line. The 600 s judgement time prints as 10 min.
  EXPECT_EQ(Dump("SELECT body FROM t_sendmail"),
            "Report of 2023-11-15 07:20:00\n\n"
            "G1 / Unit A (Kestrel R-66 50840010)\n\n"
            "CH1\nCame and went\nWas: 30.5 degC above 30.0 degC\nJudged after 10 min\n"
            "At 2023-11-15 07:15\n\n"
            "-- end\n");
}

// The second, identical post carries the same device warning id for a warning already stored as
// occurring. It returns false and every table stays as the first post left it, matching how
// WarnDataFix::completeCh drops an active state whose id equals the stored one.
TEST_F(WarnStore, KnownOccurringWarningIsIgnored) {
  RegisterRemoteUnit();
  WarnDoc doc;
  doc.devices[0].comm.reset();
  ASSERT_TRUE(Post(doc));
  EXPECT_EQ(Dump("SELECT count(*) FROM t_sendmail"), "1");
  const std::string before = Everything();
  EXPECT_FALSE(Post(doc));
  EXPECT_EQ(Everything(), before);
}

TEST_F(WarnStore, BatteryWarning) {
  RegisterRemoteUnit();
  WarnDoc doc;
  doc.devices[0].chs.clear();
  doc.devices[0].comm.reset();
  // Battery state 10 (occurring) with event time 1700000200 and level 1. Channels and comm are
  // removed so that only the battery is reported.
  doc.devices[0].battery = StateItem{"10", "1700000200", "1"};
  ASSERT_TRUE(Post(doc));
  // Level 1 is stored with a raw value of -1 and the warning flag set.
  EXPECT_EQ(Dump("SELECT battery, battery_raw, is_warning_value, event_date FROM t_battery"),
            "1,-1,1,1700000200");
  // The warning row has type 1, status 1, channel 0 and logger warning id 0, and it links to the
  // battery row by that row's id.
  EXPECT_EQ(Warnings(), "1,1,1700000200,0,0," + Dump("SELECT id FROM t_battery"));
  // SQL substr is 1-based, so position 4 is index 3 of warning_status, the battery flag that
  // WarnDataFix reads.
  EXPECT_EQ(Dump("SELECT substr(i.warning_status, 4, 1) FROM t_latest_device_info i JOIN "
                 "t_device d ON d.id = i.device_id WHERE d.serial = '" +
                 warn_testing::Hex(warn_testing::kUnitSerial) + "'"),
            "1");
  // The cc shows that the mail came from the battery rule and not from the channel rule.
  EXPECT_EQ(Dump("SELECT mail_cc FROM t_sendmail"), "c@x");

  // The same battery warning again: rows are written, no mail is queued.
  ASSERT_TRUE(Post(doc));
  // In a changes document the battery is marked changed only when its active state differs from
  // the stored flag, and after the first post both are set.
  EXPECT_EQ(Dump("SELECT count(*) FROM t_battery"), "2");
  EXPECT_EQ(Dump("SELECT count(*) FROM t_sendmail"), "1");
}

TEST_F(WarnStore, RefusedAndIgnoredPosts) {
  // No remote units, nothing stored: ignored without reading loggers.
  WarnDoc empty;
  empty.type = "0";
  empty.devices.clear();
  RegisterRemoteUnit();
  EXPECT_FALSE(Post(empty));

  // One serial twice: nothing is written.
  WarnDoc twice;
  // The copy keeps the same serial under another name, so two posted units map to one device.
  twice.devices.push_back(twice.devices[0]);
  twice.devices[1].name = "Copy";
  for (Device& d : twice.devices) d.comm.reset();
  const std::string before = Everything();
  // ThrownCode runs the post and yields the code of the ldx::Exception it throws. The snapshot
  // comparison shows that the failure leaves no partial rows.
  EXPECT_EQ(ThrownCode([&] { Post(twice); }), kStoreDeviceCount);
  EXPECT_EQ(Everything(), before);
}

TEST_F(WarnStore, SubjectLosesControlCharacters) {
  RegisterRemoteUnit();
  WarnDoc doc;
  // A base name with an escaped CR and LF. In the subject both characters are removed and the rest
  // of the name stays, so no line break reaches the mail header.
  doc.baseName = "Base&#13;&#10;Bcc: evil@x";
  doc.devices[0].comm.reset();
  ASSERT_TRUE(Post(doc));
  EXPECT_EQ(Dump("SELECT subject FROM t_sendmail"),
            "[Warning] BaseBcc: evil@x (Kestrel B-44: 50580001)");
}

// Builds a logger of three channels whose stored warn types are 12, 0 and 7, and a latest-warning
// result keyed by device id and channel number.
TEST(RestoreLoggerChWarnings, TakesOccurrencesTheRepairCleared) {
  auto logger = std::make_shared<Logger>();
  logger->device_id = 7;
  logger->serial = 0x100;
  for (int32_t n = 1; n <= 3; ++n) {
    ldx::Database::LatestLogger::Channel ch;
    ch.ch = n;
    logger->channels.push_back(ch);
  }
  logger->channels[0].warn_type = 12;  // the server's repair row
  logger->channels[2].warn_type = 7;   // still occurring: left alone
  ldx::Database::GetLatestChWarning::Result result;
  auto item = [](int32_t ch, int32_t type, int32_t status, uint32_t id) {
    auto i = std::make_shared<ldx::Database::GetLatestChWarning::Item>();
    i->deviceId = 7;
    i->serial = 0x100;
    i->ch = ch;
    i->type = type;
    i->status = status;
    i->warningId = id;
    return i;
  };
  // Channel 1 gets back type 11 and id 40 from its status-1 row. Channel 2's status-2 row restores
  // nothing. Channel 3 keeps type 7 although its row is also status 1.
  result[{7, 1}] = item(1, 11, 1, 40);
  result[{7, 2}] = item(2, 8, 2, 41);  // an end: nothing to restore
  result[{7, 3}] = item(3, 9, 1, 42);
  RestoreLoggerChWarnings({logger}, result);
  EXPECT_EQ(logger->channels[0].warn_type, 11);
  EXPECT_EQ(logger->channels[0].logger_warning_id, 40u);
  EXPECT_EQ(logger->channels[1].warn_type, 0);
  EXPECT_EQ(logger->channels[2].warn_type, 7);
  // The restore sets position 0 of warning_status to '1'.
  EXPECT_EQ(logger->warning_status[0], '1');

  // Keep drops what the post does not name.
  WarnDataFile file;
  WarnDataRemoteUnit unit;
  unit.serial = 0x100;
  WarnDataCh ch;
  ch.num = 2;
  unit.chs.push_back(ch);
  file.remoteUnits.push_back(unit);
  // Only the entry for channel 2 of serial 0x100 survives, since the post names just that channel.
  KeepPostedChWarnings(result, file);
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result.begin()->first.second, 2);

  // The third channel's number no longer matches its position, and the restore fails with
  // kRestoreChNumber and subcode 3. This happens even though the one remaining result entry is for
  // channel 2.
  logger->channels[2].ch = 4;
  try {
    RestoreLoggerChWarnings({logger}, result);
    ADD_FAILURE();
  } catch (const ldx::Exception& e) {
    EXPECT_EQ(e.code, kRestoreChNumber);
    EXPECT_EQ(e.subCode, 3);
  }
}

TEST(WarnMail, Texts) {
  // With 0 as the first argument, epoch second 60 prints as 00:01 below.
  const WarnMail mail(0, Lookup());
  EXPECT_EQ(mail.durationText(0), "");
  // 90 s splits into 1 min and 30 s, 120 s prints with no seconds part, and 0 gives an empty text.
  EXPECT_EQ(mail.durationText(90), "1 min 30 s");
  EXPECT_EQ(mail.durationText(120), "2 min");
  EXPECT_EQ(mail.formatDate(0, false), "--");
  WarnDataCh occurring;
  occurring.state = 10;
  occurring.notify = true;
  // An occurring channel that is due for notification still gets no section of its own.
  EXPECT_EQ(mail.chSection(occurring), "");
  WarnDataCh sensor;
  sensor.num = 2;
  sensor.state = 2;
  sensor.warnType = 13;
  sensor.eventUnixtime = 60;
  EXPECT_EQ(mail.chSection(sensor), "CH2\nCame and went\nAt 1970-01-01 00:01\n");
  sensor.value.push_back(u'x');
  sensor.state = 13;
  // A nonempty value with state 13 turns the same channel into a sensor-error section. Judgement
  // time 0 prints as the empty duration after "Judged after".
  EXPECT_EQ(mail.chSection(sensor), "CH2\nSensor error\nJudged after \nAt 1970-01-01 00:01\n");
}

}  // namespace
