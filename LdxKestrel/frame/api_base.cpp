/*
 * Runs one request and turns its outcome into a status, message and response header: run() records
 * the start time, starts a watchdog thread, checks the version, calls doRun and maps each
 * exception type to a status. The watchdog wakes every 300 ms and, once the deadline passes, sets
 * timeout_ and then stop_; request code calls checkAbort to turn those flags into a
 * TimeoutException or CancelException, which run() catches. The destructor sets ending_ under
 * watchMutex_ and joins the thread. The remaining members fetch texts and send reports through the
 * host's messenger.
 */
#include "LdxKestrel/frame/api_base.h"

#include <chrono>

#include "LdxKestrel/com/com_lib_exception.h"
#include "LdxKestrel/frame/error_codes.h"
#include "LdxKestrel/frame/plugin_option.h"
#include "ldx/core/code_words.h"
#include "ldx/plugin/base/errors.h"
#include "ldx/plugin/db/lent_connection.h"
#include "ldx/plugin/options/error_codes.h"
#include "platform/utf.h"

namespace {

// Seconds since the epoch on the system clock, the unit of prm_.startTime and deadline_.
int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A timeout can be noticed up to this long after the deadline passes.
constexpr auto kWatchdogPoll = std::chrono::milliseconds(300);

}  // namespace

// Setting ending_ under watchMutex_ lets the watchdog's wait predicate see it, and the notify
// wakes that wait at once instead of after its poll, so join does not sit out the interval.
ApiBase::~ApiBase() {
  stop_.store(true);
  if (watchdog_.joinable()) {
    {
      std::lock_guard lock(watchMutex_);
      ending_ = true;
    }
    watchWake_.notify_all();
    watchdog_.join();
  }
}

void ApiBase::run() {
  // kUnfinished lets the database handler below tell whether doRun had already chosen a status.
  status_ = kUnfinished;
  prm_.startTime = NowSeconds();
  const std::u16string name = typeName();
  try {
    startWatchdog();
    checkVersion();
    doRun();
    setSuccess();
  } catch (const ldx::TimeoutException&) {
    status_ = kTimedOut;
    message_ = u"Timeout : " + name;
  } catch (const ldx::CancelException&) {
    status_ = kCancelled;
    message_ = u"Cancel : " + name;
  } catch (const ldx::DatabaseException& e) {
    if (stop_.load() || NowSeconds() > deadline_) {
      // The host gives up waiting for the database at the request's deadline:
      // what failed then is the request's cancel, not the database.
      status_ = kCancelled;
      message_ = u"Cancel : " + name;
    } else {
      if (status_ == kUnfinished) status_ = kDatabaseFailure;
      message_ = e.whatW() + u" : " + name;
    }
  } catch (const NeedPostSettingsException&) {
    status_ = kNeedSettings;
    // The next-command header then asks the caller for the post-settings request.
    nextCommand_ = RequestType::kPostSettings;
    trace_ = u"NeedPostSettingsException : " + name;
  } catch (const ldx::Exception& e) {
    message_ = describeException(e);
  } catch (const korvex::com::ComLibException&) {
    message_ = u"ComLibException : " + name;
  }
  // Any other exception has left run() by now, with the header text empty.
  header_.clear();
  // Each handler header line gets its own CRLF; makeResponseHeader appends its lines without a
  // trailing one.
  for (const std::string& line : handlerHeader_) header_ += line + "\r\n";
  header_ += makeResponseHeader();
}

// Any failure while reading the request body marks the request as bad and is rethrown for run() to
// describe.
void ApiBase::parseBody(const std::function<void()>& parse) {
  try {
    parse();
  } catch (...) {
    status_ = kBadRequest;
    throw;
  }
}

void ApiBase::startWatchdog() {
  timeout_.store(false);
  // The deadline counts from this call in whole seconds, and watch() fires only once the clock is
  // strictly past it: a timeout of 5 set at second 100 fires at second 106.
  deadline_ = NowSeconds() + static_cast<int64_t>(option().timeoutSeconds());
  watchdog_ = std::thread([this] { watch(); });
}

