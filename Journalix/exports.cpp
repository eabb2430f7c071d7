#include "Journalix/exports.h"

#include <memory>
#include <mutex>
#include <set>

#include "Journalix/error_codes.h"
#include "Journalix/ldx_log.h"
#include "ldx/core/code_words.h"
#include "ldx/core/exception.h"
#include "platform/utf.h"

namespace {

// The objects a JournalixStopBy may still reach. The host tells the stop's
// time from another thread (a "halt" that comes while the stop is under
// way), so an object leaves this set, under its lock, only once its stop is
// over and before it is freed: a late JournalixStopBy then finds nothing.
std::mutex live_mu;
std::set<KxLodestarPlugin::ILog*>& Live() {
  static std::set<KxLodestarPlugin::ILog*> live;
  return live;
}

}  // namespace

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
    {
      std::lock_guard<std::mutex> lock(live_mu);
      Live().insert(log.get());
    }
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

void JournalixDeleteObject(KxLodestarPlugin::ILog* log) {
  if (log == nullptr) return;
  auto* store = static_cast<journalix::LdxLog*>(log);
  store->Stop();
  {
    std::lock_guard<std::mutex> lock(live_mu);
    Live().erase(log);
  }
  delete store;
}

void JournalixStopBy(KxLodestarPlugin::ILog* log, std::int64_t milliseconds) {
  std::lock_guard<std::mutex> lock(live_mu);
  if (log == nullptr || Live().count(log) == 0) return;
  static_cast<journalix::LdxLog*>(log)->StopBy(std::chrono::steady_clock::now() +
                                               std::chrono::milliseconds(milliseconds));
}
