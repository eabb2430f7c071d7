// The storage of FinchA warning posts on a version-8 database: rows,
// latest state, queued mails and monitor-log records, post after post.
#include "LdxFinchw/c5/c5_warn_update_db.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>

#include "LdxFinchw/c5/c5_warn_mail_worker.h"
#include "LdxFinchw/c5/c5_warn_processor.h"
#include "LdxFinchw/c5/error_codes.h"
#include "LdxFinchw/c5/tests/c5_warn_body.h"
#include "ldx/core/mailslot_log_record.h"
#include "ldx/plugin/db/latest_logger.h"
#include "ldx/plugin/db/tests/scene.h"
#include "platform/datagram.h"
#include "testing/ldx_code.h"

namespace {

using c5test::kBody;
using c5test::kSerial;
using c5test::Lookup;
using c5test::Replace;

constexpr int64_t kRunTime = 1700001000;

class C5WarnUpdateDBTest : public dbtest::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    dbtest::Scene scene(db());
    dbtest::DeviceSpec spec;
    spec.serial = kSerial;
    device_ = scene.AddDevice(spec);
    scene.AddChannel(device_, {.ch = 1});
    scene.AddChannel(device_, {.ch = 2});
    ldx::NotificationSettings::Rule rule;
    rule.enable = true;
    rule.mailTo = {"a@x", "b@x"};
    rule.ch = true;
    rule.battery = false;
    settings_.settings.mailFrom = "lodestar@x";
    settings_.settings.mailFromName = "Lodestar";
    settings_.rules = {rule};
  }

  // Reads, checks and stores `body` as the command does, against the
  // latest state as it is now.
  // `logger`: the logger as the command read it, when not now.
  void Post(const std::string& body, bool serverZone = false,
            std::shared_ptr<ldx::Database::LatestLogger::Logger> logger = nullptr) {
    korvex::XmlElement root;
    ParseC5WarnBody(reinterpret_cast<const uint8_t*>(body.data()),
                    static_cast<int64_t>(body.size()), root);
    file_ = ReadC5WarnDataFile(root);
    CheckC5WarnDataFile(file_);
    file_.device.logger = logger != nullptr ? logger : Logger();
    C5WarnStoreContext context;
    context.connection = db();
    context.runTime = kRunTime;
    context.settings = &settings_;
    context.from = u"192.0.2.7";
    context.lookup = Lookup;
    context.mailUsesServerZone = serverZone;
    StoreC5WarnDataFile(file_, context);
  }

  std::shared_ptr<ldx::Database::LatestLogger::Logger> Logger() {
    ldx::Database::LatestLogger query{db(), nullptr, 101215};
    ldx::Database::LatestLogger::Condition condition;
    condition.serials = {kSerial};
    const auto result = query.get(condition);
    EXPECT_EQ(result.loggers.size(), 1u);
    return result.loggers.empty() ? nullptr : result.loggers.front();
  }

  // The messages of the monitor-log records sent so far.
  std::vector<std::string> Records() {
    std::vector<std::string> out;
    while (auto bytes = reader_.Receive(100)) {
      const auto record = MailslotLogRecord::Decode(*bytes);
      if (!record) continue;
      EXPECT_EQ(record->number, static_cast<int32_t>(kSerial));
      EXPECT_EQ(std::u16string(record->text1.data()), u"Store");
      EXPECT_EQ(std::u16string(record->text2.data()), u"192.0.2.7");
      out.push_back(korvex::ToUtf8(record->message.data()));
    }
    return out;
  }

  std::string Status() const {
    return Text("SELECT warning_status FROM t_latest_device_info WHERE device_id = " +
                std::to_string(device_));
  }
  int64_t Count(const std::string& table) const { return Int("SELECT COUNT(*) FROM " + table); }

  testing_support::TempHome home_;
  platform::DatagramReader reader_{kSlotProcToLog};
  int64_t device_ = 0;
  ldx::NotificationSettings settings_;
  C5WarnDataFile file_;
};

