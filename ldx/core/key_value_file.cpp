#include "ldx/core/key_value_file.h"

#include <errno.h>
#include <string.h>

#include <fstream>
#include <sstream>

namespace ldx {

KeyValueLines ParseKeyValueLines(std::string_view content) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (content.substr(0, kBom.size()) == kBom) content.remove_prefix(kBom.size());
  KeyValueLines entries;
  while (!content.empty()) {
    size_t end = content.find('\n');
    std::string_view line = content.substr(0, end);
    content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    entries.emplace_back(std::string(line.substr(0, equals)), std::string(line.substr(equals + 1)));
  }
  return entries;
}

std::optional<std::string> ReadWholeFile(const std::string& path, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    if (error != nullptr) *error = "open(" + path + "): " + strerror(errno);
    return std::nullopt;
  }
  std::ostringstream content;
  content << file.rdbuf();
  if (file.bad()) {
    if (error != nullptr) *error = "read(" + path + "): " + strerror(errno);
    return std::nullopt;
  }
  return std::move(content).str();
}

std::optional<KeyValueLines> ReadKeyValueFile(const std::string& path, std::string* error) {
  std::optional<std::string> content = ReadWholeFile(path, error);
  if (!content) return std::nullopt;
  return ParseKeyValueLines(*content);
}

}  // namespace ldx
