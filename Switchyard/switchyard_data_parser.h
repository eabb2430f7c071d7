// The kind of client a request comes from, read from its header section:
// a network logger by its user agent, a client application by "kxlo-api1"
// in the request line, a browser otherwise.
//
// The parser reads the caller's bytes in place; they must outlive it. One
// parser belongs to one request and one thread.
#pragma once

#include <string>

#include "ldx/plugin/http/plugin_data_parser.h"

namespace Switchyard {

enum class LDXType : int {
  Browser = 0,
  FINCHW = 1,  // a network logger
  Unused = 2,  // never found; routed as a browser
  ComApi = 3,
};

// The text appended to a request's log subject for its kind, such as
// " LDXType::FINCHW".
const char16_t* LdxTypeSubject(LDXType type);

class SwitchyardDataParser : public ldx::PluginDataParser {
 public:
  // REQUIRES: as ldx::PluginDataParser.
  SwitchyardDataParser(const char* begin, const char* end) : ldx::PluginDataParser(begin, end) {}

  // Reads the header section from the start of the bytes up to its first
  // empty line.
  LDXType GetLdxType();

  // When `line` is a header line, lower-cases the text before its first ":"
  // in place; true when the name is "user-agent", with its trimmed value in
  // `value`.
  static bool ParseHeaderLine(std::string& line, std::string* value);
};

}  // namespace Switchyard
