/*
 * Tests the notification settings form through its whole cycle: a settings model is saved to a
 * temporary file, `LoadNotificationForm` fills a `NotificationForm` from it, `ControlsToSettings`
 * turns the form back into a model, and `NotificationFormChanged` compares that model with what
 * was loaded. The fixture gives each test its own folder and file path, a rule builder and a form
 * that passes validation. Other cases cover a legacy scrambled record, an unreadable file, the
 * order of validation faults and how the typed port is saved.
 */
#include "HttpLodesMng/core/notification_form.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ldx/core/scrambler.h"
#include "platform/utf.h"
#include "testing/temp_dir.h"

namespace lodesmng {
namespace {

using Rule = ldx::NotificationSettings::Rule;

// Each test gets a fresh temporary folder, so files written by one test never reach another.
class NotificationFormTest : public ::testing::Test {
 protected:
  // A nonzero result from `saveFile` is recorded as a failure but does not stop the test.
  std::string Save(const ldx::NotificationSettings& model) {
    EXPECT_EQ(model.saveFile(platform::Utf8ToUtf16(path_).c_str()), 0);
    return path_;
  }
  ldx::NotificationSettings Reload() {
    ldx::NotificationSettings model;
    EXPECT_EQ(model.loadFile(platform::Utf8ToUtf16(path_).c_str()), 0);
    return model;
  }
  // The second `mailTo` address shows that saving keeps only the first recipient, and the copy
  // address shows that copies survive.
  static Rule MakeRule(bool enable, const std::string& to, const std::string& subject) {
    Rule rule;
    rule.enable = enable;
    rule.mailTo = {to, "second@x"};
    rule.mailCc = {"cc@x"};
    rule.subject = subject;
    rule.body = "own body";
    rule.ch = rule.comm = rule.extPs = rule.input = false;  // battery warnings only
    return rule;
  }
  // This is the smallest form that passes validation with authentication left at its default, and
  // each validation case edits one field of it.
  static NotificationForm ValidForm() {
    NotificationForm form;
    form.mail_switch = true;
    form.smtp_addr = "smtp.example";
    form.smtp_port = "25";
    form.mail_from = "from@example";
    return form;
  }

