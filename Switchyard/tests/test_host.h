// A host for tests of plug-in libraries: implements the host interface with
// a messenger and a log sink that record what they receive, settings from a
// map, and no database. Every function is thread-safe.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kxlodestar/plugin.h"

namespace switchyard_test {

struct LogRecord {
  std::string tag;      // UTF-8 forms of the texts written
  std::string subject;
  std::string data;
};

class TestHost final : public KxLodestarPlugin::IHost {
 public:
  TestHost();
  ~TestHost() override;

  int GetId() override { return ++last_id_; }
  KxLodestarPlugin::ISettings* GetSettings() override;
  KxLodestarPlugin::IMessenger* GetMessenger() override;
  KxLodestarPlugin::ILog* GetLog() override;
  KxLodestarPlugin::IDatabase* GetDatabase() override;
  void AddPluginVersion(const char16_t* text) override;

  // The messages so far, each as "<Error|Info|Notice>:<text>".
  std::vector<std::string> Messages() const;
  // Only the Error messages' texts.
  std::vector<std::string> Errors() const;
  std::vector<LogRecord> LogRecords() const;
  std::vector<std::string> PluginVersions() const;
  int last_id() const { return last_id_; }

 private:
  class Settings;
  class Messenger;
  class Log;
  class Database;

  void Record(const char* kind, const char16_t* text);
  void RecordLog(LogRecord record);

  std::atomic<int> last_id_{0};
  Settings* settings_;
  Messenger* messenger_;
  Log* log_;
  Database* database_;

  mutable std::mutex mu_;
  std::vector<std::string> messages_;   // guarded by mu_
  std::vector<LogRecord> log_records_;  // guarded by mu_
  std::vector<std::string> versions_;   // guarded by mu_
};

}  // namespace switchyard_test
