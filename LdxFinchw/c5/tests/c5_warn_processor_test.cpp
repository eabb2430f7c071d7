// Warning posts of the FINCH-W, FINCH-N and Finch-b loggers stored post after
// post on a version-8 database: the events, their rows, the latest state,
// the monitor-log records and the mail text.
#include "LdxFinchw/c5/c5_warn_processor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "LdxFinchw/c5/error_codes.h"
#include "LdxFinchw/c5/tests/c5_warn_body.h"
#include "ldx/core/mailslot_log_record.h"
#include "ldx/plugin/db/tests/db_test_support.h"
#include "platform/datagram.h"
#include "testing/ldx_code.h"

namespace {

using c5test::Lookup;
using c5test::Replace;

constexpr uint32_t kSerial12 = 0x50180001;  // a model-12 logger
// Passed to run as the request time and expected back as request_date.
constexpr int64_t kNow = 1700001000;

// Channel 1 in state 2 with id 5, 86 F over 80; channel 2 normal.
std::string Body(const std::string& ch1State = "2", const std::string& ch1Id = "5",
                 const std::string& batt = "") {
  // ch1State and ch1Id fill in channel 1's state and id. batt, when given, is inserted just before
  // channel 1.
  return "<?xml version=\"1.0\"?><file format=\"warning\" version=\"1.00\">"
         "<prms><created_time>1700000000</created_time><time_diff>540</time_diff>"
         "<std_bias>0</std_bias><dst_bias>0</dst_bias></prms>"
         "<device serial=\"50180001\" model=\"L-12\" name=\"Cellar\">" +
         batt + "<ch num=\"1\" state=\"" + ch1State +
         "\"><name>Temp</name><unix_time>1700000200</unix_time><id>" + ch1Id +
         "</id><value>86</value><unit>F</unit><upper_limit>80</upper_limit>"
         "<lower_limit></lower_limit></ch>"
         "<ch num=\"2\" state=\"1\"><name>Hum</name><unix_time></unix_time><id></id>"
         "<value>45</value><unit>%</unit><upper_limit></upper_limit><lower_limit></lower_limit>"
         "</ch></device></file>\r\n";
}

std::string Batt(const std::string& state) {
  // A battery element with a fixed time and value; only its state varies between posts.
  return "<batt state=\"" + state + "\"><unix_time>1700000100</unix_time><value>1</value></batt>";
}

// Each test runs its posts one after another on DbTest's database and reads the tables back with
// Text, Int and Count. reader_ collects the monitor-log records that the processor sends.
class C5WarnProcessorTest : public dbtest::DbTest {
 protected:
  // Runs one post; returns the processor for its mail text and flags.
  C5WarnProcessor Post(const std::string& body, bool mailSwitch = true) {
    // Texts come from c5test::Lookup, which yields an empty string for any key not in kTexts.
    C5WarnProcessor processor(
        {.japanese = true, .from = u"192.0.2.9", .mailSwitch = mailSwitch, .lookup = Lookup});
    const auto* data = reinterpret_cast<const uint8_t*>(body.data());
    // The post is passed as the byte range [data, data + size) with kNow as its request time. Any
    // exception propagates to ThrownCode.
    processor.run(db(), nullptr, data, data + body.size(), kNow);
    return processor;
  }

  std::vector<std::string> Records() {
    std::vector<std::string> out;
    while (auto bytes = reader_.Receive(100)) {
      if (const auto record = MailslotLogRecord::Decode(*bytes)) {
        out.push_back(korvex::ToUtf8(record->message.data()));
      }
    }
    return out;
  }

  // "type/status/logger_warning_id" of the newest warning row.
  std::string Newest() const {
    return Text(
        "SELECT type || '/' || status || '/' || logger_warning_id FROM t_warning"
        " ORDER BY id DESC LIMIT 1");
  }
  int64_t Count(const std::string& table) const { return Int("SELECT COUNT(*) FROM " + table); }

