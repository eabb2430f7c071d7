/*
 * Runs one network-logger request from start to finish and reports its outcome. Run clears the
 * previous command and reply, converts the caller's address and hands over to RunCommand.
 * RunCommand parses the raw request, builds the command through MakeCommand and publishes it under
 * command_mu_ so that Cancel can reach it. It then executes the command and keeps its header and
 * body. Report turns the command's reply into a monitor-log record and a messenger line. Failures
 * outside a command go through Fail, which writes the frame's own "R=0,0" reply and an error
 * record.
 */
#include "LdxFinchw/plugin_object.h"

#include "LdxFinchw/error_codes.h"
#include "LdxFinchw/make_command.h"
#include "LdxFinchw/plugin_option.h"
#include "ldx/core/code_words.h"
#include "ldx/core/format.h"
#include "ldx/core/monitor_log.h"
#include "ldx/plugin/base/code_page.h"

namespace LdxFinchw {
namespace {

constexpr int32_t kLevelInformation = 0;
constexpr int32_t kLevelError = 1;

// The device an outcome concerns, as the host's messenger names it.
class OutcomeSender final : public KxLodestarPlugin::IMessenger::From {
 public:
  OutcomeSender(uint32_t serial, const std::u16string& name, const std::u16string& from)
      : serial_(serial), name_(name), from_(from) {}
  uint32_t GetSerial() override { return serial_; }
  const char16_t* GetDeviceName() override { return name_.c_str(); }
  const char16_t* GetFrom() override { return from_.c_str(); }

 private:
  uint32_t serial_;
  // The sender holds references, so the strings must outlive it; WriteRecord uses it only within
  // its own call.
  const std::u16string& name_;
  const std::u16string& from_;
};

// One outcome: a record on the log monitor's slot and, as the base units'
// outcomes do, one line through the host's messenger (its console).
void WriteRecord(KxLodestarPlugin::IMessenger* messenger, const std::u16string& message,
                 uint32_t serial, const std::u16string& name, const std::u16string& from,
                 int32_t level) {
  (void)WriteMonitorLog(message.data(), static_cast<int>(message.size()),
                        static_cast<int32_t>(serial), name.data(), static_cast<int>(name.size()),
                        from.data(), static_cast<int>(from.size()), level);
  // The monitor-log record has already been written even without a messenger; only the console
  // line is skipped.
  if (messenger == nullptr) return;
  OutcomeSender sender(serial, name, from);
  if (level == kLevelInformation) {
    messenger->Info(&sender, message.c_str());
  } else {
    messenger->Error(&sender, message.c_str());
  }
}

}  // namespace

void LdxFinchwPluginRunArgParser::checkMethod(const std::string& method) {
  if (method != "GET" && method != "POST") throw ldx::Exception(error::kBadMethod, 0);
}

const char16_t* LdxFinchwPluginObject::GetName() { return kLibraryName; }
const char16_t* LdxFinchwPluginObject::GetVersion() { return kLibraryVersion; }

const unsigned char* LdxFinchwPluginObject::GetResponseContent() {
  return body_.empty() ? nullptr : reinterpret_cast<const unsigned char*>(body_.data());
}

void LdxFinchwPluginObject::Cancel() {
  std::shared_ptr<RunBase> command;
  {
    std::lock_guard lock(command_mu_);
    // The pointer is copied under the lock and used outside it. The copy keeps the command alive
    // even if a concurrent Run resets command_ meanwhile.
    command = command_;
  }
  if (command == nullptr) return;
  command->cancel = true;
  command->OnCancel();
}

int LdxFinchwPluginObject::Run(const char* request, int length, const char* from, const char*) {
  std::u16string from_text;
  try {
    {
      std::lock_guard lock(command_mu_);
      // The previous command is dropped before anything else, so a Cancel arriving during this
      // request cannot reach a command that has already finished.
      command_.reset();
    }
    header_.clear();
    body_.clear();
    from_text = korvex::ToWide(from, korvex::kCodePageAnsi);
    return RunCommand(request, length, from_text);
  } catch (const ldx::Exception& e) {
    return Fail(e.code, e.what(), from_text);
  } catch (...) {
    const ldx::Exception e(error::kUnexpected, 0);
    return Fail(e.code, e.what(), from_text);
  }
}

int LdxFinchwPluginObject::RunCommand(const char* request, int length, const std::u16string& from) {
  CommandReply reply;
  const char* begin = request != nullptr ? request : "";
  LdxFinchwPluginRunArgParser parser(begin,
                                     begin + (request != nullptr && length > 0 ? length : 0));
  const int parsed = parser.parse();
  // A non-zero parse result is thrown as its own code, so Run answers it through Fail.
  if (parsed != 0) throw ldx::Exception(parsed, 0);

  std::shared_ptr<RunBase> command = MakeCommand(parser.data(), option_);
  {
    std::lock_guard lock(command_mu_);
    command_ = command;
  }
  command->from = from;
  command->Execute(reply);
  header_ = std::move(reply.header);
  body_ = std::move(reply.body);
  Report(reply, from);
  return 0;
}

void LdxFinchwPluginObject::Report(CommandReply& reply, const std::u16string& from) {
  // On success a message key, when there is one, replaces the text with the host's text for it. If
  // no text is left, no record is written.
  if (reply.status == 0) {
    if (!reply.messageKey.empty()) reply.text = Text(reply.messageKey.c_str());
    if (!reply.text.empty()) {
      WriteRecord(Messenger(), reply.text, reply.serial, reply.deviceName, from, kLevelInformation);
    }
    return;
  }
  // A failure is recorded only when the command asks for it. The key's text is formatted with the
  // status code, and a generic text is used when nothing else is left.
  if (!reply.logFailure) return;
  if (!reply.messageKey.empty()) {
    reply.text = korvex::FormatW(Text(reply.messageKey.c_str()), reply.status);
  }
  if (reply.text.empty()) reply.text = Text("LdxFinchw.log.UnknownData");
  WriteRecord(Messenger(), reply.text, reply.serial, reply.deviceName, from, kLevelError);
}

int LdxFinchwPluginObject::Fail(int32_t code, const std::string& what, const std::u16string& from) {
  try {
    header_ = kReplyHeader;
    // Unlike a command's error reply there is no "c=" line, because no command number is known
    // here.
    body_ = "R=0,0\r\n" + what + "\r\n";
    // Serial 0 and an empty device name are used because the failure happened before or outside a
    // command.
    WriteRecord(Messenger(),
                ldx::WithCodeWords(korvex::FormatW(Text("LdxFinchw.failure"), code),
                                   ldx::TextsOf(Messenger()), "LdxFinchw", code),
                0, u"", from, kLevelError);
  } catch (...) {
    // Out of memory while failing: the reply stays as far as it got.
  }
  // The code is returned to the host, whereas Run returns 0 once a command has run, even if it
  // failed.
  return code;
}

KxLodestarPlugin::IMessenger* LdxFinchwPluginObject::Messenger() const {
  KxLodestarPlugin::IHost* host = option_ != nullptr ? option_->host() : nullptr;
  return host != nullptr ? host->GetMessenger() : nullptr;
}

std::u16string LdxFinchwPluginObject::Text(const char* key) const {
  KxLodestarPlugin::IMessenger* messenger = Messenger();
  const char16_t* text = messenger != nullptr ? messenger->GetText(key, 1) : nullptr;
  return text != nullptr ? std::u16string(text) : std::u16string();
}

}  // namespace LdxFinchw
