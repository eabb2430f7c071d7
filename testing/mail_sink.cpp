/*
 * Runs a fake mail server for tests. It has two loopback listeners, SMTP and POP3, each served by
 * its own thread that handles one connection at a time through Connection, and SMTP can upgrade a
 * connection to TLS. Each notable step is appended to events_ and each accepted message to mails_,
 * both under mu_, and mail_arrived_ wakes WaitForMails. One byte on the stop pipe wakes both
 * accept loops and any blocked ReadLine, so the destructor can join the threads. Mail's helpers
 * parse the stored DATA text: unfolded headers, the RFC 2047 subject and a body that may be
 * base64.
 */
#include "testing/mail_sink.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "platform/base64.h"

namespace testing_support {
namespace {

// How long a connection may stay silent before the sink drops it.
constexpr int kIdleMs = 10000;

// Each byte is cast to unsigned char before toupper, because a UTF-8 byte stored in a negative
// char is outside toupper's domain. Only ASCII letters are meant to change.
std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Compares only the first prefix.size() bytes, ignoring case, so "BASE64; x" matches "base64".
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && Upper(text.substr(0, prefix.size())) == Upper(prefix);
}

// Text that fails to decode gives an empty string. A bad AUTH answer thus becomes an empty user or
// password and fails CheckLogin.
std::string Decode64(std::string_view text) {
  std::optional<std::vector<uint8_t>> bytes = platform::DecodeBase64(text);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// The address between < and > of "MAIL FROM:<a>" or "RCPT TO:<a> ...".
std::string AngleAddress(std::string_view line) {
  // If there is no '<', find from npos returns npos for close too, and the empty address follows.
  // MAIL and RCPT take whatever is returned.
  const size_t open = line.find('<');
  const size_t close = line.find('>', open);
  if (open == std::string_view::npos || close == std::string_view::npos) return {};
  return std::string(line.substr(open + 1, close - open - 1));
}

int Listen(uint16_t* port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("MailSink: socket() failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 8) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    throw std::runtime_error("MailSink: cannot listen on 127.0.0.1");
  }
  *port = ntohs(address.sin_port);
  return fd;
}

// Decodes "=?UTF-8?B?...?=" and "=?UTF-8?Q?...?=" words; blanks between two
// encoded words vanish, as RFC 2047 says.
std::string DecodeWords(const std::string& text) {
  std::string out;
  size_t at = 0;
  bool last_was_word = false;
  while (at < text.size()) {
    const size_t start = text.find("=?", at);
    if (start == std::string::npos) {
      out += text.substr(at);
      break;
    }
    // The three question marks are found in order: the charset ends at q1, the encoding letter
    // follows it, and the payload lies between q2 and the closing ?=. The charset itself is never
    // checked.
    const size_t q1 = text.find('?', start + 2);
    const size_t q2 = q1 == std::string::npos ? q1 : text.find('?', q1 + 1);
    const size_t end = q2 == std::string::npos ? q2 : text.find("?=", q2 + 1);
    // An incomplete encoded word leaves the rest of the text copied unchanged.
    if (end == std::string::npos) {
      out += text.substr(at);
      break;
    }
    const std::string between = text.substr(at, start - at);
    // Blank-only text between two encoded words is dropped, so "=?UTF-8?Q?a?= =?UTF-8?Q?b?=" gives
    // "ab". Text before the first word is always kept.
    if (!(last_was_word && between.find_first_not_of(" \t") == std::string::npos)) out += between;
    const char encoding = static_cast<char>(std::toupper(static_cast<unsigned char>(text[q1 + 1])));
    const std::string payload = text.substr(q2 + 1, end - q2 - 1);
    // Any encoding letter other than B is treated as Q.
    if (encoding == 'B') {
      out += Decode64(payload);
    } else {
      for (size_t i = 0; i < payload.size(); ++i) {
        if (payload[i] == '_') {
          out += ' ';
        } else if (payload[i] == '=' && i + 2 < payload.size()) {
          out += static_cast<char>(std::stoi(payload.substr(i + 1, 2), nullptr, 16));
          i += 2;
        } else {
          out += payload[i];
        }
      }
    }
    at = end + 2;
    last_was_word = true;
  }
  return out;
}

}  // namespace

// One client connection: lines in, replies out, ended by the peer, an idle
// time-out or the sink's stop.
class MailSink::Connection {
 public:
  // Owns `fd`, which the destructor closes. `stop_fd` is the sink's shared pipe read end and is
  // only polled here.
  Connection(int fd, int stop_fd) : fd_(fd), stop_fd_(stop_fd) {}
  ~Connection() {
    // SSL_shutdown sends the TLS close notice before the socket closes. A plain connection only
    // closes fd_.
    if (ssl_ != nullptr) {
      SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
    close(fd_);
  }

  // Turns the connection into TLS (after "220 Ready to start TLS"); false
  // when the client's handshake fails.
  bool StartTls(SSL_CTX* ctx) {
    // Buffered plain bytes are discarded, so nothing sent before STARTTLS is read as part of the
    // TLS session.
    buffer_.clear();
    ssl_ = SSL_new(ctx);
    // SSL_accept reads the socket directly, not through poll. The receive time-out of kIdleMs (10
    // s) therefore bounds the handshake of a silent client.
    timeval timeout{kIdleMs / 1000, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (ssl_ == nullptr || SSL_set_fd(ssl_, fd_) != 1 || SSL_accept(ssl_) != 1) {
      // Clears this thread's OpenSSL error queue so that a later call does not see this failure.
      ERR_clear_error();
      return false;
    }
    return true;
  }

  void Send(std::string_view text) {
    std::string line(text);
    line += "\r\n";
    if (ssl_ != nullptr) {
      (void)SSL_write(ssl_, line.data(), static_cast<int>(line.size()));
      return;
    }
    size_t sent = 0;
    while (sent < line.size()) {
      // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE in the test process. An error or a
      // zero-byte send drops the rest of the reply without notice.
      const ssize_t n = send(fd_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  }

  // The next line without its CR LF; nullopt at the end of the connection.
  std::optional<std::string> ReadLine() {
    for (;;) {
      const size_t lf = buffer_.find('\n');
      if (lf != std::string::npos) {
        std::string line = buffer_.substr(0, lf);
        buffer_.erase(0, lf + 1);
        // Removes one trailing CR, so both CR LF and a bare LF end a line.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      char chunk[4096];
      // Under TLS, bytes already decrypted in SSL_pending are read without polling, because the
      // socket may have nothing new to signal for them.
      if (ssl_ == nullptr || SSL_pending(ssl_) == 0) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
        const int ready = poll(fds, 2, kIdleMs);
        if (ready < 0 && errno == EINTR) continue;
        // A time-out, a poll error or any event on the stop pipe ends the connection. The pipe's
        // byte is never read, so it stays readable and stops every later poll too.
        if (ready <= 0 || fds[1].revents != 0) return std::nullopt;
      }
      const ssize_t n =
          ssl_ != nullptr ? SSL_read(ssl_, chunk, sizeof chunk) : recv(fd_, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      // A return of zero from recv means the peer closed the connection.
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

 private:
  int fd_;
  int stop_fd_;
  SSL* ssl_ = nullptr;
  std::string buffer_;
};

// Delegates with default Options.
MailSink::MailSink() : MailSink(Options{}) {}

MailSink::MailSink(Options options) : options_(std::move(options)) {
  // TLS is set up only when a certificate file is given. The key is then loaded as PEM from
  // tls_key_file.
  if (!options_.tls_cert_file.empty()) {
    tls_ = SSL_CTX_new(TLS_server_method());
    if (tls_ == nullptr ||
        SSL_CTX_use_certificate_chain_file(tls_, options_.tls_cert_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(tls_, options_.tls_key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
      // SSL_CTX_free does nothing on null, so this also covers SSL_CTX_new failing.
      SSL_CTX_free(tls_);
      throw std::runtime_error("MailSink: cannot load the TLS certificate");
    }
  }
  // The stop pipe must exist before the threads start, since both poll its read end.
  if (pipe2(stop_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("MailSink: pipe2() failed");
  smtp_listener_ = Listen(&smtp_port_);
  pop3_listener_ = Listen(&pop3_port_);
  // Each listener's clients are served one after another on its own thread. A second client waits
  // in the backlog until the first connection ends.
  smtp_thread_ = std::thread(&MailSink::Serve, this, smtp_listener_, true);
  pop3_thread_ = std::thread(&MailSink::Serve, this, pop3_listener_, false);
}

MailSink::~MailSink() {
  (void)!write(stop_pipe_[1], "x", 1);
  smtp_thread_.join();
  pop3_thread_.join();
  for (int fd : {smtp_listener_, pop3_listener_, stop_pipe_[0], stop_pipe_[1]}) close(fd);
  SSL_CTX_free(tls_);
}

void MailSink::Serve(int listener, bool smtp) {
  for (;;) {
    pollfd fds[2] = {{listener, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    // poll waits with no time-out, so only the stop pipe or a poll error other than EINTR ends the
    // loop.
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before accept, so a stop wins even when a client is waiting.
    if (fds[1].revents != 0) return;
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // The Connection closes fd when it leaves scope at the end of this iteration.
    Connection connection(fd, stop_pipe_[0]);
    if (smtp) {
      ServeSmtp(connection);
    } else {
      ServePop3(connection);
    }
  }
}

void MailSink::Record(std::string event) {
  std::lock_guard<std::mutex> lock(mu_);
  events_.push_back(std::move(event));
}

// An empty configured user refuses every login, including an empty one.
bool MailSink::CheckLogin(const std::string& user, const std::string& password) const {
  return !options_.user.empty() && user == options_.user && password == options_.password;
}

void MailSink::ServeSmtp(Connection& c) {
  Record("smtp connect");
  c.Send("220 sink.test ESMTP");
  // auth_user lasts for the whole connection and is copied into each later mail.
  std::string auth_user;
  Mail mail;
  bool in_mail = false;
  while (std::optional<std::string> line = c.ReadLine()) {
    // The verb is the text up to the first blank, in upper case. A line with no blank is all verb.
    const std::string verb = Upper(line->substr(0, line->find(' ')));
    if (verb == "EHLO") {
      c.Send("250-sink.test");
      // STARTTLS is offered only with a TLS context, and AUTH only with both a user and
      // mechanisms. Every line but the last uses "250-".
      if (tls_ != nullptr) c.Send("250-STARTTLS");
      if (!options_.user.empty() && !options_.mechanisms.empty()) {
        std::string auth = "250-AUTH";
        for (const std::string& mechanism : options_.mechanisms) auth += " " + mechanism;
        c.Send(auth);
      }
      c.Send("250 8BITMIME");
    } else if (verb == "STARTTLS" && tls_ != nullptr) {
      c.Send("220 2.0.0 Ready to start TLS");
      const bool ok = c.StartTls(tls_);
      Record(ok ? "smtp starttls ok" : "smtp starttls failed");
      // A failed handshake ends the connection, because the stream is no longer usable as plain
      // SMTP.
      if (!ok) return;
    } else if (verb == "HELO" || verb == "NOOP") {
      c.Send("250 OK");
    } else if (verb == "AUTH") {
      std::vector<std::string> words;
      // Splits on single blanks, so two blanks in a row give an empty word. "AUTH PLAIN abc" gives
      // AUTH, PLAIN and abc.
      for (size_t at = 0; at < line->size();) {
        const size_t blank = line->find(' ', at);
        words.push_back(line->substr(at, blank - at));
        at = blank == std::string::npos ? line->size() : blank + 1;
      }
      // The mechanism is upper-cased before the lookup, so only upper-case entries in
      // options_.mechanisms can ever match.
      const std::string mechanism = words.size() > 1 ? Upper(words[1]) : "";
      if (std::find(options_.mechanisms.begin(), options_.mechanisms.end(), mechanism) ==
          options_.mechanisms.end()) {
        c.Send("504 5.5.4 Unrecognized authentication type");
        continue;
      }
      std::string user;
      std::string password;
      if (mechanism == "PLAIN") {
        // With no initial response on the command line, a bare 334 asks for it on the next line. A
        // closed connection gives an empty answer.
        std::string initial = words.size() > 2 ? words[2] : "";
        if (initial.empty()) {
          c.Send("334 ");
          initial = c.ReadLine().value_or("");
        }
        const std::string decoded = Decode64(initial);  // authzid \0 user \0 password
        // The user lies between the first and second NUL and the password follows the second. With
        // fewer than two NULs both stay empty, and the login fails.
        const size_t first = decoded.find('\0');
        const size_t second = first == std::string::npos ? first : decoded.find('\0', first + 1);
        if (second != std::string::npos) {
          user = decoded.substr(first + 1, second - first - 1);
          password = decoded.substr(second + 1);
        }
      } else {
        // Every accepted mechanism other than PLAIN runs a two-step exchange: the user from the
        // command line or after the first fixed prompt, then the password after the second.
        if (words.size() > 2) {
          user = Decode64(words[2]);
        } else {
          c.Send("334 VXNlcm5hbWU6");
          user = Decode64(c.ReadLine().value_or(""));
        }
        c.Send("334 UGFzc3dvcmQ6");
        password = Decode64(c.ReadLine().value_or(""));
      }
      const bool ok = CheckLogin(user, password);
      // Records the mechanism and user for tests; the password is never recorded.
      Record("smtp auth " + mechanism + " " + user + (ok ? " ok" : " failed"));
      if (ok) {
        auth_user = user;
        c.Send("235 2.7.0 Authentication successful");
      } else {
        c.Send("535 5.7.8 Authentication credentials invalid");
      }
    } else if (verb == "MAIL") {
      // MAIL requires authentication only when the sink has both a user and mechanisms.
      if (!options_.user.empty() && !options_.mechanisms.empty() && auth_user.empty()) {
        c.Send("530 5.7.0 Authentication required");
        continue;
      }
      // A new MAIL discards the recipients and data of any unfinished one.
      mail = Mail{};
      mail.mail_from = AngleAddress(*line);
      mail.auth_user = auth_user;
      in_mail = true;
      c.Send("250 2.1.0 OK");
    } else if (verb == "RCPT") {
      // The address is compared exactly, case included, with options_.refused. A refused recipient
      // is recorded and not added.
      const std::string address = AngleAddress(*line);
      if (!in_mail) {
        c.Send("503 5.5.1 MAIL first");
      } else if (std::find(options_.refused.begin(), options_.refused.end(), address) !=
                 options_.refused.end()) {
        Record("smtp rcpt " + address + " refused");
        c.Send("550 5.1.1 <" + address + ">: Recipient address rejected");
      } else {
        mail.recipients.push_back(address);
        c.Send("250 2.1.5 OK");
      }
    } else if (verb == "DATA") {
      // DATA needs a MAIL and at least one accepted recipient.
      if (!in_mail || mail.recipients.empty()) {
        c.Send("503 5.5.1 RCPT first");
        continue;
      }
      c.Send("354 End data with <CR><LF>.<CR><LF>");
      bool ended = false;
      while (std::optional<std::string> data = c.ReadLine()) {
        // A lone dot ends the message. Otherwise one leading dot is removed, undoing SMTP
        // dot-stuffing, and each line is stored with CR LF.
        if (*data == ".") {
          ended = true;
          break;
        }
        mail.data += (!data->empty() && (*data)[0] == '.' ? data->substr(1) : *data) + "\r\n";
      }
      // A connection that ends inside DATA drops the message unstored.
      if (!ended) return;
      in_mail = false;
      {
        // The event and the mail are added under one lock, so a reader never sees one without the
        // other.
        std::lock_guard<std::mutex> lock(mu_);
        events_.push_back("smtp mail");
        mails_.push_back(std::move(mail));
      }
      // Notified after the lock is released, so a woken waiter can take mu_ at once.
      mail_arrived_.notify_all();
      c.Send("250 2.0.0 OK queued");
    } else if (verb == "RSET") {
      // RSET ends only the current mail; the authentication stays.
      in_mail = false;
      c.Send("250 OK");
    } else if (verb == "QUIT") {
      c.Send("221 2.0.0 Bye");
      return;
    } else {
      c.Send("502 5.5.2 Command not recognized");
    }
  }
}

void MailSink::ServePop3(Connection& c) {
  Record("pop3 connect");
  c.Send("+OK sink.test POP3 ready");
  std::string user;
  bool logged_in = false;
  while (std::optional<std::string> line = c.ReadLine()) {
    const std::string verb = Upper(line->substr(0, line->find(' ')));
    // The argument is everything after the first blank, including any further blanks.
    const std::string argument =
        line->find(' ') == std::string::npos ? std::string() : line->substr(line->find(' ') + 1);
    if (verb == "CAPA") {
      c.Send("+OK Capability list follows");
      c.Send("USER");
      c.Send(".");
    } else if (verb == "USER") {
      user = argument;
      c.Send("+OK");
    } else if (verb == "PASS") {
      // Each PASS replaces logged_in, so a wrong password after a right one logs out again.
      logged_in = CheckLogin(user, argument);
      Record("pop3 login " + user + (logged_in ? " ok" : " failed"));
      c.Send(logged_in ? "+OK Logged in" : "-ERR [AUTH] Invalid login");
    } else if (verb == "QUIT") {
      c.Send("+OK Bye");
      return;
    } else if (!logged_in) {
      c.Send("-ERR Not logged in");
    } else if (verb == "NOOP") {
      c.Send("+OK");
    } else if (verb == "STAT") {
      // The mailbox is always reported as empty.
      c.Send("+OK 0 0");
    } else if (verb == "LIST") {
      c.Send("+OK 0 messages");
      c.Send(".");
    } else {
      c.Send("-ERR Unknown command");
    }
  }
}

std::vector<MailSink::Mail> MailSink::Mails() const {
  std::lock_guard<std::mutex> lock(mu_);
  // Returns a copy taken under the lock, so callers hold a snapshot while the threads go on.
  return mails_;
}

bool MailSink::WaitForMails(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  // The predicate is checked first and after each wake-up, so mails already present return at
  // once. false means the time-out passed with fewer than `count` mails.
  return mail_arrived_.wait_for(lock, timeout, [&] { return mails_.size() >= count; });
}

std::vector<std::string> MailSink::Events() const {
  std::lock_guard<std::mutex> lock(mu_);
  return events_;
}

// Header lines stop at the first empty line. A line that starts with a blank or tab is appended to
// the previous one with its leading whitespace, so "Subject: a\r\n b\r\n\r\n" gives "Subject: a
// b".
std::vector<std::string> MailSink::Mail::HeaderLines() const {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < data.size()) {
    const size_t end = data.find("\r\n", at);
    const std::string line = data.substr(at, end - at);
    at = end == std::string::npos ? data.size() : end + 2;
    if (line.empty()) break;
    if ((line[0] == ' ' || line[0] == '\t') && !lines.empty()) {
      lines.back() += line;
    } else {
      lines.push_back(line);
    }
  }
  return lines;
}

std::optional<std::string> MailSink::Mail::Header(std::string_view name) const {
  for (const std::string& line : HeaderLines()) {
    const size_t colon = line.find(':');
    // Names are compared ignoring case, and the first matching header wins.
    if (colon == std::string::npos || Upper(line.substr(0, colon)) != Upper(name)) continue;
    const size_t value = line.find_first_not_of(" \t", colon + 1);
    // Leading blanks are skipped and trailing ones kept. A header with nothing after its colon
    // gives an empty string, not nullopt.
    return value == std::string::npos ? std::string() : line.substr(value);
  }
  return std::nullopt;
}

// A missing Subject gives an empty string.
std::string MailSink::Mail::Subject() const { return DecodeWords(Header("Subject").value_or("")); }

std::string MailSink::Mail::Body() const {
  const size_t start = data.find("\r\n\r\n");
  // Without a blank line there is no body.
  if (start == std::string::npos) return {};
  const std::string body = data.substr(start + 4);
  // Only base64 is decoded. Any other transfer encoding is returned as stored, with its CR LF line
  // ends.
  if (StartsWithNoCase(Header("Content-Transfer-Encoding").value_or(""), "base64")) {
    return Decode64(body);
  }
  return body;
}

uint16_t ClosedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("ClosedPort: socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  // The socket is closed before the result is checked, so a failed bind does not leak it.
  close(fd);
  if (!bound) throw std::runtime_error("ClosedPort: bind");
  return ntohs(address.sin_port);
}

}  // namespace testing_support
