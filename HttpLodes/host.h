// The host interface handed to every plug-in (KxLodestarPlugin::IHost): the
// settings, the messenger, the log sink and the database, the request id
// that labels the router's log records, and the list of loaded libraries.
//
// The host does not own the objects it hands out; they must outlive every
// loaded library. The request id is per thread: the worker that runs a
// request sets it for the duration of the request (RequestScope).
//
// Thread-safety: every function may be called from any thread.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "HttpLodes/memory_budget.h"
#include "kxlodestar/plugin.h"

namespace httplodes {

class Host final : public KxLodestarPlugin::IHost {
 public:
  // `log` keeps the records (never null: a sink that keeps nothing serves
  // until the log store exists); `database` may be null (no database).
  Host(KxLodestarPlugin::ISettings* settings, KxLodestarPlugin::IMessenger* messenger,
       KxLodestarPlugin::ILog* log, KxLodestarPlugin::IDatabase* database);
  ~Host() override = default;

  // The id of the request running on the calling thread; outside a request,
  // a fresh id, so that ids never repeat.
  int GetId() override;
  KxLodestarPlugin::ISettings* GetSettings() override { return settings_; }
  KxLodestarPlugin::IMessenger* GetMessenger() override { return messenger_; }
  KxLodestarPlugin::ILog* GetLog() override { return log_; }
  KxLodestarPlugin::IDatabase* GetDatabase() override { return database_; }
  void AddPluginVersion(const char16_t* text) override;
  // Within the reply limit set by SetReplyBudget; everything is granted
  // while none is set.
  bool TakeReplyMemory(std::uint64_t bytes, int wait_ms) override;
  void GiveReplyMemory(std::uint64_t bytes) override;

  // Replies count in `budget` and take room only while the bytes held stay
  // within `limit`. Before the first request; `budget` outlives the
  // requests.
  void SetReplyBudget(MemoryBudget* budget, size_t limit) {
    reply_budget_ = budget;
    reply_limit_ = limit;
  }

  // The texts given to AddPluginVersion, in the order they came (UTF-8).
  std::vector<std::string> PluginVersions() const;

  // A new request id (positive; wraps after 2^31 - 1).
  int NextRequestId();

  // Marks the calling thread as running the request `id` for its lifetime.
  class RequestScope {
   public:
    explicit RequestScope(int id);
    ~RequestScope();
    RequestScope(const RequestScope&) = delete;
    RequestScope& operator=(const RequestScope&) = delete;

   private:
    int previous_;
  };

 private:
  KxLodestarPlugin::ISettings* settings_;
  KxLodestarPlugin::IMessenger* messenger_;
  KxLodestarPlugin::ILog* log_;
  KxLodestarPlugin::IDatabase* database_;
  std::atomic<unsigned> next_id_{0};
  MemoryBudget* reply_budget_ = nullptr;
  size_t reply_limit_ = 0;

  mutable std::mutex mu_;
  std::vector<std::string> versions_;  // guarded by mu_
};

// A log sink that keeps nothing.
class NullLog final : public KxLodestarPlugin::ILog {
 public:
  void Write(const char16_t*, const char16_t*, const unsigned char*, int) override {}
};

}  // namespace httplodes