void ApiBase::watch() {
  std::unique_lock lock(watchMutex_);
  for (;;) {
    // With a predicate, wait_for returns true only when ending_ is set, which ends the thread;
    // false means the poll interval passed.
    if (watchWake_.wait_for(lock, kWatchdogPoll, [this] { return ending_; })) return;
    if (NowSeconds() > deadline_) {
      // Timeout first: whoever sees the stop flag through checkAbort reads
      // the timeout flag before it.
      timeout_.store(true);
      stop_.store(true);
      return;
    }
    // A stop set elsewhere, such as by the destructor, also ends the watch.
    if (stop_.load()) return;
  }
}

void ApiBase::setSuccess() {
  status_ = kSuccess;
  contentKind_ = 0;
  body_.clear();
  if (trace_.empty()) trace_ = u"success : " + typeName();
}

KxLodestarPlugin::IHost* ApiBase::host() const {
  return prm_.option != nullptr ? prm_.option->host() : nullptr;
}

sqlite3* ApiBase::connection() const { return ldx::Database::LentConnection(host()); }

std::u16string ApiBase::getText(const char* key, int flag) const {
  // With no option there is no host, so the text is empty; with an option but no messenger it
  // throws kNoHostForMessage, and a null text from the messenger becomes empty.
  if (prm_.option == nullptr) return {};
  KxLodestarPlugin::IHost* h = host();
  KxLodestarPlugin::IMessenger* messenger = h != nullptr ? h->GetMessenger() : nullptr;
  if (messenger == nullptr) throw ldx::Exception(ldx::option_error::kNoHostForMessage, 0);
  const char16_t* text = messenger->GetText(key, flag);
  return text != nullptr ? std::u16string(text) : std::u16string();
}

namespace {

KxLodestarPlugin::IMessenger& MessengerOf(KxLodestarPlugin::IHost* host) {
  KxLodestarPlugin::IMessenger* messenger = host != nullptr ? host->GetMessenger() : nullptr;
  if (messenger == nullptr) throw ldx::Exception(ldx::option_error::kNoHostForMessage, 0);
  return *messenger;
}

}  // namespace

void ApiBase::reportInfo(const std::u16string& text) const {
  MessengerOf(host()).Info(prm_.sender, text.c_str());
}

void ApiBase::reportNotice(const std::u16string& text) const {
  MessengerOf(host()).Notice(prm_.sender, text.c_str());
}

// Two subCodes have their own message keys; any other, or a key with no text, falls back to
// DescribeForConsole, and the result is followed by " : " and the type name.
std::u16string ApiBase::describeException(const ldx::Exception& e) const {
  std::u16string text;
  if (e.subCode == korvex::kestrel::kNoProductForSerial) {
    text = getText("LdxKestrel.err.6141", 0);
  } else if (e.subCode == korvex::kestrel::kDescribedSubCode504305) {
    text = getText("LdxKestrel.err.504305", 0);
  }
  if (text.empty()) {
    KxLodestarPlugin::IHost* host = this->host();
    text = ldx::DescribeForConsole(
        e, ldx::TextsOf(host != nullptr ? host->GetMessenger() : nullptr), "LdxKestrel");
  }
  if (!text.empty()) text += u" : ";
  return text + typeName();
}

std::string ApiBase::makeResponseHeader() const {
  std::string header = "Content-Type: ";
  header += contentKind_ == kContentJson ? "application/json" : "application/octet-stream";
  if (nextCommand_) {
    header += "\r\nX-Korvex-Next-Command: ";
    // kNone is written as "none", other request types by their UTF-8 name.
    header += *nextCommand_ == RequestType::kNone ? "none" : RequestTypeNameUtf8(*nextCommand_);
  }
  if (requestId_) header += "\r\nX-Korvex-Request-Id: " + std::to_string(*requestId_);
  if (errorMessage_) header += "\r\nX-Korvex-Error-Message: " + *errorMessage_;
  return header;
}

// Timeout is checked first, matching watch(), which stores timeout_ before stop_: a caller that
// sees stop_ set by the watchdog also sees timeout_.
void ApiBase::checkAbort(int32_t code) const {
  if (timeout_.load()) throw ldx::TimeoutException(code);
  if (stop_.load()) throw ldx::CancelException(code);
}
