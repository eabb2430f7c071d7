/*
 * Runs the mail tool's two libcurl conversations, an optional POP3 login and the SMTP send, each
 * on its own easy handle with the options from SetCommon. libcurl's debug callback hands every
 * protocol line in and out to a Conversation. It keeps the last server reply for failure reports
 * and writes the auth and recipient lines to the MailLog, passing over the login exchange. The
 * message goes out through a read callback over the prepared text. Each function ends with one
 * success line or one failure pair in the log.
 */
#include "tools/Mailprobe/mail_transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

namespace mailprobe {
namespace {

// On these ports TLS starts with the connection; on others CURLUSESSL_TRY asks for TLS through the
// protocol's own upgrade and goes on in plain text when there is none.
constexpr long kImplicitTlsSmtpPort = 465;
constexpr long kImplicitTlsPopPort = 995;

struct CurlFree {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Follows one conversation through libcurl's debug callback: the server's
// replies, and the names (never the arguments) of the commands sent.
struct Conversation {
  MailLog* log = nullptr;
  std::string last_reply;
  bool authenticating = false;  // an AUTH command waits for its outcome
  bool quitting = false;        // the goodbye says nothing about the mail
  bool smtp = false;
};

std::string_view FirstWord(std::string_view line) { return line.substr(0, line.find(' ')); }

void OnReply(Conversation& c, std::string_view line) {
  // After QUIT the server's goodbye is ignored, so last_reply keeps the reply about the mail.
  if (line.empty() || c.quitting) return;
  c.last_reply = std::string(line);
  if (!c.smtp || !c.authenticating) return;
  // 334 asks for the next part of the login; anything else ends it.
  if (line.starts_with("334")) return;
  c.authenticating = false;
  if (line.starts_with("235")) c.log->Line("SMTP auth OK");
}

void OnCommand(Conversation& c, std::string_view line) {
  // While authenticating, every outgoing line belongs to the login exchange, so none reaches the
  // log.
  if (c.authenticating) return;  // login lines carry the secret
  const std::string_view command = FirstWord(line);
  if (command == "QUIT") {
    c.quitting = true;
  } else if (!c.smtp) {
    // For POP3 only QUIT is tracked; no other command is logged.
    return;
  } else if (command == "AUTH") {
    c.authenticating = true;
  } else if (command == "RCPT") {
    const size_t open = line.find('<');
    // When '<' is missing, find starts at npos and returns npos, so nothing is logged; "RCPT
    // TO:<a@b>" logs "Addr a@b".
    const size_t close = line.find('>', open);
    if (open != std::string_view::npos && close != std::string_view::npos) {
      c.log->Line("Addr " + std::string(line.substr(open + 1, close - open - 1)));
    }
  }
}

int Debug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  // Only protocol lines in and out are looked at; data, TLS and informational text are skipped.
  // The callback must return 0.
  if (type != CURLINFO_HEADER_IN && type != CURLINFO_HEADER_OUT) return 0;
  auto& c = *static_cast<Conversation*>(user);
  std::string_view text(data, size);
  // One call can carry several lines: each is cut at LF and loses its trailing CR.
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    if (type == CURLINFO_HEADER_IN) {
      OnReply(c, line);
    } else {
      OnCommand(c, line);
    }
  }
  return 0;
}

struct Upload {
  const std::string* data;
  size_t offset = 0;
};

size_t Read(char* buffer, size_t size, size_t count, void* user) {
  auto& upload = *static_cast<Upload*>(user);
  // Hands over at most size * count bytes of what remains; returning 0 at the end tells libcurl
  // the upload is complete.
  const size_t n = std::min(size * count, upload.data->size() - upload.offset);
  std::memcpy(buffer, upload.data->data() + upload.offset, n);
  upload.offset += n;
  return n;
}

// The options both conversations share.
void SetCommon(CURL* curl, const TransportLimits& limits, Conversation& conversation,
               char* error_buffer) {
  // NOSIGNAL keeps libcurl from using signals for its timeouts.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // CONNECTTIMEOUT takes seconds, so the count is read as seconds.
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connect.count()));
  // Whenever TLS is used, the peer's certificate and its host name are verified.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
  // libcurl writes its detailed error text into this buffer, which must live until perform
  // returns.
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  // VERBOSE only feeds the callback; nothing is printed.
  curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, &Debug);
  // The callback gets the Conversation through this pointer; it must outlive perform.
  curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &conversation);
}

