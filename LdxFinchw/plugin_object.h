// LdxFinchwPluginObject: one network-logger request. Run parses the raw
// request, lets MakeCommand build the numbered command, runs it, keeps its
// reply and reports the outcome as one monitor-log record and one line on
// the host's messenger. The HTTP status is always 200; the reply line tells
// the logger the outcome.
//
// Thread-safety: one thread runs Run and reads the reply; Cancel may come
// from any other thread (the current command is swapped under a lock).
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "LdxFinchw/run_base.h"
#include "kxlodestar/plugin.h"
#include "ldx/plugin/http/plugin_run_arg_parser.h"

namespace LdxFinchw {

// The request parser of the plug-in: only GET and POST pass (GET then fails
// for want of a part); any other method is refused with 101900.
class LdxFinchwPluginRunArgParser : public ldx::PluginRunArgParser {
 public:
  using ldx::PluginRunArgParser::PluginRunArgParser;

 protected:
  void checkMethod(const std::string& method) override;
};

class LdxFinchwPluginObject final : public KxLodestarPlugin::IObject {
 public:
  explicit LdxFinchwPluginObject(const LdxFinchwPluginOption* option) : option_(option) {}

  const char16_t* GetName() override;
  const char16_t* GetVersion() override;
  // 0 after a command ran, successful or not; else the code of the failure
  // that kept a command from running. Never throws.
  int Run(const char* request, int length, const char* from, const char* url) override;
  void Cancel() override;
  int GetStatusCode() override { return 200; }
  const char* GetResponseHeader() override { return header_.c_str(); }
  const unsigned char* GetResponseContent() override;
  int GetResponseContentSize() override { return static_cast<int>(body_.size()); }
  const char16_t* GetResultText() override { return result_text_.c_str(); }

 private:
  int RunCommand(const char* request, int length, const std::u16string& from);
  // The frame's own error reply and record, for a failure outside a command.
  int Fail(int32_t code, const std::string& what, const std::u16string& from);
  // The monitor-log record of a command's outcome.
  void Report(CommandReply& reply, const std::u16string& from);
  // The host's messenger; null without a host or messenger.
  KxLodestarPlugin::IMessenger* Messenger() const;
  // The host's text for `key`; empty without a host or messenger.
  std::u16string Text(const char* key) const;

  const LdxFinchwPluginOption* option_;
  std::mutex command_mu_;
  std::shared_ptr<RunBase> command_;  // guarded by command_mu_
  std::string header_;
  std::string body_;
  std::u16string result_text_;  // stays empty
};

}  // namespace LdxFinchw
