// A host for in-process tests of the network-logger plug-in: settings and
// catalogue texts from maps, a messenger that keeps its Error texts, and a
// database connection the test owns. Thread-safe enough for one request at a
// time.
#pragma once

#include <sqlite3.h>

#include <map>
#include <string>
#include <vector>

#include "kxlodestar/plugin.h"

namespace finchw_test {

class FinchwTestHost final : public KxLodestarPlugin::IHost,
                             KxLodestarPlugin::ISettings,
                             KxLodestarPlugin::IMessenger,
                             KxLodestarPlugin::IDatabase {
 public:
  std::map<std::u16string, std::u16string> settings;
  std::map<std::string, std::u16string> texts;
  std::vector<std::u16string> errors;
  std::vector<std::u16string> infos;
  uint32_t lastSerial = 0;  // of the last sender the messenger was given
  sqlite3* db = nullptr;

  int GetId() override { return 1; }
  KxLodestarPlugin::ISettings* GetSettings() override { return this; }
  KxLodestarPlugin::IMessenger* GetMessenger() override { return this; }
  KxLodestarPlugin::ILog* GetLog() override { return nullptr; }
  KxLodestarPlugin::IDatabase* GetDatabase() override { return this; }
  void AddPluginVersion(const char16_t*) override {}

  const char16_t* GetValue(const char16_t* key) override {
    auto it = settings.find(key);
    return it == settings.end() ? nullptr : it->second.c_str();
  }

  void Error(From* from, const char16_t* text) override {
    if (from != nullptr) lastSerial = from->GetSerial();
    errors.emplace_back(text);
  }
  void Info(From* from, const char16_t* text) override {
    if (from != nullptr) lastSerial = from->GetSerial();
    infos.emplace_back(text);
  }
  void Notice(From*, const char16_t*) override {}
  const char16_t* GetText(const char* key, int) override {
    auto it = texts.find(key);
    return it == texts.end() ? nullptr : it->second.c_str();
  }

  sqlite3* GetHandle() override { return db; }
};

}  // namespace finchw_test
