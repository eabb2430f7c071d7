// Writes the binary seeds of the fuzz corpora from the tests' own builders:
// a base unit's settings body, a registration image, command frames,
// notification settings files, chart continuation keys, monitoring and
// recorded-data documents.
//
//   fuzz_write_seeds <fuzz/corpus folder>
#include <cstdio>
#include <fstream>
#include <string>

#include "LdxComApi/apiChart/chart_data_key.h"
#include "LdxKestrel/settings/tests/settings_test_support.h"
#include "LdxFinchw/tests/finchw_test_support.h"
#include "LdxKestrel/testing/kestrel_requests.h"
#include "LdxKestrel/testing/warn_bodies.h"
#include "ldx/core/notification_settings.h"

namespace {

// Writes the bytes to a file made or truncated at path; the corpus subfolders must already exist,
// and the stream closes when this statement ends.
void Write(const std::string& path, const korvex::com::Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  // Takes exactly one argument, the corpus folder; anything else prints the usage and exits with
  // 2.
  if (argc != 2) {
    fprintf(stderr, "usage: fuzz_write_seeds <corpus folder>\n");
    return 2;
  }
  using namespace settings_testing;
  const std::string corpus = argv[1];
  // Two groups with three remote units in all, so the settings body and the registration image
  // hold more than one group.
  SettingsSpec two_groups;
  two_groups.groups = {{"G1", {PipitA(kPipitA2Serial, "a"), PipitE(kPipitESerial, 3, "e")}},
                       {"G2", {PipitA(kPipitA1Serial, "b")}}};
  Write(corpus + "/kestrel_settings/settings_body", Body(SettingsSpec{}));
  Write(corpus + "/kestrel_settings/settings_body_two_groups", Body(two_groups));

  korvex::com::Bytes image = RegistrationImage(two_groups.groups);
  image.insert(image.begin(), 7);  // the target's chunk-size byte: 29-byte chunks
  Write(corpus + "/reg_info/two_groups", image);
  korvex::com::Bytes single = RegistrationImage(SettingsSpec{}.groups);
  // 255 makes the target's chunk 1 + 255 * 4 = 1021 bytes, so an image of at most that size
  // reaches the parser in one call.
  single.insert(single.begin(), 255);
  Write(corpus + "/reg_info/one_group_one_chunk", single);

  Write(corpus + "/tcmd_frame/elogs", TextFrame("ELOGS", {{"ACT", "1"}}));
  Write(corpus + "/tcmd_frame/rdtim_answer",
        TextFrame("RDTIM", {{"STATUS", kOk}, {"UTC", "1700000000"}, {"ZONE", "+0900"}}));

  ldx::NotificationSettings notification;
  korvex::com::Bytes bytes;
  // A default-constructed object gives the seed for settings with nothing filled in.
  notification.toBytes(bytes);
  Write(corpus + "/notification_settings/default", bytes);
  ldx::NotificationSettings::Settings smtp;
  smtp.smtpAddr = "mail.example.org";
  smtp.smtpPort = 587;
  smtp.mailAuth = 1;
  smtp.user = "user";
  smtp.pwd = "secret";
  smtp.mailFrom = "server@example.org";
  smtp.mailFromName = "Server";
  ldx::NotificationSettings::Rule rule;
  rule.enable = true;
  rule.mailTo = {"a@example.org", "b@example.org"};
  rule.mailCc = {"c@example.org"};
  rule.subject = "Warning";
  rule.body = "A warning came.";
  rule.battery = rule.ch = true;
  ldx::NotificationSettings filled;
  filled.settings = smtp;
  // One filled rule and one default rule, so the file holds two rules of different content.
  filled.rules = {rule, ldx::NotificationSettings::Rule{}};
  // bytes still holds the default file; clearing it makes the second seed hold only what filled
  // writes.
  bytes.clear();
  filled.toBytes(bytes);
  Write(corpus + "/notification_settings/smtp_and_rules", bytes);

  using namespace kestrel_testing;
  MoniRemote remote;
  remote.channels = {Recorded(1765000000, 12, 4)};
  MoniDocument monitoring;
  monitoring.groups = {MoniGroup{1, "G1", {remote}}};
  Write(corpus + "/moni_document/one_channel", TextBytes(monitoring.xml()));
  QszDocument recorded;
  recorded.channels = {Records(1765000000, 20, 5)};
  Write(corpus + "/rec_body/recorded_data", TextBytes(recorded.xml()));
  Write(corpus + "/rec_body/push", TextBytes(PushDocument(kPipitA1Serial, "door", 3)));

  // Targets that read several bodies take the reader's number first.
  auto selected = [](uint8_t reader, korvex::com::Bytes body) {
    body.insert(body.begin(), reader);
    return body;
  };
  Write(corpus + "/kestrel_state_warn/state", selected(0, TextFrame("EMONR", {{"STATUS", kOk}})));
  Write(corpus + "/kestrel_state_warn/warning",
        selected(1, TextBytes(warn_testing::WarnDoc().xml())));
  Write(corpus + "/finchw_bodies/c3", selected(0, TextBytes(finchw_test::C3Doc().Xml())));
  Write(corpus + "/finchw_bodies/c4",
        selected(1, TextBytes(finchw_test::SampleC4Data(0x50180001).bytes)));
  Write(corpus + "/finchw_bodies/c4_finchb",
        selected(2, TextBytes(finchw_test::SampleC4Data(0x50180002).bytes)));
  Write(corpus + "/finchw_bodies/c4_fincha",
        selected(3, TextBytes(finchw_test::SampleC4DataFinchA(0x50180003).bytes)));

  // Clear texts in the form the chart key parser reads: the prefix, then comma-separated ids.
  const std::pair<const char*, const char*> keys[] = {{"three_ids", "ChartDataKey:12,15,16"},
                                                      {"one_id", "ChartDataKey:1"}};
  for (const auto& [file, clear] : keys) {
    std::string key;
    // A default ChartKeyPair, as the chart_key target builds, so each seed is a key that target
    // can decode.
    comapi::ChartDataKey::encode(clear, key, comapi::ChartKeyPair{});
    Write(corpus + "/chart_key/" + file, TextBytes(key));
  }
  return 0;
}
