// The log store library (Journalix), loaded by the host through its four
// exports of its own: it makes one log object from the host's settings and
// messenger, and the host hands that object to the plug-ins as their log
// sink. The object is destroyed (its writer drains) before the library is
// freed.
//
// Thread-safety: log() may be used from any thread; Close and the destructor
// run when no plug-in can write any more. StopWithin from any thread.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "kxlodestar/log_store.h"
#include "platform/dynamic_library.h"

namespace httplodes {

using KxLodestarPlugin::JournalixCreateObjectFunc;
using KxLodestarPlugin::JournalixDeleteObjectFunc;
using KxLodestarPlugin::JournalixGetNameFunc;
using KxLodestarPlugin::JournalixGetVersionFunc;
using KxLodestarPlugin::JournalixStopByFunc;
using KxLodestarPlugin::kJournalixCreateObject;
using KxLodestarPlugin::kJournalixDeleteObject;
using KxLodestarPlugin::kJournalixGetName;
using KxLodestarPlugin::kJournalixGetVersion;
using KxLodestarPlugin::kJournalixStopBy;

class LogStoreLibrary {
 public:
  // Loads the library at `path` and creates its log object. Null when the
  // library cannot be loaded, lacks an export, or its CreateObject fails;
  // `error` says which (the store reports its own failures too).
  static std::unique_ptr<LogStoreLibrary> Load(const std::string& path,
                                               KxLodestarPlugin::ISettings* settings,
                                               KxLodestarPlugin::IMessenger* reporter,
                                               std::string* error);
  ~LogStoreLibrary();
  LogStoreLibrary(const LogStoreLibrary&) = delete;
  LogStoreLibrary& operator=(const LogStoreLibrary&) = delete;

  KxLodestarPlugin::ILog* log() const { return log_; }
  // Tells the log object that its stop (Close, or this object's
  // destruction) must be over within `time` from now; nothing where the
  // library cannot be told, or the object is gone. Any thread, at any time
  // before this object's destruction: during Close too.
  void StopWithin(std::chrono::milliseconds time) const;
  // Stops and destroys the log object (its writer drains); the library
  // stays loaded until this object goes. Idempotent.
  void Close();
  const std::string& name() const { return name_; }
  const std::string& version() const { return version_; }

 private:
  explicit LogStoreLibrary(platform::DynamicLibrary library) : library_(std::move(library)) {}

  platform::DynamicLibrary library_;
  JournalixDeleteObjectFunc delete_ = nullptr;
  JournalixStopByFunc stop_by_ = nullptr;  // optional
  KxLodestarPlugin::ILog* log_ = nullptr;
  // The object StopWithin reaches, until Close has destroyed it.
  mutable std::mutex mu_;
  KxLodestarPlugin::ILog* stoppable_ = nullptr;  // guarded by mu_
  std::string name_;
  std::string version_;
};

}  // namespace httplodes
