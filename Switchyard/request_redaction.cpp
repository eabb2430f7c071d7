/*
 * Scans the header section after the request line and, for each credential header, copies the
 * bytes before its value unchanged, then the marker in place of the value and any folded lines
 * that continue it. The output is created only at the first credential line, so a request without
 * one is not copied and gives an empty optional. `copied` records how much of the input is already
 * in the output, and the rest is appended at the end, so the body passes through as it is.
 */
#include "Switchyard/request_redaction.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace Switchyard {
namespace {

constexpr std::array<std::string_view, 3> kCredentialHeaders = {"authorization",
                                                                "proxy-authorization", "cookie"};
// Begins with a blank because it replaces everything after the colon, leading whitespace included:
// "Authorization: Basic x" becomes "Authorization: [redacted]".
constexpr std::string_view kRedacted = " [redacted]";

// Takes the text before the first colon, trims blanks and TABs around it and compares it without
// regard to case; a line with no colon or an all-blank name is not a credential.
bool IsCredentialHeader(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view name = line.substr(0, colon);
  const std::size_t begin = name.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return false;
  name = name.substr(begin, name.find_last_not_of(" \t") - begin + 1);
  return std::any_of(kCredentialHeaders.begin(), kCredentialHeaders.end(),
                     [&](std::string_view credential) {
                       return name.size() == credential.size() &&
                              std::equal(name.begin(), name.end(), credential.begin(),
                                         [](unsigned char a, unsigned char b) {
                                           // Only the line's byte is lower-cased because the table
                                           // entries are already lower-case, so "Cookie" matches
                                           // "cookie".
                                           return std::tolower(a) == b;
                                         });
                     });
}

}  // namespace

std::optional<std::string> RedactCredentials(std::string_view request) {
  std::optional<std::string> redacted;
  std::size_t copied = 0;  // bytes of `request` already in `redacted`
  std::size_t line_begin = request.find('\n');  // the request line is kept
  // Without any newline there is only a request line and nothing to redact.
  if (line_begin == std::string_view::npos) return std::nullopt;
  ++line_begin;
  while (line_begin < request.size()) {
    std::size_t line_end = request.find('\n', line_begin);
    if (line_end == std::string_view::npos) line_end = request.size();
    std::size_t content_end = line_end;
    // Drops a trailing CR so CRLF and bare LF endings both work; the CR is not part of the
    // replaced range and is copied later with the line ending.
    if (content_end > line_begin && request[content_end - 1] == '\r') --content_end;
    const std::string_view line = request.substr(line_begin, content_end - line_begin);
    if (line.empty()) break;  // end of the header section
    if (IsCredentialHeader(line)) {
      // The value goes on over folded lines (a line that begins with a
      // blank continues the one before): all of them are the credential.
      std::size_t value_end = content_end;
      // Each following line that starts with a space or TAB moves value_end to its end, before any
      // CR; line_end moves with it so the outer loop resumes after the last folded line.
      while (line_end < request.size()) {
        const std::size_t next = line_end + 1;
        if (next >= request.size() || (request[next] != ' ' && request[next] != '\t')) break;
        line_end = request.find('\n', next);
        if (line_end == std::string_view::npos) line_end = request.size();
        value_end = line_end;
        if (value_end > next && request[value_end - 1] == '\r') --value_end;
      }
      if (!redacted) redacted.emplace();
      // The value starts just past the line's first colon; everything from `copied` up to there,
      // earlier lines and the header name included, is copied byte for byte.
      const std::size_t value_begin = line_begin + line.find(':') + 1;
      redacted->append(request.substr(copied, value_begin - copied));
      redacted->append(kRedacted);
      // Skips the original value; the line ending after it goes out with the next copied chunk.
      copied = value_end;
    }
    line_begin = line_end + 1;
  }
  // The remaining lines, the blank separator and the body are copied unchanged.
  if (redacted) redacted->append(request.substr(copied));
  return redacted;
}

}  // namespace Switchyard
