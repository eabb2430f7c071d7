// The test mail of the warning-mail settings: the settings being edited are
// written to a file of their own, the mail tool is started once on them,
// and its log is polled until it ends. Nothing waits here: the dialog polls
// Ended() from its timer, so the window stays responsive.
//
// Files, in the data folder: "TmpSettings" (the settings under test, 0600),
// and in "mltmp" the body, input and log files with the suffix "_test". The
// input file and TmpSettings hold the password: both are removed when the
// test ends, on every path (also when the object is destroyed early). The
// body and the log stay for the operator to look at.
//
// One object serves one test on one thread.
#pragma once

#include <memory>
#include <string>

#include "HttpLodesMng/core/manager_texts.h"
#include "ldx/core/mailprobe_client.h"
#include "ldx/core/notification_settings.h"

namespace lodesmng {

class TestMail {
 public:
  TestMail(std::string data_folder, std::string tool_path, const ManagerTexts& texts);
  ~TestMail();
  TestMail(const TestMail&) = delete;
  TestMail& operator=(const TestMail&) = delete;

  // Starts the tool on `settings`. True when it runs; else `message` is
  // the text to show and nothing is left behind.
  bool Start(const ldx::NotificationSettings& settings, std::string& message);

  // Whether the tool's log has ended; looks once, does not wait.
  bool Ended();

  // Ends the test: reads the log (a log that never ended counts as a
  // failure), removes the files that hold the password, and gives the text
  // to show. True when the log reports the mail as sent.
  bool Finish(std::string& message);

  std::string settings_path() const { return data_folder_ + "/TmpSettings"; }
  std::string mltmp_file(const char* stem) const;

 private:
  void RemoveSecrets();

  std::string data_folder_;
  std::string tool_path_;
  const ManagerTexts& texts_;
  std::unique_ptr<MailprobeClient> client_;
  bool ended_ = false;
};

// The recipients of a test mail: the first address of every enabled rule
// that has one, in rule order, separated by ",".
std::string TestMailRecipients(const ldx::NotificationSettings& settings);

}  // namespace lodesmng
