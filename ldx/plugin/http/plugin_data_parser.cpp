/*
 * Reads an in-memory request line by line with a cursor that only moves forward. readLine copies
 * out the next line and steps past its line feed, and splitHeader cuts one "name: value" line.
 * parseHeaders loops over both to fill a header map. Derived parsers share cursor_ with these
 * methods, so each call picks up where the previous one stopped.
 */
#include "ldx/plugin/http/plugin_data_parser.h"

#include <cstring>

#include "ldx/core/exception.h"
#include "ldx/plugin/base/errors.h"
#include "ldx/plugin/http/error_codes.h"

namespace ldx {
namespace {

// A text of only blanks and TABs gives an empty view; "\t a \t" gives "a".
std::string_view TrimBlanks(std::string_view s) {
  const size_t first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const size_t last = s.find_last_not_of(" \t");
  return s.substr(first, last - first + 1);
}

}  // namespace

PluginDataParser::PluginDataParser(const char* begin, const char* end)
    : begin_(begin), end_(end), cursor_(begin) {
  KORVEX_SERIOUS_ASSERT(begin != nullptr);
  KORVEX_SERIOUS_ASSERT(end != nullptr);
  KORVEX_SERIOUS_ASSERT(end >= begin);
}

bool PluginDataParser::readLine(std::string* out) {
  if (cursor_ == end_) return false;
  const size_t left = static_cast<size_t>(end_ - cursor_);
  const char* lf = static_cast<const char*>(std::memchr(cursor_, '\n', left));
  const char* line_end = lf != nullptr ? lf : end_;
  const char* next = lf != nullptr ? lf + 1 : end_;
  // The lf > cursor_ test keeps lf[-1] inside the current line; for "a\r\n" line_end steps back
  // onto the CR, so the line is "a".
  if (lf != nullptr && lf > cursor_ && lf[-1] == '\r') --line_end;
  if (out != nullptr) out->assign(cursor_, line_end);
  cursor_ = next;
  return true;
}

bool PluginDataParser::splitHeader(std::string_view line, std::string* name, std::string* value) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  if (name != nullptr) {
    name->assign(TrimBlanks(line.substr(0, colon)));
    for (char& c : *name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  }
  if (value != nullptr) value->assign(TrimBlanks(line.substr(colon + 1)));
  return true;
}

void PluginDataParser::parseHeaders(HeaderMap& headers) {
  headers.clear();
  std::string line;
  if (!readLine(&line)) throw Exception(http_error::kNoHeaderLine, 0);
  // The empty line that ends the headers has already been consumed, so cursor_ stands at the first
  // byte after it.
  while (!line.empty()) {
    std::string name;
    std::string value;
    if (!splitHeader(line, &name, &value)) throw Exception(http_error::kHeaderWithoutColon, 0);
    // Names are already lower-cased, so "Host" and "HOST" collide here; emplace leaves the first
    // value in place.
    if (!headers.emplace(std::move(name), std::move(value)).second) {
      throw Exception(http_error::kDuplicateHeader, 0);
    }
    // Running out of bytes right after a header line ends the headers without an error.
    if (!readLine(&line)) return;
  }
}

}  // namespace ldx
