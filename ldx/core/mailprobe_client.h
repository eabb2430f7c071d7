// One run of the external mail tool (Mailprobe) for one mail: writes the
// tool's XML input file from the notification settings file and the mail's
// recipients, sender and subject, starts the tool, waits for its log to end,
// and reads the outcome from the log.
//
// The tool is started as
//   <tool> <input file> <body file> <log file> "" 0
// with an argv array (never through a shell) in the program's own folder.
// It reads /dev/null, and its output and errors come to this object (see
// toolOutput()), never to our terminal or console.
// The caller writes the body file before send() and removes it afterwards.
//
// The input file holds the mail password: it is created owner-only (0600)
// and written whole, and this object removes it again: at once when send()
// fails after writing it, and at the latest when the object is destroyed
// (removeInput() does it earlier). The tool process belongs to the object
// too: destroying the object ends a tool that still runs, so keep the object
// alive until waitForEnd() has returned.
//
// One object serves one mail on one thread. Two mails sent at the same time
// need distinct input, body and log paths.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ldx/core/notification_settings.h"
#include "platform/process.h"

class MailprobeClient {
 public:
  // Results of writeInput() and send().
  static constexpr int kOk = 0;
  static constexpr int kSettingsNotLoaded = -1;  // the notification settings file failed to load
  static constexpr int kInputNotWritten = -2;    // the input file cannot be created or written
  static constexpr int kToolNotStarted = -3;     // the tool could not be started
  static constexpr int kOldLogNotDeleted = -4;   // a log left at the log path cannot be deleted

  // Results of sendToRules(), the network-logger plug-in's form (kOk,
  // kSettingsNotLoaded and kInputNotWritten as above).
  static constexpr int kNoRecipient = -3;   // no enabled rule covers the events
  static constexpr int kLaunchFailed = -4;  // the tool could not be started
  static constexpr int kOldLogStays = -5;   // a log left at the log path cannot be deleted

  // Results of parseLog().
  static constexpr int kLogSent = 1;
  static constexpr int kLogUnreadable = -11;  // the log cannot be opened or read
  static constexpr int kLogNoInit = -12;      // the log does not begin with "Init "
  static constexpr int kLogNotSent = -13;     // the log holds no "Send OK" line

  // How long waitForEnd() waits by default.
  static constexpr uint32_t kWaitLimitMs = 60000;

  // What the log tells; all fields are cleared before reading.
  struct LogResult {
    std::string address;   // the text after "Addr " of the last such line, at most 255 bytes
    int16_t code = 0;      // the leading number of the last line that matched nothing else
    std::string reason;    // the text after that number, at most 255 bytes
    int16_t authKind = 0;  // 1 POP, 2 SMTP authentication, 9 sent without either, 0 otherwise
    std::string response;  // the text after "RES: ", at most 255 bytes
    bool sent = false;     // a "Send OK" line was seen
    int64_t startTime = 0; // the tool's start ("Init y/m/d h:m:s", local time), seconds since 1970
  };

  // For sending one mail. Paths are UTF-16; the tool path should be
  // absolute (a relative one is taken from the program's folder).
  MailprobeClient(std::u16string settingsPath, std::u16string inputPath, std::u16string bodyPath,
                  std::u16string logPath, std::u16string toolPath, std::u16string subject);
  // For waiting on and reading a log only.
  explicit MailprobeClient(std::u16string logPath);
  // Ends a tool still running and removes the input files this object wrote.
  ~MailprobeClient();
  MailprobeClient(const MailprobeClient&) = delete;
  MailprobeClient& operator=(const MailprobeClient&) = delete;

  // The key pair the notification settings file is read with; by default
  // that of a new NotificationSettings.
  void setScrambleKeys(std::string key1, std::string key2);

  // Writes the tool's input file at `inputPath`: the mail server part of the
  // notification settings, the sender, the subject and the recipients (one
  // text, addresses separated by ","). kOk, kSettingsNotLoaded or
  // kInputNotWritten. The file ends with CR LF and one zero byte.
  int writeInput(const std::u16string& inputPath, const std::u16string& recipients,
                 const std::u16string& sender, const std::u16string& subject);

  // Writes the input file, deletes a log left at the log path, and starts
  // the tool without waiting for it. kOk, kSettingsNotLoaded,
  // kInputNotWritten, kOldLogNotDeleted or kToolNotStarted; never throws for
  // those. After a failure the input file is already removed.
  int send(const std::u16string& recipients, const std::u16string& sender);

  // The network-logger plug-in's send: the recipients are the first "mailTo"
  // address of every enabled rule, in file order, that covers channel
  // warnings while `channelWarnings` is set or battery warnings while
  // `batteryWarnings` is set (a rule whose first address is empty counts
  // not); the sender is the settings' mailFrom. Without a recipient nothing
  // is written and kNoRecipient is returned. Otherwise as send(): kOk,
  // kSettingsNotLoaded, kInputNotWritten, kOldLogStays or kLaunchFailed.
  int sendToRules(bool channelWarnings, bool batteryWarnings);

  // Looks at once, and then every 500 ms (and when the tool ends), whether
  // the log's last 5 bytes hold "End"; true when they did within `limitMs`.
  // Once the log has ended, the tool is given up to a second more to end,
  // so that all it wrote is read. Only polls: nothing is dispatched while
  // it waits; a limit of 0 looks once and waits no further unless the log
  // has ended. Measured with wrap-safe 32-bit ticks. What the tool writes
  // is read here: call this regularly while it runs, or a tool that says
  // much waits for it.
  bool waitForEnd(uint32_t limitMs = kWaitLimitMs);

  // The last line with text the tool wrote to its output or errors (at most
  // platform::Process::kOutputLineLimit bytes), for the caller's own line
  // when the mail was not sent; empty when it said nothing. Read so far:
  // all of it once waitForEnd() has seen the tool end.
  std::string toolOutput() const { return tool_.LastOutputLine(); }

  // Why the mail was not sent, for the caller's own line after a failed
  // run, in one of these forms:
  //   the mail tool said: <toolOutput()>
  //   the mail tool's log says: <reason> (the server's last reply: <response>)
  //   the mail tool's log says: <reason>
  //   the mail tool's log says: the server's last reply: <response>
  //   the mail tool gave no reason
  // The tool's output comes first: what it says is about this run even
  // when its log is missing. Control characters (platform::IsControl: C0,
  // DEL and C1) are removed, and malformed UTF-8 shows as U+FFFD. Neither the
  // tool nor its log repeats the password or the mail's text, so neither
  // can reach the line.
  std::string failureReason() const;

  // Reads the log into `out`: kLogSent, kLogUnreadable, kLogNoInit or
  // kLogNotSent.
  int parseLog(LogResult& out) const;

  // Removes the input files this object wrote. True when none is left.
  bool removeInput();

 private:
  std::u16string subject_;
  std::u16string settingsPath_;
  std::u16string inputPath_;
  std::u16string bodyPath_;
  std::u16string logPath_;
  std::u16string toolPath_;
  // Deletes an old log and starts the tool on the written input: kOk, or
  // the given failure results (the input is removed on failure).
  int start(int oldLogResult, int launchResult);

  ldx::NotificationSettings keys_;          // only its scramble keys are used
  std::vector<std::string> writtenInputs_;  // UTF-8 paths still to remove
  platform::Process tool_;
};
