/*
 * Implements a fake plug-in host for tests. The constructor builds nested Settings, Messenger, Log
 * and Database objects, the getters hand them out, and the destructor deletes them. Messenger and
 * Log pass what they receive back to their TestHost, which turns texts into UTF-8 and appends them
 * under mu_. The accessors return copies taken under that same lock. Settings reports every key as
 * absent, and Database gives no handle.
 */
#include "Switchyard/tests/test_host.h"

#include <string_view>

#include "platform/utf.h"

namespace switchyard_test {
namespace {

// A null text is recorded as "(null)", so a missing text still shows in the results instead of
// being dropped.
std::string Utf8(const char16_t* text) {
  return text != nullptr ? platform::Utf16ToUtf8(text) : std::string("(null)");
}

}  // namespace

class TestHost::Settings final : public KxLodestarPlugin::ISettings {
 public:
  // Returning null for every key means a plug-in under test always falls back to its own defaults.
  const char16_t* GetValue(const char16_t*) override { return nullptr; }
};

class TestHost::Messenger final : public KxLodestarPlugin::IMessenger {
 public:
  explicit Messenger(TestHost* host) : host_(host) {}
  void Error(From*, const char16_t* text) override { host_->Record("Error", text); }
  void Info(From*, const char16_t* text) override { host_->Record("Info", text); }
  void Notice(From*, const char16_t* text) override { host_->Record("Notice", text); }
  const char16_t* GetText(const char*, int) override { return u""; }

 private:
  TestHost* host_;
};

class TestHost::Log final : public KxLodestarPlugin::ILog {
 public:
  explicit Log(TestHost* host) : host_(host) {}
  void Write(const char16_t* tag, const char16_t* subject, const unsigned char* data,
             int length) override {
    // The data field stays empty when data is null or length is zero or negative; otherwise the
    // bytes are copied as they are, with no UTF conversion, so embedded zeros are kept.
    LogRecord record{Utf8(tag), Utf8(subject), {}};
    if (data != nullptr && length > 0) {
      record.data.assign(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
    }
    host_->RecordLog(std::move(record));
  }

 private:
  TestHost* host_;
};

class TestHost::Database final : public KxLodestarPlugin::IDatabase {
 public:
  sqlite3* GetHandle() override { return nullptr; }
};

TestHost::TestHost()
    : settings_(new Settings),
      messenger_(new Messenger(this)),
      log_(new Log(this)),
      database_(new Database) {}

TestHost::~TestHost() {
  delete settings_;
  delete messenger_;
  delete log_;
  delete database_;
}

KxLodestarPlugin::ISettings* TestHost::GetSettings() { return settings_; }
KxLodestarPlugin::IMessenger* TestHost::GetMessenger() { return messenger_; }
KxLodestarPlugin::ILog* TestHost::GetLog() { return log_; }
KxLodestarPlugin::IDatabase* TestHost::GetDatabase() { return database_; }

void TestHost::AddPluginVersion(const char16_t* text) {
  std::lock_guard<std::mutex> lock(mu_);
  versions_.push_back(Utf8(text));
}

void TestHost::Record(const char* kind, const char16_t* text) {
  std::lock_guard<std::mutex> lock(mu_);
  messages_.push_back(std::string(kind) + ":" + Utf8(text));
}

void TestHost::RecordLog(LogRecord record) {
  std::lock_guard<std::mutex> lock(mu_);
  log_records_.push_back(std::move(record));
}

std::vector<std::string> TestHost::Messages() const {
  std::lock_guard<std::mutex> lock(mu_);
  return messages_;
}

std::vector<std::string> TestHost::Errors() const {
  std::vector<std::string> errors;
  for (const std::string& message : Messages()) {
    // Messages() takes the lock itself, so none is held here. Six characters of "Error:" are cut
    // off, so "Error:disk full" gives "disk full".
    if (message.starts_with("Error:")) errors.push_back(message.substr(6));
  }
  return errors;
}

std::vector<LogRecord> TestHost::LogRecords() const {
  std::lock_guard<std::mutex> lock(mu_);
  return log_records_;
}

std::vector<std::string> TestHost::PluginVersions() const {
  std::lock_guard<std::mutex> lock(mu_);
  return versions_;
}

}  // namespace switchyard_test
