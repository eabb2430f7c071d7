#include "HttpLodes/plugin_settings.h"

#include <algorithm>
#include <string_view>

#include "platform/utf.h"

namespace httplodes {

std::string ExpandSettingValue(const std::string& value, const std::string& company_folder) {
  constexpr std::string_view kPlaceholder = kDocumentPlaceholder;
  bool is_path =
      value.starts_with(kPlaceholder) || value.starts_with('/') || value.starts_with('%');
  std::string expanded;
  expanded.reserve(value.size() + company_folder.size());
  for (size_t i = 0; i < value.size();) {
    if (value.compare(i, kPlaceholder.size(), kPlaceholder) == 0) {
      expanded += company_folder;
      i += kPlaceholder.size();
    } else {
      expanded += value[i++];
    }
  }
  if (is_path) std::replace(expanded.begin(), expanded.end(), '\\', '/');
  return expanded;
}

std::vector<IgnoredSettingLine> LinesWithoutKey(std::string_view content) {
  // Split as ldx::ParseKeyValueLines splits.
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (content.starts_with(kBom)) content.remove_prefix(kBom.size());
  std::vector<IgnoredSettingLine> ignored;
  for (size_t number = 1; !content.empty(); ++number) {
    const size_t end = content.find('\n');
    std::string_view line = content.substr(0, end);
    content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Blanks alone hold nothing to lose.
    if (line.find_first_not_of(" \t") == std::string_view::npos || line.front() == '#' ||
        line.find('=') != std::string_view::npos) {
      continue;
    }
    ignored.push_back({number, std::string(line)});
  }
  return ignored;
}

PluginSettings::PluginSettings(const ldx::KeyValueLines& lines, const std::string& company_folder) {
  for (const auto& [key, value] : lines) {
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
  settings->ignored_lines_ = LinesWithoutKey(*content);
  return settings;
}

void PluginSettings::SetHostValue(const std::string& key, const std::string& value) {
  values_[platform::Utf8ToUtf16(key)] = platform::Utf8ToUtf16(value);
}

const char16_t* PluginSettings::GetValue(const char16_t* key) {
  if (key == nullptr) return nullptr;
  auto it = values_.find(std::u16string_view(key));
  return it == values_.end() ? nullptr : it->second.c_str();
}

}  // namespace httplodes