  testing_support::TempHome home_;
  platform::DatagramReader reader_{kSlotProcToLog};
};

TEST_F(C5WarnProcessorTest, FirstWarningRegistersTheLoggerAndOpensTheWarning) {
  // In JST-9 the event time 1700000200, which is 22:16:40 UTC on 2023-11-14, shows as 2023-11-15
  // 07:16:40 in the mail.
  const c5test::ScopedTimeZone zone("JST-9");  // dates are the server's local time
  const C5WarnProcessor p = Post(Body());
  EXPECT_EQ(Text("SELECT serial FROM t_device"), "50180001");
  // The first post registers the device, then opens a row whose logger_warning_id is the posted id
  // 5.
  EXPECT_EQ(Newest(), "7/1/5");
  EXPECT_EQ(Int("SELECT value_raw FROM t_warning"), 1300);  // 86 F
  EXPECT_EQ(Int("SELECT ch FROM t_warning"), 1);
  EXPECT_EQ(Int("SELECT event_date FROM t_warning"), 1700000200);
  EXPECT_EQ(Int("SELECT request_date FROM t_warning"), kNow);
  // warning_status has one character per flag, 16 in all. Channel 1's open warning sets the first
  // character, and BatteryEvents shows the battery on the fourth.
  EXPECT_EQ(Text("SELECT warning_status FROM t_latest_device_info"), "1000000000000000");
  EXPECT_EQ(Int("SELECT has_warning_setting FROM t_latest_device_info"), 1);
  // Channel 1 points at its open warning row, while normal channel 2 points at none.
  EXPECT_EQ(Int("SELECT warning_id FROM t_latest_device_info_ch WHERE ch = 1"),
            Int("SELECT id FROM t_warning"));
  EXPECT_EQ(Int("SELECT warning_id FROM t_latest_device_info_ch WHERE ch = 2"), 0);
  EXPECT_EQ(Int("SELECT p.type FROM t_latest_device_info_ch c JOIN t_ch_property p"
                " ON c.ch_property_id = p.id WHERE c.ch = 2"),
            208);
  EXPECT_EQ(Count("t_battery"), 1);  // the placeholder every warning row names
  EXPECT_EQ(Int("SELECT battery_raw FROM t_battery"), -1);
  EXPECT_EQ(Records(), std::vector<std::string>{"Occurrence ch1 50180001"});
  EXPECT_TRUE(p.channelEvent());
  EXPECT_FALSE(p.batteryEvent());
  const std::string mail = korvex::ToUtf8(p.mailText());
  // Channel 1's line is the Upper format filled with 86, F, 80, F and the local date; channel 2
  // gets the Normal text under its caption.
  EXPECT_EQ(mail.substr(mail.find("[ch1")),
            "[ch1:Temp]\r\n86F above 80F since 2023-11-15 07:16:40\r\n\r\n"
            "[ch2:Hum]\r\nnormal\r\n\r\nEnd of mail.");
  // The mail starts with the WarnMailFormat header, which names the device, the model and the
  // serial in %08X form.
  EXPECT_EQ(mail.rfind("Header ", 0), 0u);
  EXPECT_NE(mail.find(" Cellar L-12 50180001\r\n"), std::string::npos);
}

TEST_F(C5WarnProcessorTest, FollowUpPostsGiveTheirEvents) {
  Post(Body());
  const int64_t first = Int("SELECT id FROM t_warning");
  (void)Records();

  // Same id: continues, no row, the channel keeps the open warning.
  EXPECT_FALSE(Post(Body()).mailText().empty());
  EXPECT_EQ(Count("t_warning"), 1);
  EXPECT_EQ(Int("SELECT warning_id FROM t_latest_device_info_ch WHERE ch = 1"), first);
  // The repeated id 5 gives Progress instead of Occurrence, and mail text is still produced.
  EXPECT_EQ(Records(), std::vector<std::string>{"Progress ch1 50180001"});

  // Another id: a mismatch, and a new warning.
  Post(Body("2", "6"));
  EXPECT_EQ(Newest(), "7/1/6");
  EXPECT_EQ(Records(),
            (std::vector<std::string>{"Warning ID mismatch.", "Occurrence ch1 50180001"}));

  // Back to normal.
  Post(Body("1", "6"));
  // A normal state closes the warning with a row of type 8 and status 2 that keeps id 6, and
  // clears channel 1's status flag.
  EXPECT_EQ(Newest(), "8/2/6");
  EXPECT_EQ(Text("SELECT warning_status FROM t_latest_device_info"), "0000000000000000");
  EXPECT_EQ(Records(), std::vector<std::string>{"Deactivated ch1 50180001"});

  // Open again, then a post with ids elsewhere but none on channel 1: the
  // open warning ends without a number.
  Post(Body("2", "7"));
  Post(Replace(Body("1", ""), "<id></id><value>45", "<id>1</id><value>45"));
  // Channel 2's id 1 is what makes ids present in this post; with no id anywhere the channel part
  // is skipped, as WithoutIdsTheChannelPartIsSkipped shows.
  EXPECT_EQ(Newest(), "8/3/0");

  // A sensor-recovery row on top is passed over: the decision uses the row
  // below it.
  Post(Body("2", "9"));
  // Adds a row of type 12 and status 12 for channel 1 on top of the open row, taking device_id
  // from an existing row.
  Sql("INSERT INTO t_warning(device_id, device_property_id, type, status, event_date,"
      " request_date, ch, ch_property_id, logger_warning_id, value_raw, created_at, updated_at)"
      " SELECT device_id, 1, 12, 12, 0, 0, 1, 1, 0, 0, 0, 0 FROM t_warning LIMIT 1");
  (void)Records();
  Post(Body("2", "9"));
  // Id 9 matches the row below the inserted one, so the post continues that warning instead of
  // opening another.
  EXPECT_EQ(Records(), std::vector<std::string>{"Progress ch1 50180001"});
}

TEST_F(C5WarnProcessorTest, BatteryEvents) {
  const std::string normal = Body("1", "");
  EXPECT_TRUE(Post(Replace(normal, "<ch num=\"1\"", Batt("2") + "<ch num=\"1\"")).batteryEvent());
  // A battery warning is a row of type 1 and status 1 on channel 0, and its flag is the fourth
  // status character.
  EXPECT_EQ(Text("SELECT type || '/' || status || '/' || ch FROM t_warning"), "1/1/0");
  EXPECT_EQ(Text("SELECT warning_status FROM t_latest_device_info"), "0001000000000000");
  EXPECT_EQ(Records(), std::vector<std::string>{"Battery occurrence 50180001"});
  Post(Replace(normal, "<ch num=\"1\"", Batt("2") + "<ch num=\"1\""));
  // A repeated battery warning adds no row, only a progress record.
  EXPECT_EQ(Count("t_warning"), 1);
  EXPECT_EQ(Records(), std::vector<std::string>{"Battery progress 50180001"});
  Post(Replace(normal, "<ch num=\"1\"", Batt("1") + "<ch num=\"1\""));
  // Battery state 1 closes the warning with a row of type 2 and status 2, and clears the flag.
  EXPECT_EQ(Newest(), "2/2/0");
  EXPECT_EQ(Text("SELECT warning_status FROM t_latest_device_info"), "0000000000000000");
  EXPECT_EQ(Records(), std::vector<std::string>{"Battery deactivated 50180001"});
}

TEST_F(C5WarnProcessorTest, WithoutIdsTheChannelPartIsSkipped) {
  // A device status under 16 characters is padded.
  const C5WarnProcessor p =
      Post(Replace(Body("2", ""), "<ch num=\"1\"", Batt("1") + "<ch num=\"1\""));
  // Channel 1 is in state 2, but no channel has an id, so no warning row and no channel info row
  // is written; the battery is normal too.
  EXPECT_EQ(Count("t_warning"), 0);
  EXPECT_EQ(Count("t_latest_device_info_ch"), 0);
  EXPECT_EQ(Text("SELECT warning_status FROM t_latest_device_info"), "0000000000000000");
  EXPECT_TRUE(p.mailText().empty());  // nothing deserved a mail
  EXPECT_TRUE(Records().empty());
}

TEST_F(C5WarnProcessorTest, MailSwitchOffSameRowsNoText) {
  // With the switch off, the rows are the same as with it on; only the mail text stays empty.
  const C5WarnProcessor p = Post(Body(), false);
  EXPECT_EQ(Newest(), "7/1/5");
  EXPECT_TRUE(p.mailText().empty());
}

TEST_F(C5WarnProcessorTest, RefusedPostsStoreNothing) {
  using testing_support::ThrownCode;
  const std::string third =
      Replace(Body(), "</device>",
              "<ch num=\"3\" state=\"2\"><name>X</name><unix_time>1</unix_time><id>1</id>"
              "<value>1</value><unit>C</unit><upper_limit>0</upper_limit><lower_limit/></ch>"
              "</device>");
  // A third channel, a second device, an unclosed device and a channel warning without a time are
  // each refused. The loop below checks that none of them left a row in any table.
  EXPECT_EQ(ThrownCode([&] { Post(third); }), c5::kThirdChannel);
  const std::string twoDevices =
      Replace(Body(), "</file>", "<device serial=\"50180002\" model=\"m\" name=\"n\"/></file>");
  EXPECT_EQ(ThrownCode([&] { Post(twoDevices); }), c5::kTooManyDevices);
  EXPECT_EQ(ThrownCode([&] { Post(Replace(Body(), "</device>", "")); }), 101374);
  EXPECT_EQ(ThrownCode([&] {
              Post(Replace(Body(), "<unix_time>1700000200</unix_time>", "<unix_time></unix_time>"));
            }),
            c5::kChannelWarningIncomplete);
  for (const char* table : {"t_device", "t_warning", "t_latest_device_info", "t_battery"}) {
    EXPECT_EQ(Count(table), 0) << table;
  }
}

TEST(C5WarnProcessor, WarnMailSwitchIsReadNeverCreated) {
  testing_support::TempHome home;
  const std::string config = std::getenv("XDG_CONFIG_HOME");
  const auto file =
      std::filesystem::path(config) / "Korvex Corporation" / "HttpLodesSys" / "HttpLodesMng.conf";
  // Reads the settings file under XDG_CONFIG_HOME. While the file is missing the answer is false,
  // and the file is not created.
  EXPECT_FALSE(C5WarnProcessor::IsWarnMailEnabled(u"korvex"));
  EXPECT_FALSE(std::filesystem::exists(file));
  std::filesystem::create_directories(file.parent_path());
  for (const auto& [content, enabled] :
       std::vector<std::pair<std::string, bool>>{{"EnableWarnMail=1\n", true},
                                                 {"EnableWarnMail=0\n", false},
                                                 {"Other=1\n", false},
                                                 {"EnableWarnMail=yes\n", false}}) {
    // Only the exact value 1 enables mail; 0, yes or a missing key all give false.
    std::ofstream(file) << content;
    EXPECT_EQ(C5WarnProcessor::IsWarnMailEnabled(u"korvex"), enabled) << content;
  }
  std::ofstream(file) << "EnableWarnMail=1\n";
  EXPECT_FALSE(C5WarnProcessor::IsWarnMailEnabled(u"tirlo"));  // another company's key
}

}  // namespace
