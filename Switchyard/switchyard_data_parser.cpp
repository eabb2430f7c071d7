/*
 * Sorts a request into one client kind by walking its header lines with the base parser's
 * readLine, starting from the first byte. A known user agent on any line marks a logger, the API
 * mark on the first line that is not a user agent marks a client application, and anything else is
 * a browser. ParseHeaderLine is where header names are recognised.
 */
#include "Switchyard/switchyard_data_parser.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace Switchyard {
namespace {

constexpr std::array<std::string_view, 3> kLoggerAgents = {
    "Korvex device (FINCH-W)", "Korvex device (FINCH-N)", "Korvex device (Finch-b)"};
// This agent carries its firmware version after the name.
constexpr std::string_view kLoggerAgentPrefix = "Korvex device (FinchA)";
constexpr std::string_view kApiMark = "kxlo-api1";

std::string_view Trim(std::string_view text) {
  // Strips blanks and TABs at both ends; text that is all blanks gives an empty view.
  const std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

bool IsLoggerAgent(std::string_view agent) {
  // One agent is matched by its prefix, so version text after it is allowed; the others must equal
  // the value exactly, case included.
  return agent.starts_with(kLoggerAgentPrefix) ||
         std::find(kLoggerAgents.begin(), kLoggerAgents.end(), agent) != kLoggerAgents.end();
}

}  // namespace

const char16_t* LdxTypeSubject(LDXType type) {
  switch (type) {
    case LDXType::FINCHW:
      return u" LDXType::FINCHW";
    case LDXType::ComApi:
      return u" LDXType::ComApi";
    default:
      // Every other value, Unused included, is labelled as a browser.
      return u" LDXType::Browser";
  }
}

bool SwitchyardDataParser::ParseHeaderLine(std::string& line, std::string* value) {
  const std::size_t colon = line.find(':');
  if (colon == std::string::npos) return false;
  // Only the name part is lower-cased; the value keeps its case for the exact agent comparison.
  std::transform(line.begin(), line.begin() + colon, line.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (Trim(std::string_view(line).substr(0, colon)) != "user-agent") return false;
  *value = Trim(std::string_view(line).substr(colon + 1));
  return true;
}

LDXType SwitchyardDataParser::GetLdxType() {
  // Rewinds to the start of the bytes so that each call reads the same lines.
  cursor_ = begin_;
  bool first_other_line = true;
  std::string line;
  std::string agent;
  // Stops at the first empty line, which ends the header section, or when no further line can be
  // read.
  while (readLine(&line) && !line.empty()) {
    if (ParseHeaderLine(line, &agent)) {
      if (IsLoggerAgent(agent)) return LDXType::FINCHW;
      continue;
    }
    // Only the first line that is not a user agent (the request line) can
    // mark a client application.
    if (first_other_line && line.find(kApiMark) != std::string::npos) return LDXType::ComApi;
    first_other_line = false;
  }
  return LDXType::Browser;
}

}  // namespace Switchyard
