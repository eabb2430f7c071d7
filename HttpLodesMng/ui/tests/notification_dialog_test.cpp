// The warning-mail settings dialog as a person sees it, under Xvfb, on a
// real settings file, with the test mail through the real mail tool and the
// SMTP sink; screenshots go to LODESTAR_SCREENSHOT_DIR.
#include "HttpLodesMng/ui/notification_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <filesystem>

#include "HttpLodesMng/core/manager_folders.h"
#include "HttpLodesMng/ui/tests/widget_checks.h"
#include "platform/utf.h"
#include "testing/mail_sink.h"
#include "testing/temp_dir.h"

namespace lodesmng {
namespace {

using testing_widgets::Control;
using testing_widgets::Screenshot;
using Rule = ldx::NotificationSettings::Rule;

// Same single QApplication as in the other tests, kept for the whole process.
QApplication& App() {
  static int argc = 1;
  static char name[] = "notification_dialog_test";
  static char* argv[] = {name, nullptr};
  static QApplication* application = new QApplication(argc, argv);
  return *application;
}

class NotificationDialogTest : public ::testing::Test {
 protected:
  NotificationDialogTest() { App(); }

  // A UTF-16 path, because saveFile and loadFile take the wide string's c_str.
  std::u16string settings_path() const {
    return platform::Utf8ToUtf16(dir_.file("Manager_Settings.dat"));
  }

  // Opens the dialog with messages and questions recorded.
  std::unique_ptr<NotificationDialog> Open(const std::string& tool = MAILPROBE_TOOL) {
    auto dialog =
        std::make_unique<NotificationDialog>(dir_.path().string(), tool, &texts_, nullptr);
    dialog->show_message = [this](int id, const std::string&) { messages_.push_back(id); };
    dialog->ask = [this](int id, const std::string&) {
      messages_.push_back(id);
      return answer_;
    };
    dialog->show();
    // Waits until the window is exposed, so clicks and screenshots reach a drawn dialog.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    return dialog;
  }