TEST_F(C5WarnUpdateDBTest, ChannelWarningIsStoredQueuedAndLogged) {
  Post(kBody);

  EXPECT_EQ(Count("t_warning"), 1);
  EXPECT_EQ(Int("SELECT type * 10 + status FROM t_warning"), 71);
  EXPECT_EQ(Int("SELECT logger_warning_id FROM t_warning"), 7);
  EXPECT_EQ(Int("SELECT value_raw FROM t_warning"), 1305);  // 30.5 C
  EXPECT_EQ(Int("SELECT ch FROM t_warning"), 1);
  EXPECT_EQ(Int("SELECT event_date FROM t_warning"), 1700000200);
  EXPECT_EQ(Int("SELECT request_date FROM t_warning"), kRunTime);
  EXPECT_EQ(Int("SELECT p.type FROM t_warning w JOIN t_ch_property p ON w.ch_property_id = p.id"),
            13);
  EXPECT_EQ(Int("SELECT p.upper_limit_raw FROM t_warning w JOIN t_ch_property p"
                " ON w.ch_property_id = p.id"),
            1300);
  EXPECT_EQ(Text("SELECT d.model || '/' || d.name || '/' || d.time_diff || '/' || d.dst_bias"
                 " FROM t_warning w JOIN t_device_property d ON w.device_property_id = d.id"),
            "Finch WA-29/Store/540/60");
  EXPECT_EQ(Int("SELECT warning_id FROM t_latest_device_info_ch WHERE ch = 1"),
            Int("SELECT id FROM t_warning"));
  EXPECT_EQ(Status(), "1000000000000000");
  EXPECT_EQ(Int("SELECT last_access_date FROM t_latest_device_info"), kRunTime);
  EXPECT_EQ(Count("t_battery"), 0);

  ASSERT_EQ(Count("t_sendmail"), 1);
  EXPECT_EQ(Text("SELECT type || status || send_count || send_date FROM t_sendmail"), "1000");
  EXPECT_EQ(Text("SELECT mail_to || '|' || mail_cc || '|' || mail_bcc || '|' || mail_from || '|' ||"
                 " mail_from_name FROM t_sendmail"),
            "a@x,b@x|||lodestar@x|Lodestar");
  EXPECT_EQ(Text("SELECT subject FROM t_sendmail"), "Warning Store (WA-29: 503A0001)");
  // Dates are shifted by time_diff + std_bias (540 minutes): 09:00 ahead.
  EXPECT_EQ(Text("SELECT body FROM t_sendmail"),
            "Posted 2023-11-15 07:13\n\n"
            "Logger G1/Store/WA-29/503A0001\n\n"
            "[ch1:Temp]\n30.5°C above 30.0°C since 2023-11-15 07:16\n\n"
            "[ch2:Hum]\nnormal\n\n"
            "Battery\n\n"
            "Footer\nEnd\n");
  EXPECT_EQ(Records(), std::vector<std::string>{"Occurrence ch1 503A0001"});
}

TEST_F(C5WarnUpdateDBTest, FollowUpPosts) {
  Post(kBody);
  (void)Records();

  // The same warning again: nothing new, one Progress record, no mail.
  Post(kBody);
  EXPECT_EQ(Count("t_warning"), 1);
  EXPECT_EQ(Count("t_sendmail"), 1);
  EXPECT_EQ(Records(), std::vector<std::string>{"Progress ch1 503A0001"});

  // Back to normal under a new id.
  Post(Replace(Replace(kBody, "state=\"2\"", "state=\"1\""), "<id>7</id>", "<id>65544</id>"));
  EXPECT_EQ(Count("t_warning"), 2);
  EXPECT_EQ(Int("SELECT type * 10 + status FROM t_warning ORDER BY id DESC LIMIT 1"), 242);
  EXPECT_EQ(Int("SELECT logger_warning_id FROM t_warning ORDER BY id DESC LIMIT 1"), 8);
  EXPECT_EQ(Status(), "0000000000000000");
  EXPECT_EQ(Records(), std::vector<std::string>{"Deactivated ch1 503A0001"});
  ASSERT_EQ(Count("t_sendmail"), 2);
  EXPECT_NE(
      Text("SELECT body FROM t_sendmail ORDER BY id DESC LIMIT 1").find("[ch1:Temp]\nended\n"),
      std::string::npos);

  // Channel 1 stops reporting (state 80) under another id: closed with
  // status 3, and all is normal again.
  Post(Replace(Replace(kBody, "state=\"2\"", "state=\"80\""), "<id>7</id>", "<id>9</id>"));
  EXPECT_EQ(Int("SELECT type * 10 + status FROM t_warning ORDER BY id DESC LIMIT 1"), 243);
  EXPECT_EQ(Records(), std::vector<std::string>{"Normal"});
}

