#include "HttpLodes/host.h"

#include <algorithm>

#include "platform/utf.h"

namespace httplodes {
namespace {

thread_local int tls_request_id = 0;
// The host whose reply room the request on this thread waits for, if any.
thread_local Host* tls_waiting_for = nullptr;

// A reply this small costs less than the wait: it is counted, never held up.
constexpr std::uint64_t kSmallReplyBytes = 4 * 1024 * 1024;

}  // namespace

Host::Host(KxLodestarPlugin::ISettings* settings, KxLodestarPlugin::IMessenger* messenger,
           KxLodestarPlugin::ILog* log, KxLodestarPlugin::IDatabase* database)
    : settings_(settings), messenger_(messenger), log_(log), database_(database) {}

int Host::NextRequestId() {
  return static_cast<int>(next_id_.fetch_add(1, std::memory_order_relaxed) % 0x7FFFFFFFu) + 1;
}

int Host::GetId() { return tls_request_id != 0 ? tls_request_id : NextRequestId(); }

void Host::AddPluginVersion(const char16_t* text) {
  if (text == nullptr) return;
  std::string version = platform::Utf16ToUtf8(text);
  std::lock_guard<std::mutex> lock(mu_);
  versions_.push_back(std::move(version));
}

std::vector<std::string> Host::PluginVersions() const {
  std::lock_guard<std::mutex> lock(mu_);
  return versions_;
}

bool Host::TakeReplyMemory(std::uint64_t bytes, int wait_ms) {
  return TakeReplyMemoryOrRefuse(bytes, wait_ms) == kReplyMemoryTaken;
}

int Host::TakeReplyMemoryOrRefuse(std::uint64_t bytes, int wait_ms) {
  if (reply_budget_ == nullptr) return kReplyMemoryTaken;
  if (bytes < kSmallReplyBytes) {
    reply_budget_->Add(bytes);
    EndReplyWait();
    return kReplyMemoryTaken;
  }
  if (!reply_budget_->TryTake(bytes, reply_limit_)) {
    if (wait_ms <= 0) return kReplyMemoryLater;
    if (tls_waiting_for != this) {
      // A place among the waiters, kept until the request takes room or ends.
      size_t waiting = reply_waiters_.load();
      do {
        if (waiting >= reply_waiters_limit_) return kReplyMemoryRefused;
      } while (!reply_waiters_.compare_exchange_weak(waiting, waiting + 1));
      EndReplyWait();  // one wait at a time: one for another host's room ends
      tls_waiting_for = this;
    }
    if (!reply_budget_->Take(bytes, reply_limit_, std::chrono::milliseconds(wait_ms))) {
      return kReplyMemoryLater;
    }
  }
  EndReplyWait();
  return kReplyMemoryTaken;
}

void Host::GiveReplyMemory(std::uint64_t bytes) {
  if (reply_budget_ != nullptr) reply_budget_->Give(bytes);
}

void Host::EndReplyWait() {
  if (tls_waiting_for == nullptr) return;
  tls_waiting_for->reply_waiters_.fetch_sub(1);
  tls_waiting_for = nullptr;
}

Host::RequestScope::RequestScope(int id) : previous_(tls_request_id) { tls_request_id = id; }

Host::RequestScope::~RequestScope() {
  tls_request_id = previous_;
  if (tls_waiting_for != nullptr) tls_waiting_for->EndReplyWait();
}

}  // namespace httplodes
