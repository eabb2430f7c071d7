// The two conversations of the mail tool, over libcurl: the POP3 login of
// "POP before SMTP", and the SMTP session that hands one mail over.
//
// Both use TLS whenever it is there: implicit TLS on the well-known TLS
// ports (465, 995), otherwise STARTTLS/STLS when the server offers it, and
// the plain connection when it does not (the servers operators name may
// offer none). Certificates and host names are checked; a failed check ends
// the conversation. Connect and whole-conversation time-outs keep a run well
// inside the mail client's 60 s wait.
//
// libcurl's transcript is never printed: a debug callback only follows the
// server's replies (for the log's reply code and "RES: " line) and the
// command names the client sends, never their arguments, so passwords go
// nowhere. Call curl_global_init once before. Not synchronised: one run.
#pragma once

#include <chrono>
#include <string>

#include "tools/Mailprobe/mail_input.h"
#include "tools/Mailprobe/mail_log.h"

namespace mailprobe {

struct TransportLimits {
  std::chrono::seconds connect{10};
  std::chrono::seconds pop_total{10};
  std::chrono::seconds smtp_total{35};
};

// Logs in to the POP3 server of `input` and leaves again. Logs
// "POP auth OK", or the failure pair; true on success.
bool PopLogin(const MailInput& input, const TransportLimits& limits, MailLog& log);

// Sends `message` from the sender to every recipient. Logs "SMTP auth OK"
// after a login, "Addr <address>" as each recipient is named, "Send OK"
// when the server took the mail, or the failure pair; true when sent.
bool SmtpSend(const MailInput& input, const std::string& message, const TransportLimits& limits,
              MailLog& log);

}  // namespace mailprobe