TEST_F(C5WarnUpdateDBTest, BatteryWarnings) {
  const std::string normalChannels = Replace(kBody, "state=\"2\"", "state=\"1\"");
  // A battery warning with a channel-only rule: rows, but no mail.
  Post(Replace(normalChannels, "batt state=\"1\"", "batt state=\"2\""));
  EXPECT_EQ(Count("t_battery"), 1);
  EXPECT_EQ(Text("SELECT device_id || '/' || event_date || '/' || battery_raw || '/' || battery ||"
                 " '/' || ext_ps_status || '/' || is_warning_value FROM t_battery"),
            std::to_string(device_) + "/1700000100/-1/5/0/1");
  EXPECT_EQ(Text("SELECT type || '/' || status || '/' || ch || '/' || battery_id FROM t_warning"
                 " WHERE type = 1"),
            "1/1/0/" + std::to_string(Int("SELECT id FROM t_battery")));
  EXPECT_EQ(Status(), "0001000000000000");
  EXPECT_EQ(Int("SELECT battery_id FROM t_latest_device_info"), Int("SELECT id FROM t_battery"));
  EXPECT_EQ(Count("t_sendmail"), 0);
  // Channel 1 posted id 7 against a stored 0: it counts as changed.
  EXPECT_EQ(Records(), (std::vector<std::string>{"Battery occurrence 503A0001"}));

  // Still low: progress only. No battery information (80): never a row, and
  // the stored warning flag is cleared.
  Post(Replace(normalChannels, "batt state=\"1\"", "batt state=\"2\""));
  EXPECT_EQ(Records(), std::vector<std::string>{"Battery progress 503A0001"});
  Post(Replace(normalChannels, "batt state=\"1\"", "batt state=\"80\""));
  EXPECT_EQ(Count("t_battery"), 1);
  EXPECT_EQ(Status(), "0000000000000000");

  // With a battery rule the mail is queued, with the battery lines.
  settings_.rules[0].battery = true;
  Post(Replace(normalChannels, "batt state=\"1\"", "batt state=\"2\""));
  EXPECT_EQ(Count("t_battery"), 2);
  ASSERT_EQ(Count("t_sendmail"), 1);
  EXPECT_NE(Text("SELECT body FROM t_sendmail").find("Battery\nlow since 2023-11-15 07:15\n"),
            std::string::npos);
}

// A copy of a post that waited for the write lock while the first copy was
// stored: the logger the command read before is stale, and the store reads
// it again.
TEST_F(C5WarnUpdateDBTest, TheLoggerIsReadAgainInsideTheTransaction) {
  const auto before = Logger();
  Post(kBody);
  Post(kBody, false, before);
  EXPECT_EQ(Count("t_warning"), 1);
  EXPECT_EQ(Count("t_sendmail"), 1);
  EXPECT_EQ(Records(),
            (std::vector<std::string>{"Occurrence ch1 503A0001", "Progress ch1 503A0001"}));
}

TEST_F(C5WarnUpdateDBTest, ShortStatusIsWrittenBackUnchanged) {
  Sql("UPDATE t_latest_device_info SET warning_status = '1001'");
  Post(Replace(kBody, "batt state=\"1\"", "batt state=\"2\""));
  EXPECT_EQ(Status(), "1001");
  // Character 3 is "1": the posted battery warning is no change.
  EXPECT_EQ(Count("t_battery"), 0);
}

TEST_F(C5WarnUpdateDBTest, ServerZoneOffsetReplacesTheLoggers) {
  {
    const c5test::ScopedTimeZone zone("JST-9");
    // The logger claims UTC-5; the server's zone wins.
    Post(Replace(kBody, "<time_diff>540", "<time_diff>-300"), true);
  }
  EXPECT_EQ(Text("SELECT substr(body, 1, 23) FROM t_sendmail"), "Posted 2023-11-15 07:13");
}

