// A host for module tests of the client API: settings from a map (a valid
// set to start with), a messenger that records what it is told, and a
// database connection the test owns (none to start with).
#pragma once

#include <sqlite3.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kxlodestar/plugin.h"
#include "platform/utf.h"

namespace comapi_test {

class TestHost final : public KxLodestarPlugin::IHost,
                       public KxLodestarPlugin::ISettings,
                       public KxLodestarPlugin::IMessenger,
                       public KxLodestarPlugin::IDatabase {
 public:
  std::map<std::u16string, std::u16string> settings = {
      {u"Plugin-Timeout", u"30"},
      {u"Plugin-AdjustableTime", u"60"},
      {u"Plugin-Company", u"korvex"},
      {u"Plugin-Language", u"JPN"},
      {u"Plugin-SrvMyDoc-Dir", u"/srv/docs"},
      {u"PluginDatabase-RecdataMaxCount", u"10000"},
      {u"Plugin-NotificationSettings", u"/srv/docs/Manager_Settings.dat"},
      {u"ChartValueApi-Limit", u"1000"},
      {u"Plugin-ApplicationName", u"\"Lodestar\""},
      {u"Plugin-ApplicationVersion", u"1.30"},
  };
  sqlite3* db = nullptr;
  bool has_database = true;

  // IHost.
  int GetId() override { return 1; }
  KxLodestarPlugin::ISettings* GetSettings() override { return this; }
  KxLodestarPlugin::IMessenger* GetMessenger() override { return this; }
  KxLodestarPlugin::ILog* GetLog() override { return nullptr; }
  KxLodestarPlugin::IDatabase* GetDatabase() override { return has_database ? this : nullptr; }
  void AddPluginVersion(const char16_t*) override {}

  // ISettings.
  const char16_t* GetValue(const char16_t* key) override {
    const auto it = settings.find(key);
    return it == settings.end() ? nullptr : it->second.c_str();
  }

  // IMessenger: "<Error|Info>:<text>".
  void Error(From*, const char16_t* text) override { Record("Error:", text); }
  void Info(From*, const char16_t* text) override { Record("Info:", text); }
  void Notice(From*, const char16_t* text) override { Record("Notice:", text); }
  const char16_t* GetText(const char*, int) override { return u""; }

  // IDatabase.
  sqlite3* GetHandle() override { return db; }

  std::vector<std::string> Messages() {
    std::lock_guard<std::mutex> lock(mu_);
    return messages_;
  }

 private:
  void Record(const char* kind, const char16_t* text) {
    std::lock_guard<std::mutex> lock(mu_);
    messages_.push_back(kind + platform::Utf16ToUtf8(text != nullptr ? text : u"(null)"));
  }

  std::mutex mu_;
  std::vector<std::string> messages_;  // guarded by mu_
};

}  // namespace comapi_test
