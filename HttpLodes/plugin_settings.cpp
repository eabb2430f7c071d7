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

PluginSettings::PluginSettings(const ldx::KeyValueLines& lines, const std::string& company_folder) {
  for (const auto& [key, value] : lines) {
    values_[platform::Utf8ToUtf16(key)] =
        platform::Utf8ToUtf16(ExpandSettingValue(value, company_folder));
  }
}

std::unique_ptr<PluginSettings> PluginSettings::Load(const std::string& path,
                                                     const std::string& company_folder,
                                                     std::string* error) {
  std::optional<ldx::KeyValueLines> lines = ldx::ReadKeyValueFile(path, error);
  if (!lines) return nullptr;
  return std::make_unique<PluginSettings>(*lines, company_folder);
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
