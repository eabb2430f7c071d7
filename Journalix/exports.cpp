#include "Journalix/exports.h"

#include <memory>

#include "Journalix/error_codes.h"
#include "Journalix/ldx_log.h"
#include "ldx/core/code_words.h"
#include "ldx/core/exception.h"
#include "platform/utf.h"

const char16_t* JournalixGetName() { return u"Journalix"; }

const char16_t* JournalixGetVersion() { return u"1.30"; }

std::int32_t JournalixCreateObject(KxLodestarPlugin::ISettings* settings,
                                   KxLodestarPlugin::IMessenger* reporter,
                                   KxLodestarPlugin::ILog** out) {
  if (settings == nullptr) return journalix::kNullSettings;
  if (reporter == nullptr) return journalix::kNullReporter;
  if (out == nullptr) return journalix::kNullOut;
  try {
    auto log = std::make_unique<journalix::LdxLog>(settings, reporter);
    log->Open();
    *out = log.release();
    return 0;
  } catch (const ldx::Exception& e) {
    reporter->Error(nullptr, (u"JournalixCreateObject " +
                              ldx::DescribeForConsole(e, ldx::TextsOf(reporter), "Journalix"))
                                 .c_str());
    return e.code;
  } catch (const std::exception& e) {
    reporter->Error(nullptr, (u"JournalixCreateObject " + platform::Utf8ToUtf16(e.what())).c_str());
    return journalix::kOpenFailed;
  }
}

void JournalixDeleteObject(KxLodestarPlugin::ILog* log) { delete log; }

void JournalixStopBy(KxLodestarPlugin::ILog* log, std::int64_t milliseconds) {
  if (log == nullptr) return;
  static_cast<journalix::LdxLog*>(log)->StopBy(std::chrono::steady_clock::now() +
                                               std::chrono::milliseconds(milliseconds));
}
