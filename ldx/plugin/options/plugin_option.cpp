/*
 * Reads a library's settings through the host. settings() fetches the host's reader and value()
 * asks it for one key. loadBase reads the shared keys in a fixed order, throws at the first bad
 * one, and then calls the library's load(). The static getPath, getInt and getYesNo read further
 * keys with return codes instead of exceptions. They share ReadValue and ParseInteger with
 * loadBase, and getPath replaces %NAME% references from the process environment.
 */
#include "ldx/plugin/options/plugin_option.h"

#include <charconv>
#include <cstdlib>

#include "ldx/core/exception.h"
#include "ldx/plugin/base/code_page.h"
#include "ldx/plugin/base/number_text.h"
#include "ldx/plugin/options/error_codes.h"

namespace ldx {
namespace {

// An optional sign and ASCII digits, within the signed 32-bit range.
std::optional<int32_t> ParseInteger(const std::u16string& text) {
  size_t digits_at = 0;
  // A leading sign is stepped over so that only the rest goes to IsDigitsW.
  if (!text.empty() && (text[0] == u'+' || text[0] == u'-')) digits_at = 1;
  if (!korvex::IsDigitsW(text.c_str() + digits_at)) return std::nullopt;
  // All ASCII now; from_chars takes "-" but no "+".
  std::string ascii(text.begin() + static_cast<std::ptrdiff_t>(digits_at == 1 && text[0] == u'+'),
                    text.end());
  int32_t value = 0;
  const auto [end, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
  // from_chars reports a value outside int32_t as an error, so "2147483648" yields none; the end
  // check refuses anything left over.
  if (ec != std::errc() || end != ascii.data() + ascii.size()) return std::nullopt;
  return value;
}

std::u16string AsciiUpper(std::u16string text) {
  for (char16_t& c : text) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return text;
}

// Only a leading "/" makes a path absolute.
bool IsAbsolutePath(const std::u16string& path) { return !path.empty() && path[0] == u'/'; }

// Replaces each %NAME% by the value of the environment variable NAME; a
// reference to an unset variable, and a "%" without a partner, stay as
// written.
std::u16string ExpandEnvironment(const std::u16string& text) {
  std::u16string out;
  size_t i = 0;
  while (i < text.size()) {
    const size_t open = text.find(u'%', i);
    if (open == std::u16string::npos) {
      out.append(text, i, std::u16string::npos);
      break;
    }
    out.append(text, i, open - i);
    // For "x%HOME%/y" with HOME set to "/h" the output is "x/h/y"; a lone "%" with no partner is
    // appended as it stands.
    const size_t close = text.find(u'%', open + 1);
    if (close == std::u16string::npos) {
      out.append(text, open, std::u16string::npos);
      break;
    }
    const std::string name = korvex::ToUtf8(text.substr(open + 1, close - open - 1));
    // "%%" names nothing and is not looked up.
    const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
    if (value != nullptr) {
      out += korvex::ToWide(value, korvex::kCodePageUtf8);
      i = close + 1;
    } else {
      // The closing "%" may open the next reference.
      out.append(text, open, close - open);
      // For "%NOPE%/a" with NOPE unset, "%NOPE" is appended and the scan restarts at the second
      // "%". That "%" finds no partner, so the output is "%NOPE%/a" again.
      i = close;
    }
  }
  return out;
}

std::optional<std::u16string> ReadValue(KxLodestarPlugin::ISettings* settings,
                                        const char16_t* key) {
  const char16_t* value = settings->GetValue(key);
  // A null from GetValue means the key is not set; an empty text counts as a value.
  if (value == nullptr) return std::nullopt;
  return std::u16string(value);
}

}  // namespace

KxLodestarPlugin::ISettings* PluginOption::settings() const {
  // A null host and a host without a reader both give kNoHostForSetting.
  KxLodestarPlugin::ISettings* reader = host_ != nullptr ? host_->GetSettings() : nullptr;
  if (reader == nullptr) throw Exception(option_error::kNoHostForSetting, 0);
  return reader;
}

std::optional<std::u16string> PluginOption::value(const char16_t* key) const {
  return ReadValue(settings(), key);
}

void PluginOption::setLibraryInfo(std::u16string name, std::u16string version) {
  library_name_ = std::move(name);
  library_version_ = std::move(version);
}

void PluginOption::loadBase(KxLodestarPlugin::IHost* host) {
  host_ = host;
  // host_ is stored before the check, so after a null host, host() still returns null.
  if (host_ == nullptr) throw Exception(option_error::kNullHost, 0);

  // A missing key and a text that is not an integer throw the same code.
  auto integer = [this](const char16_t* key, int32_t code) {
    const std::optional<std::u16string> text = value(key);
    const std::optional<int32_t> number = text ? ParseInteger(*text) : std::nullopt;
    if (!number) throw Exception(code, 0);
    return *number;
  };
  // Stores a required text; `missing` when it is not set, `empty` when "".
  auto text = [this](const char16_t* key, std::u16string& out, int32_t missing, int32_t empty) {
    std::optional<std::u16string> read = value(key);
    if (!read) throw Exception(missing, 0);
    out = std::move(*read);
    if (out.empty()) throw Exception(empty, 0);
  };

  // The keys are read in this order, and the first failure stops the rest; values already stored
  // stay.
  timeout_seconds_ = integer(u"Plugin-Timeout", option_error::kTimeout);

  adjustable_time_ = integer(u"Plugin-AdjustableTime", option_error::kAdjustableTime);
  if (adjustable_time_ < 0) throw Exception(option_error::kAdjustableTimeNegative, 0);

  {
    std::optional<std::u16string> company = value(u"Plugin-Company");
    if (!company) throw Exception(option_error::kCompanyMissing, 0);
    company_ = std::move(*company);
    // The match is exact and case-sensitive. The mode is set before the empty check, so an empty
    // company leaves kCompanyOther behind the exception.
    company_mode_ = company_ == u"korvex"  ? kCompanyKorvex
                    : company_ == u"tirlo" ? kCompanyTirlo
                                           : kCompanyOther;
    if (company_.empty()) throw Exception(option_error::kCompanyEmpty, 0);
  }

  readLanguage();

  text(u"Plugin-SrvMyDoc-Dir", srv_my_doc_dir_, option_error::kSrvMyDocDirMissing,
       option_error::kSrvMyDocDirEmpty);

  recdata_max_count_ = integer(u"PluginDatabase-RecdataMaxCount", option_error::kRecdataMaxCount);
  if (recdata_max_count_ <= 0) throw Exception(option_error::kRecdataMaxCountNotPositive, 0);

  text(u"Plugin-NotificationSettings", notification_settings_path_,
       option_error::kNotificationSettingsMissing, option_error::kNotificationSettingsEmpty);

  // load() runs only when every shared key was read without error.
  load();
}

void PluginOption::readLanguage() {
  std::optional<std::u16string> text = value(u"Plugin-Language");
  if (!text) throw Exception(option_error::kLanguageMissing, 0);
  language_text_ = std::move(*text);
  // Upper-casing makes "jpn", "Jpn" and "JPN" all select Japanese; languageText() keeps the
  // spelling as written.
  const std::u16string upper = AsciiUpper(language_text_);
  language_ = upper == u"JPN"   ? kLanguageJapanese
              : upper == u"ENG" ? kLanguageEnglish
                                : kLanguageOther;
  if (language_text_.empty()) throw Exception(option_error::kLanguageEmpty, 0);
}

int PluginOption::getPath(KxLodestarPlugin::ISettings* settings, const char16_t* key,
                          std::u16string& out) {
  const std::optional<std::u16string> read = ReadValue(settings, key);
  if (!read) return 1;
  // Expansion runs only when a "%" is present. "%HOME%/docs" with HOME set to "/home/u" gives
  // "/home/u/docs" and 0; with HOME unset the text stays relative and the result is 2.
  const std::u16string path =
      read->find(u'%') != std::u16string::npos ? ExpandEnvironment(*read) : *read;
  if (!IsAbsolutePath(path)) return 2;
  out = path;
  return 0;
}

int PluginOption::getInt(KxLodestarPlugin::ISettings* settings, const char16_t* key, int32_t& out) {
  const std::optional<std::u16string> read = ReadValue(settings, key);
  if (!read) return 1;
  const std::optional<int32_t> number = ParseInteger(*read);
  if (!number) return 2;
  out = *number;
  return 0;
}

int PluginOption::getYesNo(KxLodestarPlugin::ISettings* settings, const char16_t* key, bool& out) {
  const std::optional<std::u16string> read = ReadValue(settings, key);
  if (!read) return 1;
  // The match is exact: "yes" or "YES" gives 2.
  if (*read == u"Yes") {
    out = true;
    return 0;
  }
  if (*read == u"No") {
    out = false;
    return 0;
  }
  return 2;
}

}  // namespace ldx