TEST_F(C5WarnUpdateDBTest, AFailureInsideTheTransactionLeavesNothing) {
  Sql("CREATE TRIGGER refuse BEFORE INSERT ON t_sendmail BEGIN SELECT RAISE(ABORT, 'full'); END");
  const int64_t properties = Count("t_ch_property");
  EXPECT_NE(testing_support::ThrownCode([&] { Post(kBody); }), -1);
  EXPECT_EQ(Count("t_warning"), 0);
  EXPECT_EQ(Count("t_ch_property"), properties);
  EXPECT_EQ(Int("SELECT warning_id FROM t_latest_device_info_ch WHERE ch = 1"), 0);
  EXPECT_EQ(Status(), "0000000000000000");
  EXPECT_TRUE(Records().empty());
  // The connection is usable again: nothing was left open.
  Sql("DROP TRIGGER refuse");
  Post(kBody);
  EXPECT_EQ(Count("t_warning"), 1);
}

TEST_F(C5WarnUpdateDBTest, StoredStateMustMatchThePost) {
  using testing_support::ThrownCode;
  Sql("DELETE FROM t_latest_device_info_ch WHERE ch = 2");
  EXPECT_EQ(ThrownCode([&] { Post(kBody); }), c5::kLoggerChannelCount);
  EXPECT_EQ(Count("t_device_property"), 1);  // the new property row was rolled back
}

TEST(C5WarnDataFix, ChannelTypesAndRawWords) {
  struct Case {
    std::u16string unit, value;
    int type;
    uint16_t raw;
    std::u16string shownUnit;
  };
  const Case cases[] = {
      {u"C", u"30.5", 13, 1305, u"°C"}, {u"F", u"86", 14, 1300, u"°F"},
      {u"%", u"45.5", 209, 0, u"%"},    {u"%", u"45", 208, 0, u"%"},
      {u"%", u"", 0, 0, u"%"},          {u"c", u"30", 0, 0, u"c"},
  };
  for (const Case& c : cases) {
    C5WarnDataFile file;
    file.device.serial = kSerial;
    file.device.battery.code = C5WarnDataFile::kBatteryNone;
    C5WarnDataFile::Channel ch;
    ch.num = 1;
    ch.code = C5WarnDataFile::kChUpper;
    ch.unit = c.unit;
    ch.value = c.value;
    file.device.channels = {ch};
    ldx::Database::LatestLogger::Logger logger;
    logger.serial = kSerial;
    logger.channels.resize(1);
    ldx::Database::LatestWarning::WarnInfo latest;
    latest.warning_ids = {0};
    latest.warn_event_dates = {0};
    C5WarnDataFix fix;
    fix.lookup = Lookup;
    fix.fix(file, logger, latest);
    const auto& out = file.device.channels[0];
    EXPECT_EQ(out.type, c.type) << korvex::ToUtf8(c.unit + u" " + c.value);
    if (c.type == 13 || c.type == 14) {
      EXPECT_EQ(out.raw_value, c.raw) << korvex::ToUtf8(c.unit + u" " + c.value);
    }
    EXPECT_EQ(out.unit, c.shownUnit);
  }
}

using C5WarnMailTest = dbtest::DbTest;

