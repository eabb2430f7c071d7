// The mail tool's run: one mail from the input file and the body file, the
// outcome in the log file, as the mail client starts it:
//
//   Mailprobe <input file> <body file> <log file> <unused> <unused>
//
// It reads the input, logs in to the POP3 server first when the input asks
// for POP before SMTP, builds the message and hands it to the SMTP server,
// and writes the log (see mail_log.h) whatever happens. It deletes neither
// the input nor the body file: the client owns them.
#pragma once

#include <string>
#include <vector>

#include "tools/Mailprobe/mail_transport.h"

namespace mailprobe {

// Exit statuses.
inline constexpr int kExitSent = 0;
inline constexpr int kExitNotSent = 1;
inline constexpr int kExitUsage = 2;  // fewer than three arguments: no log to write

// `args` are the program's arguments without its name. Returns the exit
// status. REQUIRES: called once per process (it sets libcurl up and down).
int RunMailprobe(const std::vector<std::string>& args, const TransportLimits& limits = {});

}  // namespace mailprobe
