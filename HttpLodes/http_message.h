// One HTTP request as the host hands it on, and the reply that comes back.
//
// HttpRequest views the raw bytes of the request as received (request line,
// header lines, blank line, body) in its connection's buffer; the views stay
// valid until the reply is given back, since a connection reads nothing
// further while one of its requests runs.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace httplodes {

struct HttpRequest {
  std::string_view raw;     // the whole request
  std::string_view method;  // "GET", "POST", ...
  std::string_view target;  // the request target as written
  std::string_view path;    // the target without its query (from the first "?")
  std::string peer;         // the client's address
  bool has_kestrel_type = false;  // carries an X-Korvex-Request-Type header line
  // The connection's socket, open while the request runs; only looked at, to
  // see whether the client has gone. -1: none.
  int socket = -1;
};

struct HttpReply {
  int status = 500;
  std::string header_lines;  // "Name: value" lines, each ended by CR LF
  std::string body;
  // A body left where its maker built it, sent in place of `body`: the bytes
  // stay valid while `body_owner` lives, and the reply holds it until sent,
  // so that a big reply is never copied on its way out.
  std::shared_ptr<const void> body_owner;
  std::string_view body_view;

  std::string_view Body() const { return body_owner != nullptr ? body_view : body; }
};

// Builds the bytes of a reply's status line and header block: the status
// line, the plug-in's header lines without the ones that frame the message
// (Content-Length, Transfer-Encoding, Connection, which the host sets
// itself), then Content-Length and, when the connection closes,
// "Connection: close" (or "Connection: keep-alive" for HTTP/1.0 clients
// that keep it). Lines without a colon and empty lines are dropped, so a
// plug-in can neither end the header early nor split the reply. A status
// outside 100..999 becomes 500.
std::string BuildReplyHead(int status, std::string_view header_lines, size_t body_size,
                           bool keep_alive, bool http10);

// A reply of the host itself: the status with a plain-text body.
HttpReply PlainTextReply(int status, std::string text);

}  // namespace httplodes
