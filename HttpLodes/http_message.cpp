/*
 * Builds the bytes that open a reply (status line and header block) and the host's own plain-text
 * replies. BuildReplyHead copies the caller's header lines one at a time, drops malformed lines
 * and framing ones, then adds its own Content-Length and any Connection line.
 */
#include "HttpLodes/http_message.h"

#include <strings.h>

#include <ostream>

#include <boost/beast/http/status.hpp>

namespace httplodes {
namespace {

bool IsFramingHeader(std::string_view name) {
  constexpr std::string_view kFraming[] = {"content-length", "transfer-encoding", "connection"};
  for (std::string_view framing : kFraming) {
    // Case-insensitive exact match: sizes are compared first, so "content-lengthx" does not match.
    if (name.size() == framing.size() && strncasecmp(name.data(), framing.data(), name.size()) == 0) {
      return true;
    }
  }
  return false;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string BuildReplyHead(int status, std::string_view header_lines, size_t body_size,
                           bool keep_alive, bool http10) {
  if (status < 100 || status > 999) status = 500;
  std::string head;
  head.reserve(128 + header_lines.size());
  head += "HTTP/1.1 ";
  head += std::to_string(status);
  head += ' ';
  auto reason =
      boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  head.append(reason.data(), reason.size());
  head += "\r\n";
  while (!header_lines.empty()) {
    // A line ends at a lone CR or LF. For "A: b\r\nC: d" the LF left after "A: b" forms an empty
    // next line, which the colon test then drops.
    size_t end = header_lines.find_first_of("\r\n");
    std::string_view line = header_lines.substr(0, end);
    header_lines.remove_prefix(end == std::string_view::npos ? header_lines.size() : end + 1);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    std::string_view name = TrimBlanks(line.substr(0, colon));
    if (name.empty() || IsFramingHeader(name)) continue;
    // The line goes out as written, untrimmed; only its name was trimmed for the test.
    head.append(line.data(), line.size());
    head += "\r\n";
  }
  head += "Content-Length: ";
  head += std::to_string(body_size);
  head += "\r\n";
  if (!keep_alive) {
    head += "Connection: close\r\n";
  } else if (http10) {
    // HTTP/1.1 connections stay open by default, so only HTTP/1.0 clients need to be told.
    head += "Connection: keep-alive\r\n";
  }
  head += "\r\n";
  return head;
}

HttpReply PlainTextReply(int status, std::string text) {
  HttpReply reply;
  reply.status = status;
  reply.header_lines = "Content-Type: text/plain; charset=utf-8\r\n";
  reply.body = std::move(text);
  return reply;
}

}  // namespace httplodes
