// The host interface handed to every plug-in (KxLodestarPlugin::IHost): the
// settings, the messenger, the log sink and the database, the request id
// that labels the router's log records, and the list of loaded libraries.
//
// The host does not own the objects it hands out; they must outlive every
// loaded library. The request id is per thread: the worker that runs a
// request sets it for the duration of the request (RequestScope).
//
// Replies take room in a budget of their own, apart from the request bodies'
// (SetReplyBudget). A request that waits for room keeps its thread, so only
// a set number of requests wait at once; past them, one that finds no room
// is refused at once, and cheap requests and device posts keep the other
// threads. A request counts as waiting from its first refused take until it
// takes room or its RequestScope ends, so that a wait in short steps keeps
// its place throughout. What a request holds is counted in its ReplyAccount,
// so that its own earlier steps never count as room held by others: a
// request holding all that is held may grow past the limit. Requests that
// wait while they hold earlier steps wait in turn, so that they never wait on
// each other's room (see MemoryBudget): a request keeps its turn from its
// first wait while it holds anything. A request whose client has reset or
// closed its connection stops waiting at once, refused.
//
// Thread-safety: every function may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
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
  int TakeReplyMemoryOrRefuse(std::uint64_t bytes, int wait_ms) override;
  bool ClientLeft() override;

  // Replies count in `budget` and take room only while the bytes held stay
  // within `limit`; at most `waiters` requests wait for room at once.
  // Before the first request; `budget` outlives the requests.
  void SetReplyBudget(MemoryBudget* budget, size_t limit, size_t waiters) {
    reply_budget_ = budget;
    reply_limit_ = limit;
    reply_waiters_limit_ = waiters;
  }
  // Requests waiting for reply room now.
  size_t reply_waiters() const { return reply_waiters_.load(); }

  // The texts given to AddPluginVersion, in the order they came (UTF-8).
  std::vector<std::string> PluginVersions() const;

  // A new request id (positive; wraps after 2^31 - 1).
  int NextRequestId();

  // Marks the calling thread as running the request `id` for its lifetime.
  // `client` is the request's connection: a wait for reply room looks at it
  // (never reads or writes it) to end once the client is gone; -1: none.
  class RequestScope {
   public:
    explicit RequestScope(int id, int client = -1);
    ~RequestScope();
    RequestScope(const RequestScope&) = delete;
    RequestScope& operator=(const RequestScope&) = delete;

   private:
    int previous_;
    int previous_client_;
  };

  // The reply room one request holds. It lives as long as the request's
  // object, since the object gives its room back when it is deleted, which
  // may be on another thread after the reply was sent.
  struct ReplyAccount {
    std::atomic<size_t> held{0};
    std::atomic<std::uint64_t> turn{0};  // among the waiters; 0: none yet
  };
  // Counts the reply room the calling thread takes and gives back in
  // `account` for its lifetime: around a request object's Run and around
  // its deletion.
  class AccountScope {
   public:
    explicit AccountScope(ReplyAccount* account);
    ~AccountScope();
    AccountScope(const AccountScope&) = delete;
    AccountScope& operator=(const AccountScope&) = delete;

   private:
    ReplyAccount* previous_;
  };

 private:
  KxLodestarPlugin::ISettings* settings_;
  KxLodestarPlugin::IMessenger* messenger_;
  KxLodestarPlugin::ILog* log_;
  KxLodestarPlugin::IDatabase* database_;
  std::atomic<unsigned> next_id_{0};
  // Ends the calling thread's wait for reply room, if it waits.
  void EndReplyWait();

  MemoryBudget* reply_budget_ = nullptr;
  size_t reply_limit_ = 0;
  size_t reply_waiters_limit_ = 0;
  std::atomic<size_t> reply_waiters_{0};

  mutable std::mutex mu_;
  std::vector<std::string> versions_;  // guarded by mu_
};

// A log sink that keeps nothing.
class NullLog final : public KxLodestarPlugin::ILog {
 public:
  void Write(const char16_t*, const char16_t*, const unsigned char*, int) override {}
};

}  // namespace httplodes