  testing_support::TempDir dir_;
  // `path_` is declared after `dir_`, so it is built after the folder exists; swapping the two
  // members would read an unbuilt `dir_`.
  std::string path_ = dir_.file("Manager_Settings.dat");
  ManagerTexts texts_;
};

TEST_F(NotificationFormTest, LoadsCurrentFileAsStoredAndSavesEightRules) {
  ldx::NotificationSettings stored;
  stored.settings = {"smtp.example", 587, 1, "pop.example", "user", "secret", "from@example", ""};
  // Because `i != 0`, rule 0 is stored switched off, which shows the load keeping the stored
  // switch even though `mail_switch` starts true.
  for (int i = 0; i < 10; ++i)
    stored.rules.push_back(MakeRule(i != 0, "to" + std::to_string(i) + "@x", "own subject"));
  // A rule with no recipient loads as an empty row and is saved as `DefaultNotificationRule()`.
  stored.rules[3].mailTo.clear();
  Save(stored);

  NotificationForm form;
  form.mail_switch = true;
  ASSERT_EQ(LoadNotificationForm(path_, texts_, form), 0);
  EXPECT_TRUE(form.mail_switch);
  EXPECT_EQ(form.smtp_port, "587");
  EXPECT_EQ(form.pwd, "secret");
  EXPECT_EQ(form.mail_auth, 1);
  EXPECT_EQ(form.recipients[0], "to0@x");
  EXPECT_EQ(form.recipients[3], "");
  EXPECT_EQ(form.recipients[7], "to7@x");
  // A current file opens as stored: rule 1 keeps its switch and subject.
  EXPECT_FALSE(form.rules[0].enable);
  EXPECT_EQ(form.rules[0].subject, "own subject");

  // Ten rules in, eight out; rows with a recipient take the switch, the
  // one address and the standard texts, and keep their kinds and copies.
  const ldx::NotificationSettings saved = ControlsToSettings(form, texts_);
  ASSERT_EQ(saved.rules.size(), 8u);
  EXPECT_EQ(saved.settings, stored.settings);
  const Rule& first = saved.rules[0];
  EXPECT_TRUE(first.enable);
  EXPECT_EQ(first.mailTo, std::vector<std::string>{"to0@x"});
  EXPECT_EQ(first.mailCc, std::vector<std::string>{"cc@x"});
  EXPECT_EQ(first.subject, texts_.Text(kStrWarningSubject));
  EXPECT_EQ(first.body, texts_.Text(kStrWarningBody));
  EXPECT_TRUE(first.battery);
  EXPECT_FALSE(first.ch);
  EXPECT_EQ(saved.rules[3], DefaultNotificationRule());
  // The standard texts and the cut from ten rules to eight both differ from what was loaded, so
  // the form reports a change.
  EXPECT_TRUE(NotificationFormChanged(form, texts_));
}

TEST_F(NotificationFormTest, UnchangedFormIsNotAChange) {
  NotificationForm form = ValidForm();
  // Only row 2 has a recipient, and clearing `comm` shows that a row's kinds survive the save and
  // reload.
  form.recipients[2] = "ops@example";
  form.rules[2].comm = false;
  // Saving exactly what the form produces and reopening it gives a baseline where the form and the
  // file agree.
  Save(ControlsToSettings(form, texts_));

  NotificationForm reopened;
  reopened.mail_switch = true;
  ASSERT_EQ(LoadNotificationForm(path_, texts_, reopened), 0);
  EXPECT_FALSE(NotificationFormChanged(reopened, texts_));

  // Turning the switch off disables every row with a recipient.
  reopened.mail_switch = false;
  EXPECT_TRUE(NotificationFormChanged(reopened, texts_));
  EXPECT_FALSE(ControlsToSettings(reopened, texts_).rules[2].enable);
  EXPECT_FALSE(ControlsToSettings(reopened, texts_).rules[2].comm);

  // A cleared recipient saves a default rule, dropping its kinds.
  reopened.mail_switch = true;
  reopened.recipients[2].clear();
  EXPECT_EQ(ControlsToSettings(reopened, texts_).rules[2], DefaultNotificationRule());
}

TEST_F(NotificationFormTest, LegacyRecordOpensWithRuleOneEnabledAndStandardTexts) {
  // The older binary form: 128-byte texts, little-endian numbers.
  std::vector<uint8_t> record(4096, 0);
  auto text = [&](size_t offset, const std::string& value) {
    std::memcpy(record.data() + offset, value.data(), value.size());
  };
  text(0, "smtp.old");
  // The port is the single low byte 25 of a little-endian number, and it is read back as "25".
  record[128] = 25;
  text(260, "from@old");
  text(908, "first@old");
  // The output buffer is 64 bytes longer than the record, and `n` is the length actually written
  // to the file.
  std::vector<uint8_t> scrambled(record.size() + 64);
  const int n = korvex::Scramble(record, scrambled, "zkpwmtrafqe", "vmkqrp8");
  ASSERT_GT(n, 0);
  std::ofstream(path_, std::ios::binary)
      .write(reinterpret_cast<const char*>(scrambled.data()), n);

  NotificationForm form;
  ASSERT_EQ(LoadNotificationForm(path_, texts_, form), 0);
  EXPECT_EQ(form.smtp_addr, "smtp.old");
  EXPECT_EQ(form.smtp_port, "25");
  EXPECT_EQ(form.recipients[0], "first@old");
  // A legacy record turns rule 1 on and puts the standard texts both in the form and in
  // `form.loaded`.
  EXPECT_TRUE(form.rules[0].enable);
  EXPECT_EQ(form.rules[0].subject, texts_.Text(kStrWarningSubject));
  EXPECT_EQ(form.rules[0].body, texts_.Text(kStrWarningBody));
  EXPECT_EQ(form.loaded.rules.at(0).subject, texts_.Text(kStrWarningSubject));
}

TEST_F(NotificationFormTest, UnreadableFileLeavesEmptyFieldsAndDefaultRules) {
  std::ofstream(path_) << "not a settings file";
  NotificationForm form;
  form.mail_switch = true;
  form.smtp_addr = "left over";
  // A failed load clears the text fields but leaves `mail_switch` as the caller set it.
  EXPECT_NE(LoadNotificationForm(path_, texts_, form), 0);
  EXPECT_TRUE(form.mail_switch);
  EXPECT_EQ(form.smtp_addr, "");
  for (const Rule& rule : form.rules) EXPECT_EQ(rule, DefaultNotificationRule());
  // Saving then writes a complete file, which differs from the empty load.
  EXPECT_TRUE(NotificationFormChanged(form, texts_));
}

TEST_F(NotificationFormTest, ValidationNamesTheFirstFault) {
  // `message` is 0 when the edited form passes, otherwise it is the text id of the first fault
  // found.
  struct Case {
    void (*edit)(NotificationForm&);
    int message;
  };
  // The order of the cases gives the order of checks: server, then port (1 to 65535, leading zeros
  // allowed, too-long numbers rejected), then sender. Auth 1 then needs a user and a password, and
  // auth 2 needs a POP3 server before those.
  const Case cases[] = {
      {[](NotificationForm&) {}, 0},
      {[](NotificationForm& f) { f.smtp_addr.clear(); }, kStrSmtpServerMissing},
      {[](NotificationForm& f) { f.smtp_addr = " "; }, 0},  // blanks count as text
      {[](NotificationForm& f) { f.smtp_port = "25a"; }, kStrSmtpPortInvalid},
      {[](NotificationForm& f) { f.smtp_port = "0"; }, kStrSmtpPortInvalid},
      {[](NotificationForm& f) { f.smtp_port = "65536"; }, kStrSmtpPortInvalid},
      {[](NotificationForm& f) { f.smtp_port = "99999999999999"; }, kStrSmtpPortInvalid},
      {[](NotificationForm& f) { f.smtp_port = ""; }, kStrSmtpPortInvalid},
      {[](NotificationForm& f) { f.smtp_port = "-25"; }, kStrSmtpPortInvalid},
      {[](NotificationForm& f) { f.smtp_port = "00025"; }, 0},
      {[](NotificationForm& f) { f.smtp_port = "65535"; }, 0},
      {[](NotificationForm& f) { f.mail_from.clear(); }, kStrSenderMissing},
      {[](NotificationForm& f) { f.mail_auth = 1; }, kStrUserMissing},
      {[](NotificationForm& f) { f.mail_auth = 1; f.user = "u"; }, kStrPasswordMissing},
      {[](NotificationForm& f) { f.mail_auth = 1; f.user = "u"; f.pwd = "p"; }, 0},
      {[](NotificationForm& f) { f.mail_auth = 2; f.user = "u"; f.pwd = "p"; }, kStrPop3ServerMissing},
      {[](NotificationForm& f) { f.mail_auth = 2; f.pop3_addr = "pop"; }, kStrUserMissing},
      {[](NotificationForm& f) { f.mail_auth = 2; f.pop3_addr = "pop"; f.user = "u"; },
       kStrPasswordMissing},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    NotificationForm form = ValidForm();
    cases[i].edit(form);
    EXPECT_EQ(ValidateNotificationInput(form), cases[i].message) << "case " << i;
  }
}

// Saving reads the port's leading digits, so "25a" saves as 25 and "" or "x" as 0, even though
// validation rejects them.
TEST_F(NotificationFormTest, PortIsSavedFromItsLeadingDigits) {
  // Authentication none keeps the user and password it was given.
  NotificationForm form = ValidForm();
  form.user = "u";
  form.pwd = "p";
  for (const auto& [typed, saved] :
       std::vector<std::pair<std::string, int>>{{"00025", 25}, {"25a", 25}, {"", 0}, {"x", 0}}) {
    form.smtp_port = typed;
    const ldx::NotificationSettings model = ControlsToSettings(form, texts_);
    EXPECT_EQ(model.settings.smtpPort, saved) << typed;
    // With auth 0 the password is still written, so switching authentication off does not erase
    // stored credentials.
    EXPECT_EQ(model.settings.pwd, "p");
  }
}

}  // namespace
}  // namespace lodesmng