  testing_support::TempHome home_;
  testing_support::TempDir dir_;
  ManagerTexts texts_;
  std::vector<int> messages_;
  bool answer_ = true;
};

// Opens the dialog on a stored file with ten rules, edits the first row's details, rejects bad
// input, and saves. It then reopens to check OK without a change and Cancel after one.
TEST_F(NotificationDialogTest, ShowsTheFileChecksInputAndSavesEightRules) {
  ldx::NotificationSettings stored;
  stored.settings = {"smtp.example", 25, 0, "", "kept-user", "kept-pwd", "from@example", ""};
  // Ten enabled rules with recipients to0 to to9. The dialog shows only eight rows: row 8 shows
  // to7, and eight rules are saved back.
  for (int i = 0; i < 10; ++i) {
    Rule rule;
    rule.enable = true;
    rule.mailTo = {"to" + std::to_string(i) + "@example"};
    rule.ch = true;
    stored.rules.push_back(rule);
  }
  ASSERT_EQ(stored.saveFile(settings_path().c_str()), 0);
  // The stored flag of 1 shows up as box 1022 ticked.
  ASSERT_TRUE(SetRegistryDword("HttpLodesMng", "EnableWarnMail", 1));

  auto dialog = Open();
  EXPECT_TRUE(Control<QCheckBox>(*dialog, 1022)->isChecked());
  EXPECT_EQ(Control<QLineEdit>(*dialog, 1024)->text(), "smtp.example");
  EXPECT_EQ(Control<QLineEdit>(*dialog, 1065)->text(), "to7@example");
  EXPECT_TRUE(Control<QRadioButton>(*dialog, 1034)->isChecked());
  // Authentication none: no POP3 server, user or password to give.
  EXPECT_FALSE(Control<QLineEdit>(*dialog, 1033)->isEnabled());
  EXPECT_FALSE(Control<QLineEdit>(*dialog, 1038)->isEnabled());
  Screenshot(*dialog, "notification-dialog");

  // The details of row 1: clear the channel warnings in dialog 133.
  QTimer::singleShot(0, [] {
    auto* choice = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(choice, nullptr);
    EXPECT_TRUE(Control<QCheckBox>(*choice, 1056)->isChecked());
    EXPECT_FALSE(Control<QCheckBox>(*choice, 1059)->isVisible());
    // Unticks the box the stored ch showed and ticks 1058. The form's first rule then reads ch
    // false and battery true.
    Control<QCheckBox>(*choice, 1056)->setChecked(false);
    Control<QCheckBox>(*choice, 1058)->setChecked(true);
    choice->accept();
  });
  QTest::mouseClick(Control<QPushButton>(*dialog, 1055), Qt::LeftButton);
  EXPECT_FALSE(dialog->form().rules[0].ch);
  EXPECT_TRUE(dialog->form().rules[0].battery);

  // SMTP authentication needs a user and a password.
  QTest::mouseClick(Control<QRadioButton>(*dialog, 1035), Qt::LeftButton);
  EXPECT_TRUE(Control<QLineEdit>(*dialog, 1033)->isEnabled());
  EXPECT_FALSE(Control<QLineEdit>(*dialog, 1038)->isEnabled());
  // A port of "25a" is refused with message 2131. "00025" passes as 25, but the cleared password
  // is then refused with 2134. The dialog stays open through both.
  Control<QLineEdit>(*dialog, 1026)->setText("25a");
  dialog->accept();
  Control<QLineEdit>(*dialog, 1026)->setText("00025");
  Control<QLineEdit>(*dialog, 1040)->clear();
  dialog->accept();
  EXPECT_EQ(messages_, (std::vector<int>{2131, 2134}));
  EXPECT_TRUE(dialog->isVisible());

  Control<QLineEdit>(*dialog, 1040)->setText("new-pwd");
  // A cleared row 2 is saved as the default rule.
  Control<QLineEdit>(*dialog, 1045)->clear();  // row 2 cleared
  // Clicking 1022 unticks it, which disables the server field and writes 0 under EnableWarnMail on
  // OK.
  Control<QCheckBox>(*dialog, 1022)->click();  // warning mails off
  EXPECT_FALSE(Control<QLineEdit>(*dialog, 1024)->isEnabled());
  dialog->accept();
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  EXPECT_EQ(GetRegistryDword("HttpLodesMng", "EnableWarnMail", 7), 0u);

  // The values are read back from the file rather than from the form, so the checks cover what was
  // written.
  ldx::NotificationSettings saved;
  ASSERT_EQ(saved.loadFile(settings_path().c_str()), 0);
  EXPECT_EQ(saved.settings.smtpPort, 25);
  EXPECT_EQ(saved.settings.mailAuth, 1);
  EXPECT_EQ(saved.settings.pwd, "new-pwd");
  ASSERT_EQ(saved.rules.size(), 8u);
  EXPECT_FALSE(saved.rules[0].enable);
  EXPECT_FALSE(saved.rules[0].ch);
  EXPECT_EQ(saved.rules[0].subject, texts_.Text(2200));
  EXPECT_EQ(saved.rules[1], DefaultNotificationRule());

  // Opened again: OK without a change ends as cancelled; Cancel after a
  // change asks, and No stays.
  messages_.clear();
  // OK with nothing changed ends as Rejected.
  auto again = Open();
  again->accept();
  EXPECT_EQ(again->result(), QDialog::Rejected);
  auto third = Open();
  Control<QLineEdit>(*third, 1024)->setText("changed.example");
  // With answer_ false, the question on Cancel keeps the dialog open. With answer_ true it closes.
  // That makes two questions, both 2152.
  answer_ = false;
  third->reject();
  EXPECT_TRUE(third->isVisible());
  answer_ = true;
  third->reject();
  EXPECT_FALSE(third->isVisible());
  EXPECT_EQ(messages_, (std::vector<int>{2152, 2152}));
}

// Sends a test mail to a local SMTP sink from a dialog with no settings file.
TEST_F(NotificationDialogTest, TestMailReachesTheSinkAndLeavesNoSecret) {
  testing_support::MailSink sink;
  ASSERT_TRUE(SetRegistryDword("HttpLodesMng", "EnableWarnMail", 1));
  // With no settings file yet, message 2121 comes once the dialog is up, and the short wait lets
  // it arrive.
  auto dialog = Open();  // no file yet: 2121 once it is up
  QTest::qWait(50);
  Control<QLineEdit>(*dialog, 1024)->setText("127.0.0.1");
  Control<QLineEdit>(*dialog, 1026)->setText(QString::number(sink.smtp_port()));
  Control<QLineEdit>(*dialog, 1030)->setText("lodestar@example.org");
  Control<QLineEdit>(*dialog, 1043)->setText("ops@example.org");
  std::optional<bool> sent;
  // The callback fills `sent` when the test mail ends. Control 1050 stays disabled until then.
  dialog->test_mail_done = [&](bool ok) { sent = ok; };
  QTest::mouseClick(Control<QPushButton>(*dialog, 1050), Qt::LeftButton);
  EXPECT_FALSE(Control<QPushButton>(*dialog, 1050)->isEnabled());
  Screenshot(*dialog, "notification-dialog-test-mail");
  // Waits up to 30 s for the mail tool's result.
  ASSERT_TRUE(QTest::qWaitFor([&] { return sent.has_value(); }, 30000));
  EXPECT_TRUE(*sent);
  EXPECT_TRUE(Control<QPushButton>(*dialog, 1050)->isEnabled());
  EXPECT_EQ(messages_, (std::vector<int>{2121, 2136, 2142}));
  ASSERT_TRUE(sink.WaitForMails(1, std::chrono::seconds(5)));
  EXPECT_EQ(sink.Mails()[0].recipients, std::vector<std::string>{"ops@example.org"});
  // No temporary settings or mail files are left after the send.
  EXPECT_FALSE(std::filesystem::exists(dir_.file("TmpSettings")));
  EXPECT_FALSE(std::filesystem::exists(dir_.file("mltmp/em_warn_tmp_test")));
  // Nothing was saved by the test.
  EXPECT_FALSE(std::filesystem::exists(dir_.file("Manager_Settings.dat")));
}

}  // namespace
}  // namespace lodesmng
