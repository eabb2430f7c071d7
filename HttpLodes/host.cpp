#include "HttpLodes/host.h"

#include <poll.h>

#include <algorithm>
#include <utility>

#include "platform/utf.h"

namespace httplodes {
namespace {

thread_local int tls_request_id = 0;
// The host whose reply room the request on this thread waits for, if any.
thread_local Host* tls_waiting_for = nullptr;

// The turn of the request on this thread among the budget's waiters, while
// it holds a waiting place and counts its room in an account; else 0.
thread_local std::uint64_t tls_turn = 0;

// The connection of the request on this thread, or -1.
thread_local int tls_client = -1;
// Where the reply room taken and given back on this thread is counted.
thread_local Host::ReplyAccount* tls_account = nullptr;

// A reply this small costs less than the wait: it is counted, never held up.
constexpr std::uint64_t kSmallReplyBytes = 4 * 1024 * 1024;
// A wait for room looks this often whether its client is still there.
constexpr auto kClientLook = std::chrono::milliseconds(100);

// The client of the request on this thread has reset or closed its
// connection. A close of its sending side after the whole request counts:
// it can no longer take the reply it waits for, or has given up on it. Bytes
// it sent ahead (a pipelined request) do not.
bool ClientGone() {
  if (tls_client < 0) return false;
  pollfd look{tls_client, POLLRDHUP, 0};
  return poll(&look, 1, 0) > 0 && (look.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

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
  ReplyAccount* account = tls_account;
  const size_t own = account != nullptr ? account->held.load() : 0;
  if (bytes < kSmallReplyBytes) {
    reply_budget_->Add(bytes);
  } else if (!reply_budget_->TryTake(bytes, reply_limit_, own)) {
    if (wait_ms <= 0) return kReplyMemoryLater;
    if (ClientGone()) {
      EndReplyWait();
      return kReplyMemoryRefused;
    }
    if (tls_waiting_for != this) {
      // A place among the waiters, kept until the request takes room or ends.
      size_t waiting = reply_waiters_.load();
      do {
        if (waiting >= reply_waiters_limit_) return kReplyMemoryRefused;
      } while (!reply_waiters_.compare_exchange_weak(waiting, waiting + 1));
      EndReplyWait();  // one wait at a time: one for another host's room ends
      tls_waiting_for = this;
      if (account != nullptr) {
        // Its turn from its first wait on, through all its steps, so that the
        // one that went first past the limit goes on first.
        std::uint64_t turn = account->turn.load();
        if (turn == 0) {
          turn = reply_budget_->NextTurn();
          account->turn.store(turn);
        }
        tls_turn = turn;
      }
    }
    if (tls_turn != 0) reply_budget_->Queue(tls_turn, own);
    // In slices, so that a client that left ends the wait and its place.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (reply_budget_->Take(bytes, reply_limit_,
                              std::clamp<std::chrono::milliseconds>(left, {}, kClientLook), own,
                              tls_turn)) {
        break;
      }
      if (ClientGone()) {
        EndReplyWait();
        return kReplyMemoryRefused;
      }
      if (std::chrono::steady_clock::now() >= until) return kReplyMemoryLater;
    }
  }
  if (account != nullptr) account->held.fetch_add(bytes);
  EndReplyWait();
  return kReplyMemoryTaken;
}

bool Host::ClientLeft() { return ClientGone(); }

void Host::GiveReplyMemory(std::uint64_t bytes) {
  if (reply_budget_ == nullptr) return;
  if (ReplyAccount* account = tls_account; account != nullptr) {
    // Never below nothing: a give the account did not see taken (a take
    // outside any account) leaves it at zero.
    size_t held = account->held.load();
    while (!account->held.compare_exchange_weak(held, held - std::min<size_t>(held, bytes))) {
    }
    held -= std::min<size_t>(held, bytes);
    // Holding nothing, nobody waits on it: a later wait takes a new turn.
    if (held == 0) account->turn.store(0);
    if (tls_waiting_for == this && tls_turn != 0) reply_budget_->Queue(tls_turn, held);
  }
  reply_budget_->Give(bytes);
}

void Host::EndReplyWait() {
  if (tls_waiting_for == nullptr) return;
  if (tls_turn != 0) tls_waiting_for->reply_budget_->Unqueue(std::exchange(tls_turn, 0));
  tls_waiting_for->reply_waiters_.fetch_sub(1);
  tls_waiting_for = nullptr;
}

Host::RequestScope::RequestScope(int id, int client)
    : previous_(tls_request_id), previous_client_(tls_client) {
  tls_request_id = id;
  tls_client = client;
}

Host::RequestScope::~RequestScope() {
  tls_request_id = previous_;
  tls_client = previous_client_;
  if (tls_waiting_for != nullptr) tls_waiting_for->EndReplyWait();
}

Host::AccountScope::AccountScope(ReplyAccount* account) : previous_(tls_account) {
  tls_account = account;
}

Host::AccountScope::~AccountScope() { tls_account = previous_; }

}  // namespace httplodes