void LogFailure(CURL* curl, CURLcode rc, const char* error_buffer, const Conversation& c,
                MailLog& log) {
  long code = 0;
  // code stays 0 when the server sent no reply code, which is the log's "0 without one".
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  // An empty buffer means libcurl gave no detail; then the general text for rc is used.
  const std::string reason = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(rc);
  log.Failure(code, reason, c.last_reply);
}

std::string Url(const char* scheme, const std::string& host, int port) {
  return std::string(scheme) + "://" + host + ":" + std::to_string(port) + "/";
}

}  // namespace

bool PopLogin(const MailInput& input, const TransportLimits& limits, MailLog& log) {
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) {
    log.Failure(0, "cannot start the POP3 client", "");
    return false;
  }
  // Fields in order: log, last_reply, authenticating, quitting, smtp; smtp false makes OnCommand
  // track only QUIT.
  Conversation conversation{&log, {}, false, false, false};
  char error_buffer[CURL_ERROR_SIZE] = {};
  SetCommon(curl.get(), limits, conversation, error_buffer);
  // Port 995 selects pop3s; any other port uses pop3, with TLS tried.
  const bool implicit_tls = input.pop_port == kImplicitTlsPopPort;
  curl_easy_setopt(curl.get(), CURLOPT_URL,
                   Url(implicit_tls ? "pop3s" : "pop3", input.pop_host, input.pop_port).c_str());
  // The handle may speak only these schemes.
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "pop3,pop3s");
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, static_cast<long>(limits.pop_total.count()));
  curl_easy_setopt(curl.get(), CURLOPT_USERNAME, input.pop_user.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_PASSWORD, input.pop_password.c_str());
  // Log in, say NOOP, leave: nothing is read from the box.
  curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, "NOOP");
  // With NOBODY, libcurl logs in, sends NOOP and quits without fetching a message.
  curl_easy_setopt(curl.get(), CURLOPT_NOBODY, 1L);
  const CURLcode rc = curl_easy_perform(curl.get());
  if (rc != CURLE_OK) {
    LogFailure(curl.get(), rc, error_buffer, conversation, log);
    return false;
  }
  log.Line("POP auth OK");
  return true;
}

bool SmtpSend(const MailInput& input, const std::string& message, const TransportLimits& limits,
              MailLog& log) {
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) {
    log.Failure(0, "cannot start the SMTP client", "");
    return false;
  }
  Conversation conversation{&log, {}, false, false, true};
  char error_buffer[CURL_ERROR_SIZE] = {};
  SetCommon(curl.get(), limits, conversation, error_buffer);
  const bool implicit_tls = input.smtp_port == kImplicitTlsSmtpPort;
  curl_easy_setopt(curl.get(), CURLOPT_URL,
                   Url(implicit_tls ? "smtps" : "smtp", input.smtp_host, input.smtp_port).c_str());
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, static_cast<long>(limits.smtp_total.count()));
  if (input.smtp_auth) {
    curl_easy_setopt(curl.get(), CURLOPT_USERNAME, input.smtp_user.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_PASSWORD, input.smtp_password.c_str());
  }
  // libcurl sends these strings in MAIL FROM and RCPT TO, so the angle brackets are added here.
  const std::string from = "<" + input.sender + ">";
  curl_easy_setopt(curl.get(), CURLOPT_MAIL_FROM, from.c_str());
  std::unique_ptr<curl_slist, ListFree> recipients;
  for (const std::string& address : input.recipients) {
    // On success the returned head takes in the old list, so ownership moves to it by release and
    // then reset.
    curl_slist* grown = curl_slist_append(recipients.get(), ("<" + address + ">").c_str());
    if (grown == nullptr) {
      log.Failure(0, "out of memory", "");
      return false;
    }
    (void)recipients.release();  // now owned by `grown`
    recipients.reset(grown);
  }
  curl_easy_setopt(curl.get(), CURLOPT_MAIL_RCPT, recipients.get());
  // The Upload struct and the message must outlive perform; both are locals of this function.
  Upload upload{&message};
  curl_easy_setopt(curl.get(), CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_READFUNCTION, &Read);
  curl_easy_setopt(curl.get(), CURLOPT_READDATA, &upload);
  // The message size is given up front, so libcurl knows where the data ends.
  curl_easy_setopt(curl.get(), CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));

  // perform runs the connection, the optional login, MAIL FROM, one RCPT per recipient, DATA and
  // QUIT, while Debug writes the auth and Addr lines as they happen.
  const CURLcode rc = curl_easy_perform(curl.get());
  if (rc != CURLE_OK) {
    LogFailure(curl.get(), rc, error_buffer, conversation, log);
    return false;
  }
  // Send OK is written only when perform reports success.
  log.Line("Send OK");
  return true;
}

}  // namespace mailprobe
