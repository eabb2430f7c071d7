/*
 * Runs one send: RunMailprobe checks the argument count and sets libcurl up, then Send loads the
 * input, reads the body, does the POP3 login when asked, builds the message and hands it to
 * SmtpSend. Each failure before the transport goes into the same MailLog with code 0 and an empty
 * response. The log is finished whether or not the mail went out.
 */
#include "tools/Mailprobe/mailprobe_app.h"

#include <curl/curl.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>
#include <variant>

#include "tools/Mailprobe/mail_input.h"
#include "tools/Mailprobe/mail_log.h"
#include "tools/Mailprobe/mail_message.h"

namespace mailprobe {
namespace {

std::optional<std::string> ReadWhole(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::stringstream content;
  content << file.rdbuf();
  // A file that opened but failed part-way through counts as unreadable, not as a shorter body.
  if (file.bad()) return std::nullopt;
  return content.str();
}

bool Send(const std::string& input_path, const std::string& body_path,
          const TransportLimits& limits, MailLog& log) {
  InputResult loaded = LoadMailInput(input_path);
  if (const auto* error = std::get_if<std::string>(&loaded)) {
    log.Failure(0, *error, "");
    return false;
  }
  const MailInput& input = std::get<MailInput>(loaded);
  const std::optional<std::string> body = ReadWhole(body_path);
  if (!body) {
    log.Failure(0, "body file: cannot read", "");
    return false;
  }
  // A refused POP3 login ends the run here, before any SMTP connection is made.
  if (input.pop_before_smtp && !PopLogin(input, limits, log)) return false;
  const std::string message =
      BuildMessage(input, *body, std::time(nullptr), NewMessageId(input.sender));
  return SmtpSend(input, message, limits, log);
}

}  // namespace

int RunMailprobe(const std::vector<std::string>& args, const TransportLimits& limits) {
  if (args.size() < 3) {
    std::fputs("usage: Mailprobe <input file> <body file> <log file> [unused] [unused]\n", stderr);
    return kExitUsage;
  }
  MailLog log(std::time(nullptr));
  bool sent = false;
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    log.Failure(0, "cannot start libcurl", "");
  } else {
    sent = Send(args[0], args[1], limits, log);
    curl_global_cleanup();
  }
  // A log that cannot be written turns even a sent mail into kExitNotSent.
  if (!log.Finish(args[2])) {
    std::fprintf(stderr, "Mailprobe: cannot write the log file %s\n", args[2].c_str());
    return kExitNotSent;
  }
  return sent ? kExitSent : kExitNotSent;
}

}  // namespace mailprobe
