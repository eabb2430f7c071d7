// The mail tool's log, which the mail client waits for and reads: one line
// per event, CR LF line ends, in this order:
//
//   Init <local start time y/m/d h:m:s>
//   POP auth OK                   after a POP3 login
//   SMTP auth OK                  after an SMTP login
//   Addr <address>                per recipient, as it is named to the server
//   Send OK                       once the server took the mail
//   <code> <reason>               on failure: the server's reply code (0
//   RES: <last server reply>        without one), then its last reply
//   End                           always last
//
// The log is collected in memory and written whole at the end under a
// temporary name and renamed into place, so a reader never sees "End"
// before the run is over. No line carries a control character or a secret.
// Not synchronised: one log belongs to one run.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace mailprobe {

class MailLog {
 public:
  // Begins with the Init line for `start`.
  explicit MailLog(std::time_t start);

  // Appends one line: control characters are removed and the line is cut
  // to 300 bytes, so a line can neither split nor pass the reader's limit.
  void Line(std::string_view text);
  // The failure pair: "<code> <reason>" and "RES: <last reply>".
  void Failure(long code, std::string_view reason, std::string_view last_reply);

  // The log so far.
  const std::string& text() const { return text_; }

  // Adds "End" and writes the log to `path` (mode 0600, replacing a file
  // there). False when it cannot be written.
  bool Finish(const std::string& path);

 private:
  std::string text_;
};

}  // namespace mailprobe
