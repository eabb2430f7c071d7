/*
 * Loads the log store library, resolves its exports and creates its one log object, which Close
 * destroys before the library itself goes with this object. Load fills in the store only once
 * every required export is found and creation succeeded. StopWithin and Close share stoppable_
 * under mu_, so a stop request reaches the log object only until Close has cleared it.
 */
#include "HttpLodes/log_store_library.h"

#include "ldx/core/code_words.h"
#include "platform/utf.h"

namespace httplodes {

std::unique_ptr<LogStoreLibrary> LogStoreLibrary::Load(const std::string& path,
                                                       KxLodestarPlugin::ISettings* settings,
                                                       KxLodestarPlugin::IMessenger* reporter,
                                                       std::string* error) {
  std::optional<platform::DynamicLibrary> library = platform::DynamicLibrary::Open(path, error);
  if (!library) return nullptr;
  auto get_name = reinterpret_cast<JournalixGetNameFunc>(library->Symbol(kJournalixGetName, error));
  auto get_version =
      reinterpret_cast<JournalixGetVersionFunc>(library->Symbol(kJournalixGetVersion, error));
  auto create =
      reinterpret_cast<JournalixCreateObjectFunc>(library->Symbol(kJournalixCreateObject, error));
  auto destroy =
      reinterpret_cast<JournalixDeleteObjectFunc>(library->Symbol(kJournalixDeleteObject, error));
  // Missing any of the four refuses the library before any log object exists, so nothing needs
  // destroying here.
  if (get_name == nullptr || get_version == nullptr || create == nullptr || destroy == nullptr) {
    return nullptr;
  }
  std::unique_ptr<LogStoreLibrary> store(new LogStoreLibrary(std::move(*library)));
  const char16_t* name = get_name();
  const char16_t* version = get_version();
  // A null name or version gives an empty string rather than failing the load.
  store->name_ = name != nullptr ? platform::Utf16ToUtf8(name) : "";
  store->version_ = version != nullptr ? platform::Utf16ToUtf8(version) : "";
  KxLodestarPlugin::ILog* log = nullptr;
  std::int32_t rc = create(settings, reporter, &log);
  // A nonzero code and a null object both count as failure; store is then dropped with log_ still
  // null, so its destructor's Close does nothing.
  if (rc != 0 || log == nullptr) {
    if (error != nullptr) {
      *error = platform::Utf16ToUtf8(
          ldx::WithCodeWords(platform::Utf8ToUtf16("JournalixCreateObject of " + path +
                                                   " failed with code " + std::to_string(rc)),
                             ldx::TextsOf(reporter), "Journalix", rc));
    }
    return nullptr;
  }
  store->delete_ = destroy;
  // Optional: a library without it takes its stop as long as it needs.
  store->stop_by_ =
      reinterpret_cast<JournalixStopByFunc>(store->library_.Symbol(kJournalixStopBy, nullptr));
  // log_ and stoppable_ start out equal; Close clears both, so log() returns null afterwards.
  store->log_ = log;
  store->stoppable_ = log;
  return store;
}

void LogStoreLibrary::StopWithin(std::chrono::milliseconds time) const {
  std::lock_guard<std::mutex> lock(mu_);
  // Holding mu_ keeps this from reaching stoppable_ once Close has cleared it; the time goes over
  // as a millisecond count.
  if (stop_by_ != nullptr && stoppable_ != nullptr) stop_by_(stoppable_, time.count());
}

void LogStoreLibrary::Close() {
  // A second Close, or the destructor after one, returns here.
  if (log_ == nullptr) return;
  // Not under mu_: the stop takes seconds, and a StopWithin meanwhile is
  // what shortens it. The library ignores one that comes once the object
  // is gone, before it is forgotten here.
  delete_(log_);
  std::lock_guard<std::mutex> lock(mu_);
  stoppable_ = nullptr;
  log_ = nullptr;
}

LogStoreLibrary::~LogStoreLibrary() { Close(); }

}  // namespace httplodes
