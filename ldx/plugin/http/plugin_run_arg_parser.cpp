/*
 * parse() makes one pass over the bytes: request line, method check, request headers, then either
 * the multipart parts or the rest of the bytes as body. Each step throws an ldx::Exception on
 * malformed input, and parse() turns it into its return code while keeping what data_ already
 * holds. parsePart consumes a delimiter line, then the part's headers through the shared
 * parseHeaders, then content lines up to the next line starting with the delimiter.
 */
#include "ldx/plugin/http/plugin_run_arg_parser.h"

#include <cstring>
#include <string_view>

#include "ldx/core/exception.h"
#include "ldx/plugin/http/error_codes.h"

namespace ldx {
namespace {

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

int PluginRunArgParser::parse() {
  // Each call starts from a fresh RequestData and a cleared in-place view, so a second parse never
  // mixes in results of the first.
  data_ = std::make_shared<RequestData>();
  body_in_place_ = {};
  try {
    parseRequestLine();
    checkMethod(method_);
    parseHeaders(data_->headers);
    std::string boundary;
    if (findBoundary(boundary)) {
      while (parsePart(boundary)) {
      }
    } else if (body_copy_ == BodyCopy::kInPlace) {
      // The view runs from the cursor, just past the empty header line, to the end of the caller's
      // bytes.
      body_in_place_ = std::string_view(cursor_, static_cast<size_t>(end_ - cursor_));
    } else {
      data_->body.assign(cursor_, end_);
    }
  } catch (const Exception& e) {
    return e.code;
  }
  return 0;
}

std::string_view PluginRunArgParser::body() const {
  if (body_copy_ == BodyCopy::kInPlace) return body_in_place_;
  return data_ != nullptr ? std::string_view(data_->body) : std::string_view();
}

void PluginRunArgParser::checkMethod(const std::string& /*method*/) {}

void PluginRunArgParser::parseRequestLine() {
  std::string line;
  if (!readLine(&line)) throw Exception(http_error::kNoRequestLine, 0);
  const size_t first = line.find(' ');
  if (first == std::string::npos) throw Exception(http_error::kNoMethodSeparator, 0);
  method_ = line.substr(0, first);
  const size_t second = line.find(' ', first + 1);
  if (second == std::string::npos) throw Exception(http_error::kNoPathSeparator, 0);
  path_ = line.substr(first + 1, second - first - 1);
  // For "GET /x " the second blank is the last byte, which gives kNoVersion. Anything after a
  // third blank is dropped, so "HTTP/1.1 trailing" yields the version "HTTP/1.1".
  if (second + 1 == line.size()) throw Exception(http_error::kNoVersion, 0);
  const size_t third = line.find(' ', second + 1);
  version_ =
      line.substr(second + 1, third == std::string::npos ? std::string::npos : third - second - 1);
}

bool PluginRunArgParser::findBoundary(std::string& boundary) const {
  const auto it = data_->headers.find("content-type");
  if (it == data_->headers.end()) return false;
  const std::string_view value = it->second;
  const size_t slash = value.find('/');
  // The media type before "/" is compared case-insensitively, so "Multipart/form-data" counts. A
  // type with no ";" after it falls back to a plain body.
  if (slash == std::string_view::npos || AsciiLower(value.substr(0, slash)) != "multipart") {
    return false;
  }
  const size_t semicolon = value.find(';', slash + 1);
  if (semicolon == std::string_view::npos) return false;
  const size_t start = value.find_first_not_of(" \t", semicolon + 1);
  if (start == std::string_view::npos) return false;
  // Only the first parameter counts.
  const size_t equals = value.find('=', start);
  const std::string name = AsciiLower(value.substr(
      start, equals == std::string_view::npos ? std::string_view::npos : equals - start));
  if (name != "boundary") throw Exception(http_error::kNotBoundaryParameter, 0);
  // A bare "boundary" names no boundary at all.
  if (equals == std::string_view::npos) throw Exception(http_error::kEmptyBoundary, 0);
  const std::string_view rest = value.substr(equals + 1);
  // The token ends at the first blank and keeps any quotes; "boundary= x" leaves an empty token.
  const std::string_view token = rest.substr(0, rest.find(' '));
  // An empty boundary would make every "--" line a delimiter.
  if (token.empty()) throw Exception(http_error::kEmptyBoundary, 0);
  boundary.assign(token);
  return true;
}

bool PluginRunArgParser::parsePart(const std::string& boundary) {
  const std::string delimiter = "--" + boundary;
  std::string line;
  do {
    if (!readLine(&line)) throw Exception(http_error::kNoDelimiterLine, 0);
  } while (line.empty());
  if (line == delimiter + "--") return false;
  if (line != delimiter) throw Exception(http_error::kNotDelimiterLine, 0);

  auto part = std::make_shared<RequestData>();
  parseHeaders(part->headers);
  const char* content = cursor_;
  for (;;) {
    // Content is checked only at line starts, since each readLine(nullptr) skips one whole line.
    // Fewer bytes left than the delimiter holds means no delimiter can follow.
    if (static_cast<size_t>(end_ - cursor_) < delimiter.size()) {
      throw Exception(http_error::kUnterminatedPart, 0);
    }
    // A prefix match stops the part. The line break before the delimiter stays in the content, so
    // "AB\r\n--XyZ" gives "AB\r\n". A line like "--XyZ_more" also stops it and is then refused by
    // the next parsePart.
    if (std::memcmp(cursor_, delimiter.data(), delimiter.size()) == 0) break;
    readLine(nullptr);
  }
  part->body.assign(content, cursor_);
  data_->parts.push_back(std::move(part));
  return true;
}

}  // namespace ldx
