/*
 * Builds the plug-ins' settings from parsed key=value lines. Each value is expanded, with the
 * placeholder replaced and backslashes turned in path values. Both key and value are then stored
 * as UTF-16 in a sorted map whose lookups accept a string_view. Load reads the file and builds the
 * map from the ldx parser. It then rescans the raw text separately to collect lines that parser
 * ignores or keeps with blank-padded keys. Host values set afterwards overwrite file values of the
 * same key.
 */
#include "HttpLodes/plugin_settings.h"

#include <algorithm>
#include <string_view>

#include "platform/utf.h"

namespace httplodes {

std::string ExpandSettingValue(const std::string& value, const std::string& company_folder) {
  constexpr std::string_view kPlaceholder = kDocumentPlaceholder;
  // The path test looks at the value as written: "[MyLodesDocument]\a\b" with folder "/home/x"
  // gives "/home/x/a/b", while "a\b" is kept as is.
  bool is_path =
      value.starts_with(kPlaceholder) || value.starts_with('/') || value.starts_with('%');
  std::string expanded;
  expanded.reserve(value.size() + company_folder.size());
  for (size_t i = 0; i < value.size();) {
    // Near the end, compare takes only what remains, which is shorter than the placeholder and so
    // never matches.
    if (value.compare(i, kPlaceholder.size(), kPlaceholder) == 0) {
      expanded += company_folder;
      i += kPlaceholder.size();
    } else {
      expanded += value[i++];
    }
  }
  // The replacement runs after expansion, so backslashes inside the company folder are turned too.
  if (is_path) std::replace(expanded.begin(), expanded.end(), '\\', '/');
  return expanded;
}

std::vector<SettingLineProblem> SettingLineProblems(std::string_view content) {
  // Split as ldx::ParseKeyValueLines splits.
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  constexpr std::string_view kBlanks = " \t";
  // A UTF-8 byte-order mark is skipped, so the first line's key does not begin with it.
  if (content.starts_with(kBom)) content.remove_prefix(kBom.size());
  std::vector<SettingLineProblem> problems;
  for (size_t number = 1; !content.empty(); ++number) {
    const size_t end = content.find('\n');
    std::string_view line = content.substr(0, end);
    // Without a final newline the last line takes the rest; number counts every line, skipped ones
    // included, so it matches the file's own line numbers.
    content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const size_t first = line.find_first_not_of(kBlanks);
    // Blanks alone hold nothing to lose; a comment is one however indented.
    if (first == std::string_view::npos || line[first] == '#') continue;
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      problems.push_back(
          {number, std::string(line),
           "is ignored: it has no \"=\" between key and value: " + std::string(line)});
      continue;
    }
    const std::string_view key = line.substr(0, equals);
    const size_t key_end = key.find_last_not_of(kBlanks);
    // A key with no blanks on either side is read as written, so there is nothing to report.
    if (first == 0 && key_end + 1 == key.size()) continue;
    if (first >= equals) continue;  // "=" with blanks alone before it: no key meant
    std::string_view value = line.substr(equals + 1);
    // min guards against npos: a value of blanks alone becomes empty.
    value.remove_prefix(std::min(value.size(), value.find_first_not_of(kBlanks)));
    // "  Plugin-Language = ENG" has first 2 and a trailing blank, giving "around it", with meant
    // "Plugin-Language" and the advice "write Plugin-Language=ENG".
    const char* where = first == 0                  ? "before \"=\""
                        : key_end + 1 == key.size() ? "before it"
                                                    : "around it";
    const std::string meant(key.substr(first, key_end + 1 - first));
    problems.push_back({number, std::string(line),
                        "is not read as " + meant + ": its key \"" + std::string(key) +
                            "\" has blanks " + where + ": write " + meant + "=" +
                            std::string(value)});
  }
  return problems;
}

PluginSettings::PluginSettings(const ldx::KeyValueLines& lines, const std::string& company_folder) {
  for (const auto& [key, value] : lines) {
    // Assignment rather than insert, so a key seen again takes the later value.
    values_[platform::Utf8ToUtf16(key)] =
        platform::Utf8ToUtf16(ExpandSettingValue(value, company_folder));
  }
}

std::unique_ptr<PluginSettings> PluginSettings::Load(const std::string& path,
                                                     const std::string& company_folder,
                                                     std::string* error) {
  std::optional<std::string> content = ldx::ReadWholeFile(path, error);
  if (!content) return nullptr;
  auto settings =
      std::make_unique<PluginSettings>(ldx::ParseKeyValueLines(*content), company_folder);
  // The problems come from the raw content, not the parsed lines, because the parser drops the
  // lines they report.
  settings->line_problems_ = SettingLineProblems(*content);
  return settings;
}

void PluginSettings::SetHostValue(const std::string& key, const std::string& value) {
  // Stored as given, without placeholder expansion; it overwrites any file value for the key.
  values_[platform::Utf8ToUtf16(key)] = platform::Utf8ToUtf16(value);
}

const char16_t* PluginSettings::GetValue(const char16_t* key) {
  if (key == nullptr) return nullptr;
  auto it = values_.find(std::u16string_view(key));
  // The pointer points into the map's stored string and stays valid while that entry is unchanged.
  return it == values_.end() ? nullptr : it->second.c_str();
}

}  // namespace httplodes
