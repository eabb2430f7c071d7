// A fresh installation, as the operator meets it: the default warning-mail
// settings file of the installation, one recipient typed into the manager's
// warning-mail form, a base unit posting a warning to the real host, and the
// manager's sender mailing it with the real mail tool to the SMTP sink.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "HttpLodesMng/core/mail_sender.h"
#include "HttpLodesMng/core/notification_form.h"
#include "LdxKestrel/testing/warn_bodies.h"
#include "testing/mail_sink.h"
#include "tests/kestrel_server.h"

namespace system_test {
namespace {

using kestrel_testing::SettingsPost;
using kestrel_testing::SettingsSpec;
using settings_testing::Bytes;
using settings_testing::PipitA;
using warn_testing::Ch;
using warn_testing::WarnDoc;

class ManagerWarningMailTest : public KestrelServerTest {};

TEST_F(ManagerWarningMailTest, ARecipientTypedIntoAFreshInstallationGetsABaseUnitWarning) {
  testing_support::MailSink sink;
  lodesmng::ManagerTexts texts;
  lodesmng::NotificationForm form;
  form.mail_switch = true;
  const std::string settings = notificationSettings().string();  // the installation's default
  ASSERT_EQ(lodesmng::LoadNotificationForm(settings, texts, form), 0);
  form.smtp_addr = "127.0.0.1";
  form.smtp_port = std::to_string(sink.smtp_port());
  form.mail_from = "lodestar@example.org";
  form.recipients[0] = "ops@example.org";
  ASSERT_EQ(lodesmng::ValidateNotificationInput(form), 0);
  const ldx::NotificationSettings saved = lodesmng::ControlsToSettings(form, texts);
  ASSERT_EQ(saved.saveFile(platform::Utf8ToUtf16(settings).c_str()), 0);
  const auto& rule = saved.rules.front();
  EXPECT_TRUE(rule.enable && rule.battery && rule.comm && rule.ch && rule.extPs && rule.input);

  const std::string catalogue = (root_ / "texts.txt").string();
  std::ofstream(catalogue) << warn_testing::kTestCatalogue;
  StartServer(catalogue);
  SettingsSpec spec;
  auto unit = PipitA(warn_testing::kUnitSerial, "Unit A");
  unit.edit = [](Bytes& b) { b[12] = b[13] = 13; };
  spec.groups = {{"G1", {unit}}};
  ASSERT_EQ(Send(SettingsPost(spec, 1, 1)).status, 200);
  WarnDoc doc;
  Ch ch;
  ch.state = "2";
  doc.devices[0].chs = {ch};
  doc.devices[0].comm.reset();
  KestrelRequest request;
  request.type = "postWarnings";
  request.serial = warn_testing::kBaseSerial;
  request.counters(1, 1);
  request.contentType = "text/xml";
  request.body = doc.xml();
  ASSERT_EQ(Send(request).status, 200);
  ASSERT_EQ(Dump("SELECT type, status, mail_to FROM t_sendmail"), "1,0,ops@example.org");

  lodesmng::MailSender::Options options;
  options.data_folder = data_.string();
  options.tool_path = BinDir() + "/Mailprobe";
  options.log = [](int, const std::string&) {};
  lodesmng::MailSender sender(options, texts);
  sender.RunRound();
  ASSERT_EQ(sink.Mails().size(), 1u);
  EXPECT_EQ(sink.Mails().front().recipients, std::vector<std::string>{"ops@example.org"});
  EXPECT_EQ(sink.Mails().front().mail_from, "lodestar@example.org");
  EXPECT_EQ(Dump("SELECT status, send_count FROM t_sendmail"), "10,1");
}

}  // namespace
}  // namespace system_test
