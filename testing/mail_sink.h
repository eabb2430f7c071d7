// MailSink: a small SMTP and POP3 server on 127.0.0.1 for tests that send
// mail. It listens on two free ports of its own, keeps every mail it takes
// (envelope and DATA), and records what happened in order, so a test can
// say who logged in and what arrived.
//
// SMTP: EHLO/HELO, AUTH PLAIN and AUTH LOGIN against one user (offered when
// Options::user and Options::mechanisms are set; MAIL then requires a
// login), MAIL, RCPT
// (refusing the addresses in Options::refused with 550), DATA (dot-unstuffed),
// RSET, NOOP, QUIT, and STARTTLS when Options names a certificate (the
// tests' own, which the system's store does not trust). POP3: USER/PASS
// against the same user, CAPA, NOOP, STAT, LIST (an empty box), QUIT.
//
// Connections are served one at a time per protocol on the sink's own
// threads; the destructor stops them. Thread-safe: the accessors may be
// called from any thread while clients talk to the sink.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct ssl_ctx_st;  // OpenSSL's SSL_CTX

namespace testing_support {

class MailSink {
 public:
  struct Options {
    std::string user;      // for SMTP and POP3; empty: no login offered or needed
    std::string password;  // of `user`
    std::vector<std::string> mechanisms{"PLAIN", "LOGIN"};  // offered in EHLO; none: no SMTP login
    std::vector<std::string> refused;                       // RCPT answered 550
    std::string tls_cert_file;                              // PEM; set: STARTTLS is offered
    std::string tls_key_file;                               // PEM
  };

  // One mail as taken by DATA.
  struct Mail {
    std::string mail_from;                // the MAIL FROM address, without <>
    std::vector<std::string> recipients;  // accepted RCPT TO addresses, in order
    std::string auth_user;                // who logged in first; empty when nobody
    std::string data;                     // the message, CR LF line ends, dots unstuffed

    // The header lines, each unfolded into one line ("Name: value").
    std::vector<std::string> HeaderLines() const;
    // The value of the first header of that name (any case), unfolded.
    std::optional<std::string> Header(std::string_view name) const;
    // The Subject with RFC 2047 B and Q words of UTF-8 decoded.
    std::string Subject() const;
    // The body after the empty line, decoded when its transfer encoding is
    // base64.
    std::string Body() const;
  };

  MailSink();
  explicit MailSink(Options options);
  ~MailSink();
  MailSink(const MailSink&) = delete;
  MailSink& operator=(const MailSink&) = delete;

  uint16_t smtp_port() const { return smtp_port_; }
  uint16_t pop3_port() const { return pop3_port_; }

  std::vector<Mail> Mails() const;
  // True once `count` mails arrived within `timeout`.
  bool WaitForMails(size_t count, std::chrono::milliseconds timeout) const;

  // In order: "smtp connect", "smtp starttls ok|failed", "smtp auth PLAIN <user> ok", "smtp auth
  // LOGIN <user> failed", "smtp rcpt <address> refused", "smtp mail", "pop3 connect", "pop3 login
  // <user> ok", "pop3 login <user> failed".
  std::vector<std::string> Events() const;

 private:
  class Connection;

  void Serve(int listener, bool smtp);
  void ServeSmtp(Connection& c);
  void ServePop3(Connection& c);
  void Record(std::string event);
  bool CheckLogin(const std::string& user, const std::string& password) const;

  const Options options_;
  ::ssl_ctx_st* tls_ = nullptr;  // SSL_CTX when STARTTLS is offered
  int smtp_listener_ = -1;
  int pop3_listener_ = -1;
  int stop_pipe_[2] = {-1, -1};  // written once by the destructor
  uint16_t smtp_port_ = 0;
  uint16_t pop3_port_ = 0;
  std::thread smtp_thread_;
  std::thread pop3_thread_;

  mutable std::mutex mu_;
  mutable std::condition_variable mail_arrived_;
  std::vector<Mail> mails_;          // guarded by mu_
  std::vector<std::string> events_;  // guarded by mu_
};

// A loopback port where nothing listens (one that was free a moment ago):
// a mail server that refuses every connection.
uint16_t ClosedPort();

}  // namespace testing_support
