// Line-by-line reading of one raw HTTP request held in memory, the base of
// the request parsers.
//
// The parser reads the caller's bytes in place, [begin, end), and copies out
// only the texts it returns; it needs no terminating NUL. The bytes must stay
// alive and unchanged while the parser is used. A parser belongs to one
// request and one thread.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace ldx {

class PluginDataParser {
 public:
  // Header lines of a message or part: lower-cased name -> value.
  using HeaderMap = std::map<std::string, std::string>;

  // REQUIRES: begin and end not null, end not before begin; otherwise
  // throws korvex::detail::SeriousError.
  PluginDataParser(const char* begin, const char* end);
  virtual ~PluginDataParser() = default;

  PluginDataParser(const PluginDataParser&) = delete;
  PluginDataParser& operator=(const PluginDataParser&) = delete;

  // Reads the next line into `out` (skips it when `out` is null); false when
  // no bytes are left. A line ends at a line feed; a carriage return right
  // before it is dropped with it, any other carriage return stays in the
  // line. The last line may end without a line feed.
  bool readLine(std::string* out);

  // All the bytes the parser reads, [begin, end).
  std::string_view bytes() const {
    return std::string_view(begin_, static_cast<size_t>(end_ - begin_));
  }

  // Splits a header line at its first ":". The name is trimmed of blanks and
  // TABs and lower-cased (ASCII); the value is trimmed of blanks and TABs.
  // False (outputs untouched) when the line holds no ":". Either output may
  // be null.
  static bool splitHeader(std::string_view line, std::string* name, std::string* value);

 protected:
  // Reads header lines into `headers` (emptied first) up to and including
  // the empty line that ends them, or to the end of the bytes. Throws
  // ldx::Exception 1120 when no line is left at all, 1121 for a line without
  // ":", 1122 for a name already seen.
  void parseHeaders(HeaderMap& headers);

  const char* begin_;
  const char* end_;
  const char* cursor_;  // next byte to read; begin_ <= cursor_ <= end_
};

}  // namespace ldx
