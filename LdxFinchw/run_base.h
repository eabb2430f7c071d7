// The command machinery of the network-logger protocol: the run parameters
// every command carries, the reply record it fills, and RunBase, the base of
// the numbered commands with the services they share (the posted-part
// check, the deadline and cancel check, the settings-first rule of the
// FinchA models, host texts and the error reply).
//
// A command is made by MakeCommand (make_command.h) for one request and run
// once by Execute on the request's thread. Only `cancel` is touched by
// another thread (the plug-in object's Cancel).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "kxlodestar/plugin.h"
#include "ldx/core/database.h"
#include "ldx/core/exception.h"
#include "ldx/plugin/http/plugin_run_arg_parser.h"

namespace LdxFinchw {

class LdxFinchwPluginOption;

// The header line of every reply, without its line end.
inline constexpr char kReplyHeader[] = "Content-Type: text/html; charset=UTF-8";

struct RunPrm {
  const LdxFinchwPluginOption* option = nullptr;
  // Owns the bytes the payload range points into.
  std::shared_ptr<const ldx::PluginRunArgParser::RequestData> request;
  int command = 0;                     // 1..6
  uint32_t serial = 0;                 // from the command head
  const char* payloadBegin = nullptr;  // after the 16-byte head
  const char* payloadEnd = nullptr;    // end of the part's content
  int64_t runTime = 0;                 // UTC seconds when the command started; 0 before
};

// What a command leaves for the plug-in object: the reply and the outcome
// to report to the log monitor.
struct CommandReply {
  int32_t status = 0;  // 0 success, else the code of the failure
  std::string header;
  std::string body;     // bytes
  std::u16string text;  // outcome text, filled by the plug-in object from messageKey
  uint32_t serial = 0;  // the serial of the outcome's record
  std::u16string deviceName;
  std::string messageKey;  // catalogue key of the outcome; empty: none
  bool logFailure = true;  // false: a failure goes unreported to the log monitor
};

// The logger has to post its settings (C4) first. Answered "R=0,2".
class NeedPostSettingsException : public ldx::Exception {
 public:
  explicit NeedPostSettingsException(int32_t code) : ldx::Exception(code, 0) {}
};

class RunBase : public KxLodestarPlugin::IMessenger::From {
 public:
  RunBase() = default;
  RunBase(const RunBase&) = delete;
  RunBase& operator=(const RunBase&) = delete;
  ~RunBase() override = default;

  uint32_t GetSerial() override { return runPrm.serial; }
  const char16_t* GetDeviceName() override { return nullptr; }
  const char16_t* GetFrom() override { return from.c_str(); }

  // Sets the deadline: now + max(Plugin-Timeout, 1) seconds.
  virtual void StartTimer();
  // The command itself; fills `reply` on success, throws on failure.
  virtual void Run(CommandReply& reply) = 0;
  virtual void OnCancel() {}

  // Runs the command into `reply` and turns its failures into error
  // replies. Lets out only ldx::Exception 1402, when a failure is to be
  // reported and the host has no messenger.
  void Execute(CommandReply& reply);

  // Checks the posted part's Content-Type and Content-Disposition and
  // returns the file name. Throws ldx::Exception 100101-100132.
  std::string ReadPostedPart() const;
  // Throws ldx::CancelException(code) when cancelled, else
  // ldx::TimeoutException(code) when past the deadline.
  void CheckPoint(int32_t code) const;
  // True when `serial` is a FinchA logger (model codes 29-31) without a
  // stored settings row. Throws 1403 without a host database, 500400 when
  // the device lookup fails, and the select codes of t_finch_setting.
  bool NeedPostSettings(uint32_t serial) const;
  // The host's text for `key`; empty without an option object. Throws 1402
  // when the host has no messenger.
  std::u16string GetText(const char* key) const;
  // A console line through the host's messenger (Notice) with this command
  // as sender; 1402 without a messenger.
  void ReportNotice(const std::u16string& text);

  // The body "R=0,0\r\n<what>\r\nc=<n>\r\n" and the header; status = code.
  static void MakeErrorReply(const RunPrm& prm, const ldx::Exception& e, CommandReply& reply);
  // "R=<n>,0\r\n".
  static std::string SuccessLine(int command);
  // The reply header with `body`.
  static void SetReply(CommandReply& reply, std::string body);

  RunPrm runPrm;
  std::atomic<bool> cancel{false};
  int64_t deadline = 0;
  std::u16string from;

 private:
  // The host's messenger Error with this command as sender; 1402 without one.
  void ReportError(const std::u16string& text);
  KxLodestarPlugin::IMessenger& Messenger() const;
};

// True when the logger of `serial` has a stored settings row (t_finch_setting)
// on `db`. A serial without a device row has none.
bool HasStoredSettings(sqlite3* db, const ldx::Database::CancelFlag* cancel, uint32_t serial);

// UTC seconds since 1970.
int64_t NowUtc();

}  // namespace LdxFinchw
