// A test log store under the log store's name and exports: it appends one
// line per record, "<tag>|<subject>|<length>", to the file that the setting
// "TestJournal-File" names, so a test can see what reached the log sink.
#include <cstdint>
#include <fstream>
#include <mutex>
#include <new>
#include <string>

#include "kxlodestar/plugin.h"
#include "platform/utf.h"

#define JOURNALIX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

class RecordingLog final : public KxLodestarPlugin::ILog {
 public:
  explicit RecordingLog(std::string path) : path_(std::move(path)) {}

  void Write(const char16_t* tag, const char16_t* subject, const unsigned char*,
             int length) override {
    std::lock_guard<std::mutex> lock(mu_);
    std::ofstream(path_, std::ios::app)
        << (tag ? platform::Utf16ToUtf8(tag) : "") << "|"
        << (subject ? platform::Utf16ToUtf8(subject) : "") << "|" << length << "\n";
  }

 private:
  std::string path_;
  std::mutex mu_;
};

}  // namespace

JOURNALIX_EXPORT const char16_t* JournalixGetName() { return u"Journalix"; }
JOURNALIX_EXPORT const char16_t* JournalixGetVersion() { return u"0.1"; }

JOURNALIX_EXPORT std::int32_t JournalixCreateObject(KxLodestarPlugin::ISettings* settings,
                                                    KxLodestarPlugin::IMessenger* reporter,
                                                    KxLodestarPlugin::ILog** out) {
  if (settings == nullptr) return 3000;
  if (reporter == nullptr) return 3001;
  if (out == nullptr) return 3002;
  const char16_t* file = settings->GetValue(u"TestJournal-File");
  if (file == nullptr) return 3023;
  *out = new (std::nothrow) RecordingLog(platform::Utf16ToUtf8(file));
  return *out != nullptr ? 0 : 3010;
}

JOURNALIX_EXPORT void JournalixDeleteObject(KxLodestarPlugin::ILog* log) { delete log; }