TEST_F(C5WarnMailTest, RulesThatQualify) {
  C5WarnDataFile file;
  file.device.serial = kSerial;
  file.device.battery.code = C5WarnDataFile::kBatteryNone;
  C5WarnDataFile::Channel ch;
  ch.num = 1;
  ch.code = C5WarnDataFile::kChUpper;
  ch.state_changed = true;
  file.device.channels = {ch};

  using Rule = ldx::NotificationSettings::Rule;
  auto rule = [](bool enable, std::vector<std::string> to, std::vector<std::string> bcc, bool chs) {
    Rule r;
    r.enable = enable;
    r.mailTo = std::move(to);
    r.mailBcc = std::move(bcc);
    r.ch = chs;
    r.battery = false;
    return r;
  };
  struct Case {
    std::vector<Rule> rules;
    int rows;
  };
  const Case cases[] = {
      {{rule(true, {"a@x"}, {}, true)}, 1},
      {{rule(false, {"a@x"}, {}, true)}, 0},  // disabled
      {{rule(true, {}, {}, true)}, 0},        // no address at all
      {{rule(true, {}, {"c@x"}, true)}, 1},   // Bcc alone is enough
      {{rule(true, {""}, {}, true)}, 1},      // an empty entry still counts
      {{rule(true, {"a@x"}, {}, false)}, 0},  // battery rules only
      {{rule(true, {"a@x"}, {}, true), rule(true, {"b@x"}, {}, true)}, 2},
  };
  C5WarnMail mail;
  for (const Case& c : cases) {
    ldx::NotificationSettings settings;
    settings.rules = c.rules;
    EXPECT_EQ(mail.queue(db(), nullptr, settings, file), c.rows);
  }
}

// The queued mail's subject and the one of the mail sent at once drop the
// same characters: C0 (a header line), DEL and C1 (CSI steers a terminal).
// Their bodies drop them from the device's texts as well, and keep their own
// line breaks.
TEST(C5WarnMail, SubjectsAndBodiesLoseControlCharacters) {
  struct Case {
    std::u16string name, model;
    std::string name_out, model_out;
  };
  const Case cases[] = {
      {u"Store\r\nBcc: x@y", u"WA\t29", "StoreBcc: x@y", "WA29"},
      {u"Store\u009B2J\u001B[0m", u"WA\u007F29\u0085", "Store2J[0m", "WA29"},
      {u"St\u0085ore\u009B", u"WA\u008529", "Store", "WA29"},
      // The neighbours of the C1 range stay.
      {u"K\u00A0\u00E4lte \U0001F9CA", u"WA29", "K\u00A0\u00E4lte \U0001F9CA", "WA29"},
  };
  C5WarnMail mail;
  mail.lookup = Lookup;
  C5WarnProcessor processor({.japanese = true, .from = u"", .mailSwitch = true, .lookup = Lookup});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name_out);
    C5WarnDataFile file;
    C5WarnDataFile::Device& device = file.device;
    device.serial = kSerial;
    device.name = c.name;
    device.model = c.model;
    device.group = c.model;
    C5WarnDataFile::Channel ch;
    ch.num = 1;
    ch.code = C5WarnDataFile::kChNormal;
    ch.name = c.name;
    device.channels = {ch};
    EXPECT_EQ(mail.subject(device), "Warning " + c.name_out + " (" + c.model_out + ": 503A0001)");
    const std::string body = mail.body(file);
    EXPECT_NE(body.find("\n\nLogger " + c.model_out + "/" + c.name_out + "/" + c.model_out +
                        "/503A0001\n\n[ch1:" + c.name_out + "]\nnormal\n"),
              std::string::npos)
        << body;

    ldx::WarnData::Device warnDevice;
    warnDevice.serial = kSerial;
    warnDevice.name = c.name;
    warnDevice.model = c.model;
    // Not the last channel: a normal one writes no monitor-log record.
    warnDevice.channels.resize(2);
    warnDevice.channels[0].name = c.name;
    const C5WarnMailJob job =
        C5WarnMailWorkers::MakeJob(Lookup, kSerial, warnDevice, u"192.0.2.9", true, false);
    EXPECT_EQ(korvex::ToUtf8(job.subject), "Now " + c.name_out + " (" + c.model_out + ")");
    const std::string header = korvex::ToUtf8(processor.mailHeader(warnDevice, kRunTime));
    EXPECT_EQ(header.rfind("Header ", 0), 0u) << header;
    EXPECT_NE(header.find(" " + c.name_out + " " + c.model_out + " 503A0001\r\n"),
              std::string::npos)
        << header;
    EXPECT_EQ(korvex::ToUtf8(processor.channelText(warnDevice, 0, C5WarnProcessor::kNormal)),
              "[ch1:" + c.name_out + "]\r\nnormal\r\n\r\n");
  }
  EXPECT_EQ(korvex::ToUtf8(mail.dateText(0)), "--");
}

}  // namespace
