/*
 * Runs one test mail in three steps: Start writes the settings under test and the body, then has
 * the mail tool send once; Ended is polled; Finish reads the tool's log and picks the text to
 * show. RemoveSecrets runs on every failing path of Start, in Finish and in the destructor.
 */
#include "HttpLodesMng/core/test_mail.h"

#include <filesystem>
#include <system_error>

#include "platform/atomic_file.h"
#include "platform/fs.h"
#include "platform/utf.h"

namespace lodesmng {
namespace {

// String ids passed to texts_.Text and texts_.Format.
enum : int {
  kStrTestBody = 1050,
  kStrTestSubject = 1051,
  kStrFileWriteFailed = 2122,
  kStrInputNotWritten = 2137,
  kStrSettingsNotRead = 2138,
  kStrToolNotStarted = 2139,
  kStrTestFailed = 2140,
  kStrCheckSettings = 2141,
  kStrTestSent = 2142,
};

}  // namespace

std::string TestMailRecipients(const ldx::NotificationSettings& settings) {
  std::string recipients;
  for (const auto& rule : settings.rules) {
    // Only a rule's first address counts. Example: rules a (enabled), b (disabled), c (enabled)
    // give "a,c".
    if (!rule.enable || rule.mailTo.empty() || rule.mailTo.front().empty()) continue;
    if (!recipients.empty()) recipients += ',';
    recipients += rule.mailTo.front();
  }
  return recipients;
}

TestMail::TestMail(std::string data_folder, std::string tool_path, const ManagerTexts& texts)
    : data_folder_(std::move(data_folder)), tool_path_(std::move(tool_path)), texts_(texts) {}

TestMail::~TestMail() { RemoveSecrets(); }

std::string TestMail::mltmp_file(const char* stem) const {
  return data_folder_ + "/mltmp/" + stem + "_test";
}

bool TestMail::Start(const ldx::NotificationSettings& settings, std::string& message) {
  using platform::Utf8ToUtf16;
  // The settings file comes first because the client is given its path. A nonzero result from
  // saveFile is a failure.
  if (settings.saveFile(Utf8ToUtf16(settings_path()).c_str()) != 0) {
    message = texts_.Text(kStrSettingsWriteFailed);
    return false;
  }
  // The result is not checked here; a failure shows up when the body is written below.
  platform::CreateDirectories(data_folder_ + "/mltmp", 0700);
  const std::string body_path = mltmp_file("em_warn_body");
  const std::string body = texts_.Text(kStrTestBody);
  if (!platform::WriteFileAtomically(
           body_path, std::span(reinterpret_cast<const uint8_t*>(body.data()), body.size()), 0600)
           .ok()) {
    // Removes the settings file written above.
    RemoveSecrets();
    message = texts_.Format(kStrFileWriteFailed, Utf8ToUtf16(body_path));
    return false;
  }
  client_ = std::make_unique<MailprobeClient>(
      Utf8ToUtf16(settings_path()), Utf8ToUtf16(mltmp_file("em_warn_tmp")), Utf8ToUtf16(body_path),
      Utf8ToUtf16(mltmp_file("em_warn_log")), Utf8ToUtf16(tool_path_),
      Utf8ToUtf16("[" + texts_.Text(kStrTestSubject) + "]"));
  client_->setScrambleKeys(settings.scrambleKey1, settings.scrambleKey2);
  const int started = client_->send(Utf8ToUtf16(TestMailRecipients(settings)),
                                    Utf8ToUtf16(settings.settings.mailFrom));
  // On success client_ is kept for Ended and Finish.
  if (started == MailprobeClient::kOk) return true;
  // This runs before the reset so the client can still remove its input file.
  RemoveSecrets();
  client_.reset();
  message = texts_.Text(started == MailprobeClient::kSettingsNotLoaded ? kStrSettingsNotRead
                        : started == MailprobeClient::kInputNotWritten ? kStrInputNotWritten
                                                                       : kStrToolNotStarted);
  return false;
}

bool TestMail::Ended() {
  // waitForEnd(0) looks without waiting. ended_ stays true once set, and stays false without a
  // client.
  if (!ended_ && client_) ended_ = client_->waitForEnd(0);
  return ended_;
}

bool TestMail::Finish(std::string& message) {
  bool sent = false;
  // Without a client or an ended log, sent stays false and the failure text is given.
  if (client_ && Ended()) {
    MailprobeClient::LogResult log;
    sent = client_->parseLog(log) == MailprobeClient::kLogSent;
  }
  RemoveSecrets();
  client_.reset();  // ends a tool that never finished its log
  message = sent ? texts_.Text(kStrTestSent)
                 : texts_.Text(kStrTestFailed) + "\n" + texts_.Text(kStrCheckSettings);
  return sent;
}

void TestMail::RemoveSecrets() {
  if (client_) client_->removeInput();
  std::error_code ec;
  // The error_code overload keeps an absent file from throwing.
  std::filesystem::remove(settings_path(), ec);
}

}  // namespace lodesmng
