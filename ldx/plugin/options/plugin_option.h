// The options every plug-in library reads from the host when it is loaded,
// the base of each library's own options class, and two readers of the
// libraries' own keys.
//
// A library keeps one object for as long as it is loaded. Its
// OnAfterLoadLibrary calls loadBase(host), which reads the seven shared
// settings through the host's settings reader and then the library's own
// through the virtual load(). The object is also where the library's code
// finds the host.
//
// Thread-safety: written once on the host's loading thread before any
// request object exists, then only read, by any number of threads, without
// locks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "kxlodestar/plugin.h"

namespace ldx {

class PluginOption {
 public:
  // Values of companyMode().
  static constexpr int32_t kCompanyOther = 0;
  static constexpr int32_t kCompanyKorvex = 1;  // Plugin-Company "korvex"
  static constexpr int32_t kCompanyTirlo = 2;   // Plugin-Company "tirlo"
  // Values of language().
  static constexpr int32_t kLanguageOther = 0;
  static constexpr int32_t kLanguageJapanese = 1;  // "JPN" in any letter case
  static constexpr int32_t kLanguageEnglish = 2;   // "ENG" in any letter case

  PluginOption() = default;
  virtual ~PluginOption() = default;
  PluginOption(const PluginOption&) = delete;
  PluginOption& operator=(const PluginOption&) = delete;

  // Keeps `host` and reads the shared settings, in this order, then calls
  // load(). Throws ldx::Exception (codes in options/error_codes.h) at the
  // first missing or malformed setting; the values read before stay.
  // Every key is required. An integer is an optional sign and ASCII digits
  // within the signed 32-bit range; texts are kept as written.
  // REQUIRES: `host` stays valid until the library is unloaded.
  void loadBase(KxLodestarPlugin::IHost* host);

  // Reads `key` as a folder: 1 when it is not set; 2 when, after replacing
  // each %NAME% by the environment variable NAME (unset ones stay as
  // written), it is a relative path; else 0 with the path in `out`. `out`
  // changes only on 0.
  // REQUIRES: `settings` not null (derived classes pass settings()).
  static int getPath(KxLodestarPlugin::ISettings* settings, const char16_t* key,
                     std::u16string& out);

  // Reads `key` as an integer: 1 when it is not set; 2 when it is not an
  // optional sign and ASCII digits within the signed 32-bit range; else 0
  // with the value in `out`. `out` changes only on 0.
  static int getInt(KxLodestarPlugin::ISettings* settings, const char16_t* key, int32_t& out);

  // Reads `key` as a flag: 1 when it is not set; 0 with `out` true for
  // exactly "Yes" and false for exactly "No"; 2 for anything else. `out`
  // changes only on 0.
  static int getYesNo(KxLodestarPlugin::ISettings* settings, const char16_t* key, bool& out);

  // Stored by the library's OnAfterLoadLibrary from its GetName and
  // GetVersion texts.
  void setLibraryInfo(std::u16string name, std::u16string version);

  // Null before loadBase.
  KxLodestarPlugin::IHost* host() const { return host_; }
  const std::u16string& libraryName() const { return library_name_; }
  const std::u16string& libraryVersion() const { return library_version_; }

  int32_t timeoutSeconds() const { return timeout_seconds_; }  // Plugin-Timeout; may be <= 0
  int32_t adjustableTime() const { return adjustable_time_; }  // Plugin-AdjustableTime, >= 0
  int32_t companyMode() const { return company_mode_; }
  const std::u16string& company() const { return company_; }  // Plugin-Company
  int32_t language() const { return language_; }
  const std::u16string& languageText() const { return language_text_; }  // Plugin-Language
  const std::u16string& srvMyDocDir() const { return srv_my_doc_dir_; }  // Plugin-SrvMyDoc-Dir
  int32_t recdataMaxCount() const {
    return recdata_max_count_;
  }  // PluginDatabase-RecdataMaxCount, > 0
  // Plugin-NotificationSettings: the notification settings file.
  const std::u16string& notificationSettingsPath() const { return notification_settings_path_; }

 protected:
  // The library's own keys; nothing here. May throw its own codes.
  virtual void load() {}

  // The host's settings reader; throws ldx::Exception 1401 when there is no
  // host or it has no reader.
  KxLodestarPlugin::ISettings* settings() const;

  // The value of `key`, or none when it is not set. Throws as settings().
  std::optional<std::u16string> value(const char16_t* key) const;

 private:
  void readLanguage();

  KxLodestarPlugin::IHost* host_ = nullptr;
  std::u16string library_name_;
  std::u16string library_version_;
  int32_t timeout_seconds_ = 0;
  int32_t adjustable_time_ = 0;
  int32_t company_mode_ = kCompanyOther;
  std::u16string company_;
  int32_t language_ = kLanguageOther;
  std::u16string language_text_;
  std::u16string srv_my_doc_dir_;
  int32_t recdata_max_count_ = 0;
  std::u16string notification_settings_path_;
};

}  // namespace ldx
